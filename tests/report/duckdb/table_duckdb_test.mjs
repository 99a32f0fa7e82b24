// zym-report table read by DuckDB itself: two real captures of the
// simulated game (one with a planted regression) as one CSV with the
// documented column types; the median exclusive time per node path and
// capture that DuckDB computes must be the medians compare prints.
//   node table_duckdb_test.mjs ZYM_REPORT ZYM_GAME WORK_DIR DUCKDB_DIR
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, rmSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const [report, game, work, duckdbDir] = process.argv.slice(2).map((p) => resolve(p));
const run = (file, args) =>
  new Promise((ok) => execFile(file, args, { maxBuffer: 64 << 20 }, (e, stdout, stderr) => ok({ code: e ? e.code ?? 1 : 0, stdout, stderr })));

const api = join(duckdbDir, "node_modules", "@duckdb", "node-api", "lib", "index.js");
if (!existsSync(api)) {
  const installed = await run("bash", [join(dirname(fileURLToPath(import.meta.url)), "install.sh"), duckdbDir]);
  if (installed.code !== 0) throw new Error(`installing DuckDB failed: ${installed.stderr}`);
}
const { DuckDBInstance } = await import(pathToFileURL(api).href);

rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
const a = join(work, "a"), b = join(work, "b");
const games = await Promise.all([
  run(game, ["--markers", "--frames", "45", "--out", a]),
  run(game, ["--markers", "--frames", "45", "--out", b, "--slow", "Physics.Simulate"]),
]);
for (const g of games) if (g.code !== 0) throw new Error(`zym_game failed: ${g.stderr}`);

const nodes = join(work, "nodes.csv"), frames = join(work, "frames.csv");
for (const args of [["table", a, b, "-o", nodes], ["table", a, b, "--frames-table", "-o", frames]]) {
  const r = await run(report, args);
  if (r.code !== 0) throw new Error(`zym-report ${args.join(" ")} exited ${r.code}: ${r.stderr}`);
}
const cmp = await run(report, ["compare", a, b, "--top", "100000", "--wide"]);
if (cmp.code !== 0) throw new Error(`compare exited ${cmp.code}: ${cmp.stderr}`);

// compare's rows: "  PATH  A  frames calls min q1 median ..." then "  B  frames ...".
const fromCompare = new Map();
const lines = cmp.stdout.split("\n");
for (let i = 0; i + 1 < lines.length; i++) {
  const m = /^  (\S+)\s+A\s+(\d+)\s+\S+\s+\S+\s+\S+\s+(\S+)/.exec(lines[i]);
  const n = /^\s+B\s+(\d+)\s+\S+\s+\S+\s+\S+\s+(\S+)/.exec(lines[i + 1]);
  if (m && n) fromCompare.set(m[1], { a: Number(m[3]), b: Number(n[2]), framesA: Number(m[2]), framesB: Number(n[1]) });
}

const failures = [];
const expect = (ok, what) => ok || failures.push(what);
const db = await DuckDBInstance.create(":memory:");
const con = await db.connect();
const q = async (sql) => (await con.runAndReadAll(sql)).getRowObjectsJS();
const nodeTypes = "{capture: 'VARCHAR', frame: 'INTEGER', depth: 'INTEGER', path: 'VARCHAR', name: 'VARCHAR', " +
  "exclusive_us: 'BIGINT', inclusive_us: 'BIGINT', calls: 'BIGINT'}";
const medians = await q(`
  SELECT capture, path, median(exclusive_us) AS median_us, count(*) AS frames
  FROM read_csv('${nodes}', header = true, columns = ${nodeTypes})
  GROUP BY capture, path ORDER BY path`);
expect(medians.length > 10, `DuckDB found only ${medians.length} (capture, path) groups`);
let checked = 0;
for (const row of medians) {
  const c = fromCompare.get(row.path);
  if (!c) {
    failures.push(`compare has no row for ${row.path}`);
    continue;
  }
  const side = row.capture === a ? "a" : "b";
  const want = c[side], frameCount = side === "a" ? c.framesA : c.framesB;
  expect(Number(row.median_us) === want, `${row.path} in ${side}: DuckDB median ${row.median_us}, compare ${want}`);
  expect(Number(row.frames) === frameCount, `${row.path} in ${side}: ${row.frames} rows, compare ${frameCount} frames`);
  checked++;
}
// The planted regression shows in DuckDB as in compare.
const ratio = await q(`
  SELECT median(exclusive_us) FILTER (capture = '${b}') / median(exclusive_us) FILTER (capture = '${a}') AS r
  FROM read_csv('${nodes}', header = true, columns = ${nodeTypes}) WHERE path = 'Physics.Simulate'`);
expect(ratio[0].r > 2.5 && ratio[0].r < 3.5, `Physics.Simulate slowed by ${ratio[0].r}, not about 3`);

const frameTypes = "{capture: 'VARCHAR', frame: 'INTEGER', frame_ms: 'DOUBLE', fps: 'DOUBLE', heap_used_kib: 'DOUBLE', " +
  "heap_unused_kib: 'DOUBLE', working_set_kib: 'DOUBLE', custom_values: 'VARCHAR'}";
const perCapture = await q(`
  SELECT capture, count(*) AS n, count(frame_ms) AS timed, count(working_set_kib) AS ws,
         count(*) FILTER (custom_values LIKE '{%}') AS valued
  FROM read_csv('${frames}', header = true, columns = ${frameTypes}) GROUP BY capture ORDER BY capture`);
expect(perCapture.length === 2, `frames table holds ${perCapture.length} captures`);
for (const r of perCapture) {
  expect(Number(r.n) === 45 && Number(r.valued) === 45, `${r.capture}: ${r.n} frame rows, ${r.valued} with values`);
  expect(Number(r.timed) >= 44 && Number(r.ws) > 0, `${r.capture}: ${r.timed} frame times, ${r.ws} working sets`);
}
con.closeSync?.();

if (failures.length) {
  console.error(failures.join("\n"));
  process.exit(1);
}
rmSync(work, { recursive: true, force: true });
console.log(`DuckDB: ${checked} medians per node path and capture agree with compare`);
