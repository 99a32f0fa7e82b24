-- The simulated game's gameplay script: enemy AI, an inventory, a quest
-- coroutine resumed once a frame, and a save that fails and is handled.
-- The host calls update(frame) once per frame, and gives spawn() and
-- destroy() for engine objects. Between frames 100 and 250 it leaks: a
-- hit log that only grows, and a torch destroyed in the engine that a
-- callback still holds.

local enemies = {}
for i = 1, 24 do
  enemies[i] = { x = i * 3.0, y = 0.0, hp = 100, state = "idle", body = spawn() }
end

local player = { x = 30.0, y = 0.0 }

local function distance(a, b)
  local dx, dy = a.x - b.x, a.y - b.y
  return math.sqrt(dx * dx + dy * dy)
end

local ai = {}

function ai.think(enemy)
  local d = distance(enemy, player)
  if d < 10 then
    enemy.state = "attack"
  elseif d < 40 then
    enemy.state = "chase"
  else
    enemy.state = "idle"
  end
  return enemy.state
end

function ai.move(enemy, dt)
  if enemy.state == "chase" then
    enemy.x = enemy.x + (player.x - enemy.x) * 0.1 * dt
  end
end

function ai.update(dt)
  for _, enemy in ipairs(enemies) do
    ai.think(enemy)
    ai.move(enemy, dt)
  end
end

local inventory = { items = {}, count = 0 }

function inventory:add(name, amount)
  local item = self.items[name]
  if not item then
    item = { name = name, amount = 0, tags = {} }
    self.items[name] = item
    self.count = self.count + 1
  end
  item.amount = item.amount + amount
  return item
end

function inventory:sort()
  local list = {}
  for _, item in pairs(self.items) do list[#list + 1] = item end
  table.sort(list, function(a, b) return a.amount > b.amount end)
  return list
end

local quest = coroutine.create(function()
  local step = 0
  while true do
    step = step + 1
    inventory:add("quest_token", 1)
    coroutine.yield(step)
  end
end)

local function write_slot(slot)
  if slot % 7 == 0 then error("save slot " .. slot .. " is busy") end
  return true
end

local function save_game(frame)
  return write_slot(frame)
end

local hits = {}
local on_quest_done

local function leak(frame)
  if frame > 100 and frame <= 250 then hits[#hits + 1] = { frame = frame, at = { x = frame, y = 0 } } end
  if frame == 150 then
    local torch = spawn()
    on_quest_done = function() return torch end
    destroy(torch)
  end
end

function update(frame)
  ai.update(1 / 60)
  leak(frame)
  inventory:add(frame % 2 == 0 and "potion" or "arrow", 1)
  if frame % 10 == 0 then inventory:sort() end
  coroutine.resume(quest)
  local ok = pcall(save_game, frame)
  if not ok then
    -- The game retries next frame; nothing is lost.
    inventory:add("retry", 1)
  end
end
