// zym-report's speedscope and Trace Event exports imported into speedscope
// itself: its built app served from 127.0.0.1 to headless Chromium, the
// exported file loaded by URL, the profile's name and its frame names read
// back from the page.
//   node speedscope_app_test.mjs ZYM_REPORT ZYM_GAME WORK_DIR SPEEDSCOPE_DIR
import { existsSync, mkdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { dumpDom, findChromium, run, SKIP } from "./chromium.mjs";

const [report, game, work, speedscopeDir] = process.argv.slice(2).map((p) => resolve(p));
const chromium = findChromium();
if (!chromium) {
  console.log("chromium not found: skipped");
  process.exit(SKIP);
}
const app = join(speedscopeDir, "node_modules", "speedscope", "dist", "release");
if (!existsSync(join(app, "index.html"))) {
  const script = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "scripts", "install-speedscope.sh");
  const installed = await run("bash", [script, speedscopeDir], 300000);
  if (installed.code !== 0) throw new Error(`installing speedscope failed: ${installed.stderr}`);
}

rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
const capture = join(work, "capture");
const g = await run(game, ["--markers", "--frames", "60", "--out", capture]);
if (g.code !== 0) throw new Error(`zym_game failed: ${g.stderr}`);
const files = join(work, "files");
mkdirSync(files);
for (const [command, name] of [["speedscope", "profile.speedscope.json"], ["trace", "trace.json"]]) {
  const r = await run(report, [command, capture, "-o", join(files, name)]);
  if (r.code !== 0) throw new Error(`zym-report ${command} failed (${r.code}): ${r.stderr}`);
}

// Serves the app under /app/ and the exports under /files/, nothing else.
const roots = { app, files };
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".json": "application/json",
  ".wasm": "application/wasm", ".png": "image/png", ".woff2": "font/woff2" };
const server = createServer((req, res) => {
  const url = new URL(req.url, "http://127.0.0.1");
  const [, top, ...rest] = url.pathname.split("/");
  const root = roots[top];
  let path = null;
  try {
    path = root && normalize(join(root, ...rest.map(decodeURIComponent)));
  } catch {}
  const inside = path && path.startsWith(root + sep);
  if (!inside || !existsSync(path) || !statSync(path).isFile()) {
    res.writeHead(404).end();
    return;
  }
  const ext = path.slice(path.lastIndexOf("."));
  res.writeHead(200, { "Content-Type": types[ext] || "application/octet-stream" }).end(readFileSync(path));
});
await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
const base = `http://127.0.0.1:${server.address().port}`;

const failures = [];
const profile = JSON.parse(readFileSync(join(files, "profile.speedscope.json"), "utf8"));
const frameNames = profile.shared.frames.map((f) => f.name);
try {
  for (const [file, title] of [["profile.speedscope.json", profile.name], ["trace.json", "trace.json"]]) {
    const url = `${base}/app/index.html#profileURL=${encodeURIComponent(`${base}/files/${file}`)}&view=sandwich`;
    // The sandwich table draws only the rows its measured height shows, and
    // headless Chromium now and then dumps the page before it measured: a
    // table with no row at all is loaded again (rows without a name fail).
    let dom;
    for (let attempt = 0; attempt < 3; ++attempt) {
      dom = await dumpDom(chromium, url, ["--window-size=1200,4000"]);
      if (/<td/.test(dom.stdout)) break;
    }
    const got = /<title>([^<]*)<\/title>/.exec(dom.stdout)?.[1];
    if (got !== `${title} - speedscope`) failures.push(`${file}: page title "${got}", want "${title} - speedscope"`);
    const missing = frameNames.filter((n) => !dom.stdout.includes(`</span>${n}</td>`));
    if (missing.length) failures.push(`${file}: speedscope does not list ${missing.join(", ")}`);
  }
} finally {
  server.close();
}
if (failures.length) {
  console.error(failures.join("\n"));
  process.exit(1);
}
rmSync(work, { recursive: true, force: true });
console.log(`speedscope imported both exports: ${frameNames.length} frame names read back`);
