// Runs Debian's Chromium headless for the report's browser tests.
import { execFile, spawn } from "node:child_process";
import { accessSync, constants, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, join } from "node:path";
import { inflateSync } from "node:zlib";

// CTest reads this exit code as "skipped".
export const SKIP = 77;

// Chromium from ZYM_CHROMIUM, else the first of its names on PATH.
export function findChromium() {
  if (process.env.ZYM_CHROMIUM) return process.env.ZYM_CHROMIUM;
  for (const dir of (process.env.PATH || "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      try {
        accessSync(join(dir, name), constants.X_OK);
        return join(dir, name);
      } catch {}
    }
  }
  return null;
}

// Headless, offline, in a fresh profile. The sandbox is only turned off
// where Chromium refuses to start with it: as root.
export function headlessArgs(profile) {
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", `--user-data-dir=${profile}`, "--enable-logging=stderr", "--v=0"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return args;
}

export function run(file, args, timeoutMs = 60000) {
  return new Promise((resolve) => {
    execFile(file, args, { timeout: timeoutMs, maxBuffer: 256 << 20 }, (error, stdout, stderr) => {
      resolve({ code: error ? (error.code ?? 1) : 0, stdout, stderr });
    });
  });
}

// Loads url in a fresh profile and returns the DOM after scripts ran.
export async function dumpDom(chromium, url, extra = []) {
  const profile = mkdtempSync(join(tmpdir(), "zym-chromium-"));
  try {
    return await run(chromium, [...headlessArgs(profile), "--virtual-time-budget=5000", ...extra, "--dump-dom", url]);
  } finally {
    rmSync(profile, { recursive: true, force: true });
  }
}

export async function screenshot(chromium, url, png) {
  const profile = mkdtempSync(join(tmpdir(), "zym-chromium-"));
  try {
    return await run(chromium, [...headlessArgs(profile), "--virtual-time-budget=5000", "--window-size=1200,900",
      "--hide-scrollbars", `--screenshot=${png}`, url]);
  } finally {
    rmSync(profile, { recursive: true, force: true });
  }
}

// Console errors Chromium logged for the page (uncaught exceptions among them).
export function consoleErrors(stderr) {
  return stderr.split("\n").filter((l) => /CONSOLE/.test(l) && /(Uncaught|Error)/.test(l));
}

// A page that rendered shows many colours; a blank one a handful. Decodes
// the PNG's pixels (8-bit RGB or RGBA, no interlace) and counts colours.
export function distinctColours(png) {
  const bytes = readFileSync(png);
  let width = 0, height = 0, channels = 0;
  const idat = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString("latin1", at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0) throw new Error("unexpected PNG depth or interlace");
      channels = { 2: 3, 6: 4 }[body[9]];
      if (!channels) throw new Error(`unexpected PNG colour type ${body[9]}`);
    } else if (type === "IDAT") {
      idat.push(body);
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  let previous = Buffer.alloc(stride), row = Buffer.alloc(stride);
  const colours = new Set();
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? row[i - channels] : 0, b = previous[i], c = i >= channels ? previous[i - channels] : 0;
      let v = line[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      row[i] = v & 255;
    }
    for (let x = 0; x < stride && colours.size < 100000; x += channels * 7) {
      colours.add((row[x] << 16) | (row[x + 1] << 8) | row[x + 2]);
    }
    [previous, row] = [row, previous];
  }
  return colours.size;
}

// A page driven through the DevTools protocol over Chromium's pipe (file
// descriptors 3 and 4, messages ended by NUL), so tests act through the
// page's own controls: clicks, typing and drags as real input events.
// Waits are on conditions in the page, never fixed sleeps.
export async function openPage(chromium, url, { width = 1200, height = 900, timeoutMs = 120000 } = {}) {
  const profile = mkdtempSync(join(tmpdir(), "zym-chromium-"));
  const child = spawn(chromium, [...headlessArgs(profile), "--remote-debugging-pipe", `--window-size=${width},${height}`,
    "--hide-scrollbars", "about:blank"], { stdio: ["ignore", "ignore", "pipe", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => { stderr += d; if (stderr.length > 1 << 20) stderr = stderr.slice(-(1 << 19)); });
  const pending = new Map(), listeners = [];
  let nextId = 1, buffered = "", sessionId;
  const exited = new Promise((resolve) => child.on("exit", resolve));
  child.stdio[4].on("data", (chunk) => {
    buffered += chunk.toString("utf8");
    for (let end; (end = buffered.indexOf("\0")) >= 0;) {
      const message = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      if (message.id && pending.has(message.id)) {
        const { resolve, reject } = pending.get(message.id);
        pending.delete(message.id);
        if (message.error) reject(new Error(`${message.error.message} ${message.error.data || ""}`));
        else resolve(message.result);
      } else if (message.method) {
        for (const l of listeners) l(message);
      }
    }
  });
  const send = (method, params = {}, session = sessionId) => new Promise((resolve, reject) => {
    const id = nextId++;
    const timer = setTimeout(() => { pending.delete(id); reject(new Error(`${method}: no answer in ${timeoutMs} ms`)); },
      timeoutMs);
    pending.set(id, { resolve: (v) => { clearTimeout(timer); resolve(v); }, reject: (e) => { clearTimeout(timer); reject(e); } });
    child.stdio[3].write(JSON.stringify({ id, method, params, ...(session ? { sessionId: session } : {}) }) + "\0");
  });
  const consoleErrors = [];
  listeners.push((m) => {
    if (m.method === "Runtime.exceptionThrown") consoleErrors.push(m.params.exceptionDetails.exception?.description ||
      m.params.exceptionDetails.text);
    if (m.method === "Runtime.consoleAPICalled" && m.params.type === "error") {
      consoleErrors.push(m.params.args.map((a) => a.value ?? a.description).join(" "));
    }
  });
  const { targetId } = await send("Target.createTarget", { url: "about:blank" }, null);
  ({ sessionId } = await send("Target.attachToTarget", { targetId, flatten: true }, null));
  await send("Runtime.enable");
  await send("Page.enable");
  await send("Emulation.setDeviceMetricsOverride", { width, height, deviceScaleFactor: 1, mobile: false });

  const page = {
    consoleErrors,
    stderr: () => stderr,
    async eval(expression) {
      const r = await send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true });
      if (r.exceptionDetails) throw new Error(`${expression}: ${r.exceptionDetails.exception?.description || r.exceptionDetails.text}`);
      return r.result.value;
    },
    // Resolves when expression is truthy in the page (checked each frame).
    async waitFor(expression, what = expression, ms = timeoutMs) {
      const ok = await page.eval(`new Promise((resolve) => { const end = Date.now() + ${ms};
        const check = () => { let v; try { v = (${expression}); } catch (e) { v = false; }
          if (v) resolve(true); else if (Date.now() > end) resolve(false); else setTimeout(check, 20); };
        check(); })`);
      if (!ok) throw new Error(`timed out waiting for ${what}`);
    },
    async goto(target) {
      await send("Page.navigate", { url: target });
      await page.waitFor("document.readyState === 'complete'", `${target} to load`);
    },
    // The centre of the first element matching selector, scrolled into view, or a point at fractions of its box.
    async point(selector, fx = 0.5, fy = 0.5) {
      await page.waitFor(`document.querySelector(${JSON.stringify(selector)})`, selector);
      return page.eval(`(() => { const e = document.querySelector(${JSON.stringify(selector)});
        e.scrollIntoView({ block: "center", inline: "nearest" }); const r = e.getBoundingClientRect();
        return { x: r.left + r.width * ${fx}, y: r.top + r.height * ${fy} }; })()`);
    },
    async mouse(type, x, y, buttons = 1) {
      await send("Input.dispatchMouseEvent", { type, x, y, button: "left", buttons, clickCount: 1 });
    },
    async click(selector, fx, fy) {
      const p = await page.point(selector, fx, fy);
      await page.mouse("mouseMoved", p.x, p.y, 0);
      await page.mouse("mousePressed", p.x, p.y);
      await page.mouse("mouseReleased", p.x, p.y, 0);
    },
    // Presses at fraction from of the element's width, moves in steps, releases at to.
    async drag(selector, from, to, fy = 0.5) {
      const a = await page.point(selector, from, fy), b = await page.point(selector, to, fy);
      await page.mouse("mouseMoved", a.x, a.y, 0);
      await page.mouse("mousePressed", a.x, a.y);
      for (let i = 1; i <= 8; i++) await page.mouse("mouseMoved", a.x + (b.x - a.x) * i / 8, a.y, 1);
      await page.mouse("mouseReleased", b.x, b.y, 0);
    },
    async type(selector, text) {
      await page.click(selector);
      await page.eval(`document.querySelector(${JSON.stringify(selector)}).select?.()`);
      await send("Input.insertText", { text });
    },
    async screenshot(png, selector) {
      let clip;
      if (!selector) await page.eval("scrollTo(0, 0)");
      if (selector) {
        clip = await page.eval(`(() => { const e = document.querySelector(${JSON.stringify(selector)});
          e.scrollIntoView(); const r = e.getBoundingClientRect();
          return { x: r.left + scrollX, y: r.top + scrollY, width: Math.ceil(r.width), height: Math.ceil(r.height), scale: 1 }; })()`);
      }
      const r = await send("Page.captureScreenshot", { format: "png", ...(clip ? { clip, captureBeyondViewport: true } : {}) });
      writeFileSync(png, Buffer.from(r.data, "base64"));
    },
    async close() {
      try { await send("Browser.close", {}, null); } catch {}
      const killer = setTimeout(() => child.kill("SIGKILL"), 10000);
      await exited;
      clearTimeout(killer);
      rmSync(profile, { recursive: true, force: true });
    },
  };
  try {
    await page.goto(url);
  } catch (e) {
    await page.close();
    throw e;
  }
  return page;
}
