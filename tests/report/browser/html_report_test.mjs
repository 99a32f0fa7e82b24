// The HTML report in a real browser: generated from a simulated game's
// capture, loaded from a file with #frame=N, its DOM must show that frame's
// nodes, it must log no script error, and its screenshot must not be blank.
//   node html_report_test.mjs ZYM_REPORT ZYM_GAME WORK_DIR
import { cpSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { consoleErrors, distinctColours, dumpDom, findChromium, run, screenshot, SKIP } from "./chromium.mjs";

const [report, game, work] = process.argv.slice(2);
const chromium = findChromium();
if (!chromium) {
  console.log("chromium not found: skipped");
  process.exit(SKIP);
}
const failures = [];
const expect = (ok, what) => {
  if (!ok) failures.push(what);
};

rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
const capture = join(work, "capture");
const g = await run(game, ["--markers", "--frames", "90", "--out", capture]);
if (g.code !== 0) throw new Error(`zym_game failed: ${g.stderr}`);
const html = join(work, "report.html");
const r = await run(report, ["html", capture, "-o", html]);
if (r.code !== 0) throw new Error(`zym-report html failed (${r.code}): ${r.stderr}`);

// What frame 42 holds, from the speedscope export of that frame alone.
const one = join(work, "frame42.json");
await run(report, ["speedscope", capture, "--frame", "42", "-o", one]);
const profile = JSON.parse(readFileSync(one, "utf8"));
const names = [...new Set(profile.profiles[0].samples.flat().map((i) => profile.shared.frames[i].name))];
expect(names.length >= 5, `frame 42 has only ${names.length} named nodes`);

const url = pathToFileURL(html).href + "#frame=42";
const dom = await dumpDom(chromium, url);
expect(dom.code === 0, `chromium --dump-dom exited ${dom.code}: ${dom.stderr.slice(-2000)}`);
const frameView = dom.stdout.slice(dom.stdout.indexOf('id="frame"'), dom.stdout.indexOf('id="all-frames"'));
expect(/id="frame-title" data-frame="42">Frame 42/.test(frameView), "the frame title does not show frame 42");
for (const name of names) {
  expect(frameView.includes(`data-name="${name}"`), `frame 42's flame graph lacks ${name}`);
}
expect(/id="script-errors"[^>]*hidden/.test(dom.stdout), "the page caught a script error");
expect(consoleErrors(dom.stderr).length === 0, `console errors: ${consoleErrors(dom.stderr).join("\n")}`);
expect(dom.stdout.includes('id="top"') && dom.stdout.includes("<table"), "no top-nodes table");
expect(!/<script[^>]+src=/.test(readFileSync(html, "utf8")), "the page loads an external script");

// Another frame through the fragment alone.
const other = await dumpDom(chromium, pathToFileURL(html).href + "#frame=7");
expect(/data-frame="7">Frame 7/.test(other.stdout), "#frame=7 does not select frame 7");

const png = join(work, "report.png");
const shot = await screenshot(chromium, url, png);
expect(shot.code === 0, `screenshot failed: ${shot.stderr.slice(-2000)}`);
const colours = shot.code === 0 ? distinctColours(png) : 0;
expect(colours >= 20, `the screenshot looks blank (${colours} colours)`);

// The sections the game does not feed yet: two detailed Lua snapshots
// (three tables added under globals.leak between them) and a screenshot.
const full = join(work, "full");
cpSync(capture, full, { recursive: true });
const crlf = (lines) => lines.map((l) => l + "\r\n").join("");
writeFileSync(join(full, "lua_type_idmap.txt"), crlf(["0,Root", "1100,Memory", "2000,key", "100,unused0", "101,table",
  "102,function", "103,unused3", "104,thread", "105,userdata"]));
writeFileSync(join(full, "lua_name_idmap.txt"), crlf(["2001,[registry]", "2002,[2]", "2003,leak", "2004,[1]", "2005,[2]",
  "2006,[3]"]));
writeFileSync(join(full, "game.lo"), crlf(["#10", "1,101,0,0", "2,10,0,1", "2,20,0,1", "#40", "1,101,0,0", "2,10,0,1",
  "2,20,0,1", "2,30,0,1", "2,31,0,1", "2,32,0,1", "2,33,0,1"]));
writeFileSync(join(full, "game.lr"), crlf(["#10", "10,0,2001", "20,10,2002", "#40", "10,0,2001", "20,10,2002", "30,20,2003",
  "31,30,2004", "32,30,2005", "33,30,2006"]));
// A 1x1 JFIF file: the report checks its start and end markers and embeds it.
writeFileSync(join(full, "shot_42.jpg"), Buffer.from(
  "/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgGBgUGCQgKCgkICQkKDA8MCgsOCwkJDRENDg8QEBEQCgwSExIQEw8QEBD/" +
  "yQALCAABAAEBAREA/8wABgAQEAX/2gAIAQEAAD8A0s8g/9k=", "base64"));
const fullHtml = join(work, "full.html");
const fr = await run(report, ["html", full, "-o", fullHtml]);
expect(fr.code === 0, `zym-report html of the full capture exited ${fr.code}: ${fr.stderr}`);
const fullDom = await dumpDom(chromium, pathToFileURL(fullHtml).href + "#frame=42");
expect(/id="lua-diff">Alive at frame 40 and not at frame 10: 4 objects/.test(fullDom.stdout), "no Lua snapshot diff");
expect(fullDom.stdout.includes("[registry] &gt; [2] &gt; leak &gt; [n]"), "the diff does not group by the holding path");
expect(/<img src="data:image\/jpeg;base64,/.test(fullDom.stdout), "no screenshot shown");
expect(/id="script-errors"[^>]*hidden/.test(fullDom.stdout), "the full page caught a script error");
expect(consoleErrors(fullDom.stderr).length === 0, `console errors: ${consoleErrors(fullDom.stderr).join("\n")}`);

// A filtered page: the subtree of Camera.Render over frames 30 to 60.
const focused = join(work, "focused.html");
const fo = await run(report, ["html", capture, "--name", "Camera", "--frames", "30-60", "-o", focused]);
expect(fo.code === 0, `zym-report html with filters exited ${fo.code}: ${fo.stderr}`);
const focusedDom = await dumpDom(chromium, pathToFileURL(focused).href + "#frame=42");
const focusedView = focusedDom.stdout.slice(focusedDom.stdout.indexOf('id="frame"'), focusedDom.stdout.indexOf('id="all-frames"'));
expect(/data-frame="42">Frame 42/.test(focusedView), "the filtered page does not show frame 42");
for (const name of ["Camera.Render", "Drawing"]) {
  expect(focusedView.includes(`data-name="${name}"`), `the filtered frame lacks ${name}`);
}
expect(!focusedView.includes('data-name="Physics.Simulate"'), "the filtered frame shows a node outside Camera.Render");
expect(/id="script-errors"[^>]*hidden/.test(focusedDom.stdout), "the filtered page caught a script error");
expect(consoleErrors(focusedDom.stderr).length === 0, `console errors: ${consoleErrors(focusedDom.stderr).join("\n")}`);

if (failures.length) {
  console.error(failures.join("\n"));
  process.exit(1);
}
rmSync(work, { recursive: true, force: true });
console.log(`html report: frame 42 shows ${names.length} nodes, screenshot has ${colours} colours`);
