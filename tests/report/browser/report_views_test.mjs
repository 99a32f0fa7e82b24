// The report page's views driven through its own controls in Chromium: a
// click on the chart selects a frame, typing searches, a click on a flame
// node zooms and selects it (breadcrumb back, callers and callees), a drag
// on the chart selects a range, the colour switch turns to Lua heap growth.
// Each step checks what is drawn. On the simulated game's managed run (one
// method at two places in the tree), its Lua run, and a long capture
// written here.
//   [ZYM_SCREENSHOTS=DIR] node report_views_test.mjs ZYM_REPORT ZYM_GAME WORK_DIR
import { copyFileSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { findChromium, openPage, run, SKIP } from "./chromium.mjs";

const [report, game, work] = process.argv.slice(2);
const shots = process.env.ZYM_SCREENSHOTS;
const chromium = findChromium();
if (!chromium) {
  console.log("chromium not found: skipped");
  process.exit(SKIP);
}
const failures = [];
const expect = (ok, what) => ok || failures.push(what);
const near = (a, b, tolerance) => Math.abs(a - b) <= tolerance;

rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
async function page(capture, args = []) {
  const html = join(work, capture.split("/").pop() + ".html");
  const r = await run(report, ["html", capture, "-o", html, ...args]);
  if (r.code !== 0) throw new Error(`zym-report html ${capture} failed (${r.code}): ${r.stderr}`);
  return openPage(chromium, pathToFileURL(html).href);
}
async function clean(p, what) {
  expect(await p.eval("document.getElementById('script-errors').hidden"), `${what}: the page caught a script error`);
  expect(p.consoleErrors.length === 0, `${what}: console errors: ${p.consoleErrors.join("\n")}`);
}
// The drawn nodes of a flame graph: name, left and width (percent), row.
const nodesOf = (p, box) => p.eval(`Array.from(document.querySelectorAll('${box} .node')).map((n) => ({
  name: n.getAttribute('data-name'), left: parseFloat(n.style.left), width: parseFloat(n.style.width),
  row: parseInt(n.style.top) / 20, match: n.classList.contains('match'), colour: n.style.background }))`);
const tableRows = (p, box) => p.eval(`Array.from(document.querySelectorAll('${box} tr')).slice(1).map((r) =>
  Array.from(r.cells).map((c) => c.textContent))`);

const managed = join(work, "managed"), luaRun = join(work, "lua");
const games = await Promise.all([run(game, ["--frames", "120", "--out", managed]),
  run(game, ["--lua", "default", "--frames", "90", "--out", luaRun])]);
for (const g of games) if (g.code !== 0) throw new Error(`zym_game failed: ${g.stderr}`);

{
  const p = await page(managed);
  try {
    // The chart: a bar per frame, value axes.
    // The first frame has no frame time, so no bar.
    expect(await p.eval("document.querySelectorAll('#chart .bar.max').length") === 119, "the chart does not draw 119 bars");
    expect(await p.eval("document.querySelectorAll('#chart .y-tick').length") >= 2, "the chart has no value axis");
    expect(await p.eval("document.querySelectorAll('#chart .x-tick').length") >= 3, "the chart has no frame axis");

    // A frame in which Game.Burn:For ran at both its places (on a busy
    // machine the agent may drop one as negligible in some frames), from
    // the page's own data. A click on its bar selects it; its parts add up
    // to the frame.
    const f = await p.eval(`(() => { const d = JSON.parse(document.getElementById('zym-data').textContent);
      const burn = new Set(d.nodes.row.map((r, k) => [d.nodes.name[r[0]], k]).filter((x) => x[0] === 'Game.Burn:For').map((x) => x[1]));
      const both = Object.keys(d.frames).map(Number).filter((f) => f >= 40 && new Set(d.frames[f].map((e) => e[0]).filter((k) => burn.has(k))).size >= 2);
      return both.length ? Math.min(...both) : null; })()`);
    expect(f !== null, "no frame holds Game.Burn:For at two places");
    await p.click(`#chart .bar.max[data-frame="${f}"]`, 0.5, 0.9);
    await p.waitFor(`document.getElementById('frame-title').getAttribute('data-frame') === '${f}'`, `frame ${f} selected`);
    const title = await p.eval("document.getElementById('frame-title').textContent");
    const [, frameMs, inTree, notInTree] = /Frame \d+: ([\d.]+) ms \(in the tree ([\d.]+) ms, not in the tree ([\d.]+) ms\)/.exec(title) || [];
    expect(frameMs && near(+inTree + +notInTree, +frameMs, 0.06), `frame ${f}'s parts do not add up: ${title}`);
    const frameNodes = await nodesOf(p, "#frame-flame");
    const gap = frameNodes.find((n) => n.name === "(not in tree)");
    expect(gap && gap.row === 1 && near(gap.width, notInTree / frameMs * 100, 0.5),
      `no "(not in tree)" node of ${notInTree} ms beside the root's children: ${JSON.stringify(gap)}`);
    const rowOne = frameNodes.filter((n) => n.row === 1).reduce((s, n) => s + n.width, 0);
    expect(near(rowOne, 100, 0.5), `the root's children and the time not in the tree cover ${rowOne}% of the frame`);
    // Game.Burn:For runs at two places: its rows name their paths.
    const burns = (await tableRows(p, "#frame-nodes")).map((r) => r[0]).filter((n) => n.includes("Game.Burn:For"));
    expect(burns.length >= 2 && new Set(burns).size === burns.length && burns.every((n) => n.includes(" \u203a ")),
      `Game.Burn:For's rows do not tell their places apart: ${JSON.stringify(burns)}`);

    // Search: typing lights the matching nodes up in every flame graph and filters the tables.
    await p.type("#search", "burn");
    await p.waitFor("document.querySelectorAll('#all-flame .node.match').length >= 2", "search matches");
    for (const box of ["#all-flame", "#frame-flame"]) {
      const drawn = await nodesOf(p, box);
      const lit = drawn.filter((n) => n.match);
      expect(lit.length >= 2 && drawn.every((n) => n.match === n.name.toLowerCase().includes("burn")),
        `${box}: search lights ${JSON.stringify(lit.map((n) => n.name))}`);
    }
    for (const box of ["#top-nodes", "#frame-nodes"]) {
      const names = (await tableRows(p, box)).map((r) => r[0]);
      expect(names.length >= 1 && names.every((n) => n.toLowerCase().includes("burn")), `${box} is not filtered: ${names}`);
    }
    expect(/^1 name matches/.test(await p.eval("document.getElementById('search-status').textContent")), "no search status");
    await p.screenshot(join(work, "search.png"));

    // A click on Game.Burn:For zooms to one of its places and shows all its callers.
    await p.type("#search", "");
    await p.waitFor("document.querySelectorAll('#all-flame .node.match').length === 0", "search cleared");
    await p.click('#all-flame .node[data-name="Game.Burn:For"]');
    await p.waitFor("document.querySelectorAll('#all-flame .crumb').length >= 3", "the breadcrumb");
    const zoomed = await nodesOf(p, "#all-flame");
    expect(zoomed[0].name === "Game.Burn:For" && near(zoomed[0].width, 100, 0.01) && zoomed[0].row === 0,
      `the zoomed graph's root is ${JSON.stringify(zoomed[0])}`);
    await p.waitFor("document.getElementById('sandwich-title').getAttribute('data-name') === 'Game.Burn:For'", "the sandwich");
    const callers = await tableRows(p, "#callers");
    const sandwich = await p.eval("document.getElementById('sandwich-title').textContent");
    const total = parseFloat(/: ([\d.]+) ms total/.exec(sandwich)[1]);
    const underCallers = callers.reduce((s, r) => s + parseFloat(r[1]), 0);
    expect(callers.length >= 2 && near(underCallers, total, total * 0.02 + 0.02),
      `callers ${JSON.stringify(callers)} do not hold the total ${total} ms`);
    expect((await tableRows(p, "#callees")).some((r) => r[0] === "(self)"), "the callees lack the node's own time");
    // The sticky tool bar would cover the clip's top.
    await p.eval("document.getElementById('tools').style.position = 'static'");
    await p.eval("document.getElementById('sandwich').scrollIntoView()");
    await p.screenshot(join(work, "sandwich.png"), "#all-frames");
    await p.screenshot(join(work, "callers.png"), "#sandwich");
    await p.eval("document.getElementById('tools').style.position = ''");
    await p.click("#all-flame .crumb[data-node='-1']");
    await p.waitFor("document.querySelector('#all-flame .node').getAttribute('data-name') === '[Root]'", "back to the whole tree");

    // A drag over the chart selects a range; the summed views follow it,
    // as the summary of those frames has them.
    await p.drag("#chart svg", 0.3, 0.55, 0.5);
    await p.waitFor("!document.getElementById('range-clear').hidden", "a range");
    const heading = await p.eval("document.querySelector('#all-frames h2').textContent");
    const [, from, to, count] = /Frames (\d+) to (\d+) \((\d+) frames\)/.exec(heading) || [];
    expect(count && +to - +from + 1 === +count && +count > 20 && +count < 40, `the range heading reads ${heading}`);
    const summary = await run(report, ["summary", managed, "--frames", `${from}-${to}`, "--top", "100"]);
    const exclusive = summary.stdout.split("Top nodes by exclusive time")[1].split("\n\n")[0];
    const expected = new Map(exclusive.split("\n").slice(2).map((l) => l.trim().split(/\s{2,}/)).map((f) => [f[0], +f[1]]));
    const rangeTop = (await tableRows(p, "#top-nodes")).filter((r) => r[0] !== "(not in tree)");
    const off = rangeTop.filter((r) => !near(parseFloat(r[1]), expected.get(r[0]), expected.get(r[0]) * 0.01 + 0.01));
    expect(rangeTop.length >= 10 && off.length === 0, `the range's top nodes differ from the summary's: ${JSON.stringify(off)}`);
    const ticks = await p.eval("Array.from(document.querySelectorAll('#heaps figure .x-tick')).map((t) => +t.textContent)");
    expect(ticks.length > 0 && ticks.every((f) => f >= +from && f <= +to), `the plots' frame axis leaves the range: ${ticks}`);
    expect(await p.eval("document.querySelectorAll('#heaps .y-tick').length") >= 2, "the plots have no value axis");
    await p.screenshot(join(work, "range.png"));
    await p.click("#range-clear");
    await p.waitFor("document.querySelector('#all-frames h2').textContent === 'All frames'", "the range cleared");
    await clean(p, "managed run");
  } finally {
    await p.close();
  }
}

{
  // Lua heap growth: a column, and a colour mode from pale (none) to red (most).
  const p = await page(luaRun);
  try {
    const head = await p.eval("Array.from(document.querySelectorAll('#top-nodes th')).map((h) => h.textContent)");
    expect(head.includes("heap KB"), `no heap column: ${head}`);
    const grew = (await tableRows(p, "#top-nodes")).filter((r) => +r[head.indexOf("heap KB")] > 0);
    expect(grew.length > 0, "no Lua function shows heap growth");
    await p.click("#heap-colour");
    await p.waitFor("document.getElementById('heap-colour').checked", "the heap colour mode");
    // Zoomed to the script's entry point, so its functions are drawn wide enough whatever the machine's load.
    await p.click('#all-flame .node[data-name="update@gameplay.lua:97"]', 0.1);  // a narrow node: its left edge
    await p.waitFor("document.querySelector('#all-flame .node').getAttribute('data-name') === 'update@gameplay.lua:97'", "the zoom");
    const drawn = await p.eval(`Array.from(document.querySelectorAll('#all-flame .node')).map((n) => [n.getAttribute('data-name'),
      n.style.background, /([\\d.]+) KB self/.exec(n.title)?.[1]])`);
    // Darker for more growth (among the Lua functions drawn), one colour for none.
    const lightness = (c) => /rgb\((\d+), (\d+), (\d+)\)/.exec(c).slice(1).reduce((s, v) => s + +v, 0);
    const fns = drawn.filter((n) => n[0].includes("@")).map((n) => [n[0], lightness(n[1]), +n[2]]);
    const ordered = fns.every((a) => fns.every((b) => a[2] <= b[2] || a[1] < b[1]));
    const none = new Set(fns.filter((n) => n[2] === 0).map((n) => n[1]));
    expect(fns.some((n) => n[2] > 0) && ordered && none.size <= 1, `the heap colours do not follow the growth: ${JSON.stringify(fns)}`);
    await p.screenshot(join(work, "lua-heap.png"), "#all-frames");
    await clean(p, "Lua run");
  } finally {
    await p.close();
  }
}

{
  // A long capture: 6000 frames of 10 ms with a 40 ms frame every 50th. Each
  // bar spans 3 frames; the bars with a slow frame reach 40 ms and keep a
  // median of 10 ms.
  const long = join(work, "long");
  mkdirSync(long);
  copyFileSync(join(managed, "frame_idmap.txt"), join(long, "frame_idmap.txt"));
  writeFileSync(join(long, "node_idmap.txt"), "0,[Root]\r\n7,Work\r\n");
  let cpu = "", graphics = "";
  for (let f = 0; f < 6000; f++) {
    const ms = f % 50 === 25 ? 40 : 10;
    cpu += `#${f}\r\n0,1,0,0,0\r\n1,2,7,${ms * 600},1\r\n`;
    graphics += `#${f}\r\n1,208,0,0\r\n2,209,0,${ms}\r\n`;
  }
  writeFileSync(join(long, "cpu.txt"), cpu);
  writeFileSync(join(long, "graphics.txt"), graphics);
  const p = await page(long);
  try {
    const bars = await p.eval(`Array.from(document.querySelectorAll('#chart .bar.max')).map((b) => [+b.getAttribute('height'),
      +document.querySelector('#chart .bar.median[data-bar="' + b.getAttribute('data-bar') + '"]').getAttribute('height')])`);
    const tall = bars.filter((b) => b[0] > b[1] * 3);
    expect(bars.length === 2000 && tall.length === 120 && tall.every((b) => near(b[1] * 4, b[0], 2)),
      `the long chart's slowest and median do not show: ${bars.length} bars, ${tall.length} with a slow frame`);
    // Its range holds every frame dragged over, not only the frames kept one by one.
    await p.drag("#chart svg", 0.1, 0.6, 0.5);
    await p.waitFor("!document.getElementById('range-clear').hidden", "a range on the long chart");
    const heading = await p.eval("document.querySelector('#all-frames h2').textContent");
    const count = +/\((\d+) frames\)/.exec(heading)[1];
    const work40 = (await tableRows(p, "#top-nodes")).find((r) => r[0] === "Work");
    expect(work40 && near(parseFloat(work40[1]), count * 6 + (count / 50) * 18, count * 0.4),
      `the long range of ${count} frames holds ${work40} ms of Work`);
    await clean(p, "long capture");
  } finally {
    await p.close();
  }
}

if (shots) {
  mkdirSync(shots, { recursive: true });
  for (const f of ["range.png", "callers.png"]) copyFileSync(join(work, f), join(shots, "report-" + f));
}
if (failures.length) {
  console.error(failures.join("\n"));
  process.exit(1);
}
rmSync(work, { recursive: true, force: true });
console.log("report views: frame, search, zoom, callers and callees, range, heap colours and the long chart as drawn");
