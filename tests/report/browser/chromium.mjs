// Runs Debian's Chromium headless for the report's browser tests.
import { execFile } from "node:child_process";
import { accessSync, constants, mkdtempSync, readFileSync, rmSync } from "node:fs";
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
