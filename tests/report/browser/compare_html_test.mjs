// The compare page in a real browser: from a normal capture and one with a
// planted regression, loaded with #node=PATH, it must show that node with
// both captures' histogram bars and box plots, rank the planted node first,
// log no script error, and its screenshot must not be blank. Its
// differential flame graph, driven by clicks, colours the planted node red,
// the others neutral, and selects a node's row.
//   node compare_html_test.mjs ZYM_REPORT ZYM_GAME WORK_DIR
import { copyFileSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { consoleErrors, distinctColours, dumpDom, findChromium, openPage, run, screenshot, SKIP } from "./chromium.mjs";

const [report, game, work] = process.argv.slice(2);
const chromium = findChromium();
if (!chromium) {
  console.log("chromium not found: skipped");
  process.exit(SKIP);
}
const failures = [];
const expect = (ok, what) => ok || failures.push(what);

rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
const a = join(work, "a"), b = join(work, "b");
const games = await Promise.all([
  run(game, ["--markers", "--frames", "120", "--out", a]),
  run(game, ["--markers", "--frames", "120", "--out", b, "--slow", "Drawing"]),
]);
for (const g of games) if (g.code !== 0) throw new Error(`zym_game failed: ${g.stderr}`);
const html = join(work, "compare.html");
const r = await run(report, ["compare", a, b, "--html", html]);
if (r.code !== 0) throw new Error(`zym-report compare --html failed (${r.code}): ${r.stderr}`);
expect(!/<script[^>]+src=/.test(readFileSync(html, "utf8")), "the page loads an external script");

const node = "Physics.Simulate";
const url = pathToFileURL(html).href + "#node=" + encodeURIComponent(node);
const dom = await dumpDom(chromium, url);
expect(dom.code === 0, `chromium --dump-dom exited ${dom.code}: ${dom.stderr.slice(-2000)}`);
const out = dom.stdout;
expect(new RegExp(`id="selected-title" data-path="${node}">${node}<`).test(out), `the selected node is not ${node}`);
const plot = out.slice(out.indexOf('id="selected-plot"'), out.indexOf('id="nodes"'));
for (const side of ["a", "b"]) {
  expect(new RegExp(`<rect[^>]+class="bar ${side}"`).test(plot), `no histogram bars of ${side.toUpperCase()}`);
  expect(new RegExp(`class="boxbody ${side}"`).test(plot), `no box plot of ${side.toUpperCase()}`);
}
const firstRow = /<tr class="row[^"]*" data-path="([^"]+)"/.exec(out)?.[1];
expect(firstRow === "Camera.Render/Drawing", `the first row is ${firstRow}, not the planted Camera.Render/Drawing`);
expect(/<tr class="row selected" data-path="Physics.Simulate"/.test(out), "the selected row is not marked");
expect(out.includes('id="heaviest-a"') && out.includes('id="heaviest-b"'), "no heaviest nodes of the median frames");
expect(/id="script-errors"[^>]*hidden/.test(out), "the page caught a script error");
expect(consoleErrors(dom.stderr).length === 0, `console errors: ${consoleErrors(dom.stderr).join("\n")}`);

const png = join(work, "compare.png");
const shot = await screenshot(chromium, pathToFileURL(html).href, png);
expect(shot.code === 0, `screenshot failed: ${shot.stderr.slice(-2000)}`);
const colours = shot.code === 0 ? distinctColours(png) : 0;
expect(colours >= 20, `the screenshot looks blank (${colours} colours)`);

// The differential flame graph: B's tree, width by B's time, red where B is slower.
const p = await openPage(chromium, pathToFileURL(html).href);
try {
  const drawn = await p.eval(`Array.from(document.querySelectorAll('#diff-flame .node')).map((n) => ({ name: n.getAttribute('data-name'),
    change: n.getAttribute('data-change'), width: parseFloat(n.style.width), colour: getComputedStyle(n).backgroundColor }))`);
  const drawing = drawn.find((n) => n.name === "Drawing"), physics = drawn.find((n) => n.name === "Physics.Simulate");
  const rgb = (c) => /rgb\((\d+), (\d+), (\d+)\)/.exec(c).slice(1).map(Number);
  expect(drawing && +drawing.change > 2 && rgb(drawing.colour)[0] > rgb(drawing.colour)[1] + 60,
    `the planted Drawing is not drawn red as slower: ${JSON.stringify(drawing)}`);
  const red = (c) => rgb(c)[0] - rgb(c)[1];
  // Its median moves a little between two runs on a busy machine, not threefold.
  expect(physics && Math.abs(+physics.change - 1) < 0.5 && red(physics.colour) < red(drawing.colour) * 0.6,
    `an unchanged node is not drawn neutral: ${JSON.stringify(physics)}`);
  const widest = drawn.filter((n) => n.name !== "Drawing" && n.name !== "Camera.Render" && !/^PlayerLoop/.test(n.name))
    .every((n) => n.width < drawing.width);
  expect(widest, "Drawing, three times its work in B, is not the widest leaf");
  await p.click('#diff-flame .node[data-name="Drawing"]');
  await p.waitFor("document.getElementById('selected-title').getAttribute('data-path') === 'Camera.Render/Drawing'",
    "a click on Drawing selecting its row");
  expect(await p.eval("document.querySelector('#diff-flame .node').getAttribute('data-name')") === "Drawing",
    "the click does not zoom to Drawing");
  const pCell = await p.eval(`Array.from(document.querySelector('tr.row[data-path="Camera.Render/Drawing"]').cells).map((c) => c.textContent)[9]`);
  // A loaded machine blurs a few frames of either run; the planted change must
  // still test as real at the gate's level.
  expect(pCell === "<0.001" || +pCell < 0.01, `the planted row's rank test reads ${pCell}`);
  expect(/Mann-Whitney U\): p = /.test(await p.eval("document.getElementById('frame-p').textContent")), "no frame-time rank test");
  await p.click("#diff-flame .crumb[data-node='-1']");
  await p.waitFor("document.querySelectorAll('#diff-flame .crumb').length === 1", "the breadcrumb back");
  await p.eval("document.getElementById('diff').scrollIntoView()");
  await p.screenshot(join(work, "diff.png"), "#diff");
  if (process.env.ZYM_SCREENSHOTS) copyFileSync(join(work, "diff.png"), join(process.env.ZYM_SCREENSHOTS, "compare-diff.png"));
  expect(await p.eval("document.getElementById('script-errors').hidden"), "the driven page caught a script error");
  expect(p.consoleErrors.length === 0, `console errors: ${p.consoleErrors.join("\n")}`);
} finally {
  await p.close();
}

if (failures.length) {
  console.error(failures.join("\n"));
  process.exit(1);
}
rmSync(work, { recursive: true, force: true });
console.log(`compare page: ${node} selected with both captures' histograms, screenshot has ${colours} colours`);
