// The zym report page: everything it shows comes from the JSON embedded in
// the page, already aggregated by zym-report; nothing is fetched.
(function () {
  "use strict";
  var errors = [];
  window.addEventListener("error", function (e) {
    errors.push(String(e.message));
    var box = document.getElementById("script-errors");
    if (box) { box.textContent = errors.join("\n"); box.hidden = false; }
  });

  var data = JSON.parse(document.getElementById("zym-data").textContent);
  var names = data.nodes.name, rows = data.nodes.row;  // row: [name, parent, self, inclusive, calls]
  var SVG = "http://www.w3.org/2000/svg";

  function el(tag, attrs, text) {
    var e = document.createElement(tag);
    for (var k in attrs || {}) e.setAttribute(k, attrs[k]);
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function svg(tag, attrs) {
    var e = document.createElementNS(SVG, tag);
    for (var k in attrs || {}) e.setAttribute(k, attrs[k]);
    return e;
  }
  function ms(us) { var v = us / 1000; return v >= 100 ? v.toFixed(0) : v >= 10 ? v.toFixed(1) : v.toFixed(2); }
  function section(id, title) {
    var s = el("section", { id: id });
    s.appendChild(el("h2", {}, title));
    app.appendChild(s);
    return s;
  }
  function table(headers, body, numeric) {
    var t = el("table"), tr = el("tr");
    headers.forEach(function (h, i) { tr.appendChild(el("th", numeric[i] ? { class: "num" } : {}, h)); });
    t.appendChild(tr);
    body.forEach(function (r) {
      var row = el("tr");
      r.forEach(function (v, i) { row.appendChild(el("td", numeric[i] ? { class: "num" } : {}, String(v))); });
      t.appendChild(row);
    });
    return t;
  }

  var app = document.getElementById("app");
  var head = el("header");
  head.appendChild(el("h1", {}, "zym report"));
  head.appendChild(el("p", { class: "path" }, data.title));
  var st = data.stats;
  head.appendChild(el("p", { id: "stats" }, st.frames + " frames; frame time median " + st.median.toFixed(1) +
    " ms, p95 " + st.p95.toFixed(1) + " ms, p99 " + st.p99.toFixed(1) + " ms, max " + st.max.toFixed(1) +
    " ms (frame " + st.maxFrame + ")" + (data.tree ? "; tree from " + data.tree : "; no call tree")));
  app.appendChild(head);
  var errBox = el("pre", { id: "script-errors", class: "problems" });
  errBox.hidden = true;
  app.appendChild(errBox);
  if (data.problemCount > 0) {
    var p = el("details", { id: "problems", class: "problems" });
    p.appendChild(el("summary", {}, data.problemCount + " problems in the capture: what could not be read is left out"));
    p.appendChild(el("pre", {}, data.problems.join("\n")));
    app.appendChild(p);
  }

  // Frame-time chart: one bar per frame (or per run of frames on long
  // captures, showing the slowest of them). A click selects that frame.
  var chartSec = section("chart", "Frame time (ms), click a frame");
  var bars = data.chart, n = bars.ms.length, maxMs = Math.max.apply(null, bars.ms.concat([1]));
  var W = 1000, H = 140;
  var chart = svg("svg", { viewBox: "0 0 " + W + " " + (H + 16), class: "chart", preserveAspectRatio: "none" });
  var bw = W / Math.max(n, 1);
  for (var i = 0; i < n; i++) {
    if (bars.ms[i] === null) continue;  // no frame time known
    var h = Math.max(1, bars.ms[i] / maxMs * H);
    var r = svg("rect", { x: i * bw, y: H - h, width: Math.max(bw - (bw > 3 ? 1 : 0), 0.5), height: h,
      class: "bar", "data-frame": bars.frame[i] });
    var t = svg("title");
    t.textContent = "frame " + bars.frame[i] + ": " + bars.ms[i] + " ms" + (bars.span[i] > 1 ? " (slowest of " + bars.span[i] + ")" : "");
    r.appendChild(t);
    chart.appendChild(r);
  }
  var axis = svg("text", { x: 4, y: 12, class: "axis" });
  axis.textContent = maxMs.toFixed(1) + " ms";
  chart.appendChild(axis);
  chart.addEventListener("click", function (e) {
    var f = e.target.getAttribute && e.target.getAttribute("data-frame");
    if (f !== null && f !== undefined) location.hash = "frame=" + f;
  });
  chartSec.appendChild(chart);
  if (bars.perBar > 1) chartSec.appendChild(el("p", { class: "note" }, "Each bar is the slowest of " + bars.perBar + " frames."));

  // Flame graph (icicle: callers above callees) of [node, self, calls] rows.
  function flame(container, entries) {
    container.textContent = "";
    var self = {}, incl = {}, calls = {}, kids = {}, roots = [];
    entries.forEach(function (e) { self[e[0]] = (self[e[0]] || 0) + e[1]; calls[e[0]] = (calls[e[0]] || 0) + e[2]; });
    Object.keys(self).forEach(function (k) { incl[k] = self[k]; });
    var order = Object.keys(self).map(Number).sort(function (a, b) { return b - a; });
    order.forEach(function (k) {
      var p = rows[k][1];
      if (p >= 0 && self[p] !== undefined) { incl[p] += incl[k]; (kids[p] = kids[p] || []).unshift(k); }
      else roots.unshift(k);
    });
    var total = 0;
    roots.forEach(function (k) { total += incl[k]; });
    if (total === 0) { container.appendChild(el("p", { class: "note" }, "No time recorded in this tree.")); return; }
    var depthMax = 0;
    function place(k, left, depth) {
      var w = incl[k] / total * 100;
      if (w < 0.05) return;
      depthMax = Math.max(depthMax, depth);
      var d = el("div", { class: "node", "data-name": names[rows[k][0]],
        style: "left:" + left + "%;width:" + w + "%;top:" + depth * 20 + "px",
        title: names[rows[k][0]] + ": " + ms(incl[k]) + " ms inclusive, " + ms(self[k]) + " ms self, " + calls[k] + " calls" });
      d.appendChild(el("span", {}, names[rows[k][0]]));
      d.style.background = "hsl(" + (20 + (rows[k][0] * 47) % 40) + ",85%," + (62 + (depth % 3) * 6) + "%)";
      container.appendChild(d);
      var at = left;
      (kids[k] || []).forEach(function (c) { place(c, at, depth + 1); at += incl[c] / total * 100; });
    }
    var at = 0;
    roots.forEach(function (k) { place(k, at, 0); at += incl[k] / total * 100; });
    container.style.height = (depthMax + 1) * 20 + "px";
  }

  var frameSec = section("frame", "Selected frame");
  var frameTitle = el("h3", { id: "frame-title" }, "Click a frame in the chart");
  var frameNote = el("p", { class: "note", id: "frame-note" });
  var frameFlame = el("div", { class: "flame", id: "frame-flame" });
  var frameNodes = el("div", { id: "frame-nodes" });
  [frameTitle, frameNote, frameFlame, frameNodes].forEach(function (e) { frameSec.appendChild(e); });
  var storedFrames = Object.keys(data.frames).map(Number).sort(function (a, b) { return a - b; });

  function selectFrame(want) {
    var f = want;
    frameNote.textContent = "";
    if (!data.frames[String(f)]) {
      if (storedFrames.length === 0) { frameTitle.textContent = "No frame trees in this capture"; return; }
      var best = storedFrames[0];
      storedFrames.forEach(function (s) { if (Math.abs(s - want) < Math.abs(best - want)) best = s; });
      frameNote.textContent = "Frame " + want + " is not kept in this report; showing the nearest kept frame.";
      f = best;
    }
    var entries = data.frames[String(f)];
    var fm = data.frameMs[String(f)];
    frameTitle.textContent = "Frame " + f + (fm >= 0 ? ": " + fm + " ms" : "");
    frameTitle.setAttribute("data-frame", f);
    flame(frameFlame, entries);
    var list = entries.filter(function (e) { return rows[e[0]][1] >= 0; }).slice().sort(function (a, b) { return b[1] - a[1]; });
    frameNodes.textContent = "";
    frameNodes.appendChild(table(["node", "self ms", "calls"], list.slice(0, 30).map(function (e) {
      return [names[rows[e[0]][0]], ms(e[1]), e[2]];
    }), [false, true, true]));
    Array.prototype.forEach.call(chart.querySelectorAll(".selected"), function (b) { b.classList.remove("selected"); });
    var bar = chart.querySelector('[data-frame="' + f + '"]');
    if (bar) bar.classList.add("selected");
  }
  function fromHash() {
    var m = /(?:^#|&)frame=(-?\d+)/.exec(location.hash);
    if (m) selectFrame(parseInt(m[1], 10));
  }
  window.addEventListener("hashchange", fromHash);

  var allSec = section("all-frames", "All frames");
  var allFlame = el("div", { class: "flame", id: "all-flame" });
  allSec.appendChild(allFlame);
  flame(allFlame, rows.map(function (r, k) { return [k, r[2], r[4]]; }));

  var topSec = section("top", "Top nodes" + (data.lua ? " (Lua call tree)" : ""));
  topSec.appendChild(table(["node", "self ms", "inclusive ms", "self ms/frame", "inclusive ms/frame", "calls", "frames"],
    data.top.map(function (t) { return [t[0], ms(t[1]), ms(t[2]), ms(t[5]), ms(t[6]), t[3], t[4]]; }),
    [false, true, true, true, true, true, true]));

  function plot(s) {
    var box = el("figure", { class: "plot" });
    box.appendChild(el("figcaption", {}, s.name + (s.unit ? " (" + s.unit + ")" : "") + ": min " + +s.min.toFixed(3) +
      ", max " + +s.max.toFixed(3) + ", mean " + +s.mean.toFixed(3)));
    var pts = s.points, g = svg("svg", { viewBox: "0 0 300 60", class: "spark", preserveAspectRatio: "none" });
    if (pts.length > 0) {
      var f0 = pts[0][0], f1 = pts[pts.length - 1][0], lo = s.min, hi = s.max;
      var d = pts.map(function (p) {
        var x = f1 > f0 ? (p[0] - f0) / (f1 - f0) * 300 : 150;
        var y = hi > lo ? 56 - (p[1] - lo) / (hi - lo) * 52 : 30;
        return x.toFixed(1) + "," + y.toFixed(1);
      }).join(" ");
      g.appendChild(svg("polyline", { points: d, class: "line" }));
    }
    box.appendChild(g);
    return box;
  }
  var heaps = data.series.filter(function (s) { return !s.value; });
  var values = data.series.filter(function (s) { return s.value; });
  if (heaps.length) { var hs = section("heaps", "Heaps, working set and FPS"); heaps.forEach(function (s) { hs.appendChild(plot(s)); }); }
  if (values.length) { var vs = section("values", "Custom values"); values.forEach(function (s) { vs.appendChild(plot(s)); }); }

  var lua = data.luaData;
  if (lua.snapshots.length) {
    var ls = section("lua", "Lua snapshots");
    ls.appendChild(table(["frame", "form", "tables", "functions", "threads", "userdata", "destroyed"],
      lua.snapshots.map(function (s) {
        var k = s.kinds;
        return [s.frame, s.detailed ? "detailed" : "counts", k.table || 0, k["function"] || 0, k.thread || 0, k.userdata || 0,
          s.detailed ? s.destroyed : ""];
      }), [true, false, true, true, true, true, true]));
    if (lua.diff) {
      var d = lua.diff;
      ls.appendChild(el("h3", { id: "lua-diff" }, "Alive at frame " + d.to + " and not at frame " + d.from + ": " + d.added +
        " objects (" + d.gone + " gone)"));
      ls.appendChild(table(["objects", "kinds", "held by"], d.groups.map(function (g) {
        return [g.objects, Object.keys(g.kinds).map(function (k) { return g.kinds[k] + " " + k; }).join(", "), g.path];
      }), [true, false, false]));
      d.destroyed.forEach(function (x) {
        ls.appendChild(el("p", { class: "note" }, x[1] + " destroyed engine objects still referenced, " + x[0]));
      });
    }
  }

  if (data.screenshots.length) {
    var ss = section("screenshots", "Screenshots");
    data.screenshots.forEach(function (s) {
      var fig = el("figure", { class: "shot" });
      if (s.src) {
        var img = el("img", { src: s.src, alt: s.file });
        img.addEventListener("click", function () { if (s.frame >= 0) location.hash = "frame=" + s.frame; });
        fig.appendChild(img);
      }
      fig.appendChild(el("figcaption", {}, s.file + (s.frame >= 0 ? ", frame " + s.frame : "") + (s.valid ? "" : " (unreadable)")));
      ss.appendChild(fig);
    });
  }

  if (location.hash) fromHash();
  else if (storedFrames.length) selectFrame(st.maxFrame);
})();
