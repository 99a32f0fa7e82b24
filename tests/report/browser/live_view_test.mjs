// The live view beside a playing game: the simulated game plays 10,000
// frames (in real time) while Chromium holds zym-report live's page. The
// page's frame count must grow to the game's, a click on the chart must
// show that frame's tree, the server's memory must stay flat once its rings
// are full and it must read each byte of the files once; a second run in the
// same folder is followed as a new session; a request naming a foreign host
// is refused; SIGINT stops the server cleanly.
//   node live_view_test.mjs ZYM_REPORT ZYM_GAME WORK_DIR   (ZYM_SCREENSHOTS=DIR keeps the README's picture)
import { spawn } from "node:child_process";
import { get } from "node:http";
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { join } from "node:path";
import { findChromium, openPage, SKIP } from "./chromium.mjs";

const [report, game, work] = process.argv.slice(2);
const chromium = findChromium();
if (!chromium) {
  console.log("chromium not found: skipped");
  process.exit(SKIP);
}
const FRAMES = 10000, SECOND = 150;
const failures = [];
const expect = (ok, what) => ok || failures.push(what);
rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
const capture = join(work, "capture");

function start(file, args) {
  const child = spawn(file, args, { stdio: ["ignore", "pipe", "pipe"] });
  child.out = "";
  child.stdout.on("data", (d) => { child.out += d; });
  child.stderr.on("data", (d) => { child.out += d; });
  child.done = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return child;
}
// Waits for a condition outside the page, checking every 100 ms.
async function until(test, what, ms = 600000) {
  for (const end = Date.now() + ms; !(await test());) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
const rssKb = (pid) => +/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1];
const frames = (p) => p.eval("+document.getElementById('live-status').getAttribute('data-frames')");

const player = start(game, ["--markers", "--frames", String(FRAMES), "--out", capture]);
await until(() => existsSync(join(capture, "cpu.txt")), "the game's first file");
const server = start(report, ["live", capture, "--port", "0"]);
await until(() => /http:\/\/127\.0\.0\.1:\d+\//.test(server.out), "the server's address", 60000);
const url = /http:\/\/127\.0\.0\.1:\d+\//.exec(server.out)[0];
const page = await openPage(chromium, url);
let memory = "";
try {
  await page.waitFor("+document.getElementById('live-status').getAttribute('data-frames') > 100", "frames on the page");
  // A click on the newest bar shows that frame's tree.
  await page.click("#live-chart rect.bar:last-of-type", 0.5, 0.9);
  await page.waitFor("document.getElementById('live-frame-title').hasAttribute('data-frame')", "the clicked frame's tree");
  const shown = await page.eval("document.querySelectorAll('#live-flame .node').length");
  expect(shown >= 5, `the clicked frame shows ${shown} nodes`);
  const title = await page.eval("document.getElementById('live-frame-title').textContent");
  const [, frameMs, inTree, notInTree] = /: ([\d.]+) ms \(in the tree ([\d.]+) ms, not in the tree ([\d.]+) ms\)/.exec(title) || [];
  expect(frameMs && Math.abs(+inTree + +notInTree - +frameMs) <= 0.06 &&
    await page.eval("!!document.querySelector('#live-flame .node[data-name=\"(not in tree)\"]')"),
    `the clicked frame's parts do not add up to it: ${title}`);
  expect(await page.eval("document.querySelectorAll('#live-top-nodes tr').length") > 5, "no top nodes of the last second");

  // Memory once the rings are full (3600 frames) and at the end.
  await until(async () => (await frames(page)) > 4000, "4000 frames");
  const early = rssKb(server.pid);
  let last = 0;
  while (player.exitCode === null) {
    const n = await frames(page);
    expect(n >= last, `the frame count went back from ${last} to ${n}`);
    last = n;
    await new Promise((r) => setTimeout(r, 500));
  }
  const played = await player.done;
  expect(played.code === 0, `the game exited ${played.code}: ${player.out.slice(-2000)}`);
  await page.waitFor(`+document.getElementById('live-status').getAttribute('data-frames') === ${FRAMES}`,
    `the page's frame count reaching ${FRAMES}`);
  const late = rssKb(server.pid);
  memory = `server ${early} KiB at 4000 frames, ${late} KiB at ${FRAMES}`;
  expect(late - early < 8192, `the server grew from ${early} KiB at 4000 frames to ${late} KiB at ${FRAMES}`);
  const bars = await page.eval("document.querySelectorAll('#live-chart rect.bar').length");
  expect(bars === 600, `the chart shows ${bars} bars, not the last 600 frames`);
  const series = await page.eval("Array.from(document.querySelectorAll('figure[data-series]')).map((f) => f.getAttribute('data-series'))");
  expect(series.includes("FPS") && series.some((s) => s.includes("/")), `the heaps, FPS and custom values lack plots: ${series}`);
  // Every byte of the followed files read once, none again.
  const stats = await page.eval("fetch('api/stats').then((r) => r.json())");
  const onDisk = readdirSync(capture).reduce((s, f) => s + statSync(join(capture, f)).size, 0);
  expect(stats.bytesRead === stats.offsets && stats.bytesRead <= onDisk && stats.badLines === 0,
    `read ${stats.bytesRead} bytes (at ${stats.offsets}, ${onDisk} on disk, ${stats.badLines} bad lines)`);
  await page.eval("scrollTo(0, 0)");
  await page.screenshot(join(work, "live.png"));
  if (process.env.ZYM_SCREENSHOTS) copyFileSync(join(work, "live.png"), join(process.env.ZYM_SCREENSHOTS, "live.png"));

  // A new session in the same folder: the page starts over with it.
  const session = await page.eval("+document.getElementById('live-status').getAttribute('data-session')");
  const again = start(game, ["--markers", "--frames", String(SECOND), "--out", capture]);
  expect((await again.done).code === 0, "the second run failed");
  await page.waitFor(`+document.getElementById('live-status').getAttribute('data-session') !== ${session} &&
    +document.getElementById('live-status').getAttribute('data-frames') === ${SECOND}`, "the second session on the page");
  expect(await page.eval("document.getElementById('script-errors').hidden"), "the page caught a script error");
  expect(page.consoleErrors.length === 0, `console errors: ${page.consoleErrors.join("\n")}`);
} finally {
  await page.close();
  player.kill();
}
// A page whose own name was pointed at 127.0.0.1 (DNS rebinding) is refused.
const status = (host) => new Promise((resolve) => {
  get(url + "api/stats", { headers: { Host: host } }, (r) => { r.resume(); resolve(r.statusCode); }).on("error", () => resolve(0));
});
const port = new URL(url).port;
expect(await status(`127.0.0.1:${port}`) === 200 && await status("localhost:9000") === 200, "a loopback Host is refused");
expect(await status(`attacker.example:${port}`) === 403, "a foreign Host is served");
server.kill("SIGINT");
const stopped = await server.done;
expect(stopped.code === 0 && /stopped after \d+ frames/.test(server.out), `the server did not stop cleanly on SIGINT: ${JSON.stringify(stopped)} ${server.out}`);
if (failures.length) {
  console.error(failures.join("\n"));
  process.exit(1);
}
rmSync(work, { recursive: true, force: true });
console.log(`live view: ${FRAMES} frames followed beside the game, then a new session of ${SECOND}; ${memory}`);
