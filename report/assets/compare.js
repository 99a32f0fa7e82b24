// The zym compare page: two captures side by side, A in blue and B in
// orange, and B's tree coloured by its change against A. Everything comes
// from the JSON embedded in the page.
(function () {
  "use strict";
  var Z = zym, el = Z.el, svg = Z.svg, num = Z.num;
  var app = document.getElementById("app");
  var data = JSON.parse(document.getElementById("zym-data").textContent);

  function signed(v) { return (v > 0 ? "+" : "") + num(v); }
  function ratio(b, a) { return a ? (b / a).toFixed(2) : b ? "new" : "1.00"; }
  function section(id, title) { return Z.section(app, id, title); }
  function table(headers, rows, cls) {
    var t = Z.table(headers, rows, headers.map(function () { return true; }));
    if (cls) t.setAttribute("class", cls);
    return t;
  }
  function pText(p) { return p === null || p === undefined ? "-" : p < 0.001 ? "<0.001" : p.toFixed(3); }

  var head = el("header");
  head.appendChild(el("h1", {}, "zym compare"));
  var key = el("p", { class: "key" });
  key.appendChild(el("span", { class: "a" }, "A: " + data.a.dir));
  key.appendChild(el("span", { class: "b" }, "B: " + data.b.dir));
  head.appendChild(key);
  if (data.filters) head.appendChild(el("p", { class: "note" }, "filters: " + data.filters));
  app.appendChild(head);
  Z.errorBox(app);
  if (data.notes.length) app.appendChild(el("pre", { id: "notes", class: "problems" }, data.notes.join("\n")));

  // A histogram of two distributions over the same bins, and their box plots.
  function distribution(container, h, unit) {
    var W = 900, H = 160, n = h.a.length, max = 1;
    h.a.concat(h.b).forEach(function (c) { if (c > max) max = c; });
    var totalA = h.a.reduce(function (s, c) { return s + c; }, 0) || 1;
    var totalB = h.b.reduce(function (s, c) { return s + c; }, 0) || 1;
    // Shares of each capture's frames, so captures of different lengths compare.
    var share = Math.max.apply(null, h.a.map(function (c) { return c / totalA; }).concat(h.b.map(function (c) { return c / totalB; }), [0.01]));
    var g = svg("svg", { viewBox: "0 0 " + W + " " + (H + 20), class: "hist", preserveAspectRatio: "none" });
    var bw = W / n;
    for (var i = 0; i < n; i++) {
      [["a", h.a[i] / totalA, 0], ["b", h.b[i] / totalB, bw / 2]].forEach(function (s) {
        var height = s[1] / share * H;
        if (height <= 0) return;
        var r = svg("rect", { x: i * bw + s[2], y: H - height, width: Math.max(bw / 2 - 1, 0.5), height: height, class: "bar " + s[0] });
        r.appendChild(svg("title", {}, s[0].toUpperCase() + ": " + (s[0] === "a" ? h.a[i] : h.b[i]) + " frames at " +
          num(h.lo + i * (h.hi - h.lo) / n) + "-" + num(h.lo + (i + 1) * (h.hi - h.lo) / n) + " " + unit));
        g.appendChild(r);
      });
    }
    g.appendChild(svg("text", { x: 2, y: H + 14, class: "axis" }, num(h.lo) + " " + unit));
    g.appendChild(svg("text", { x: W - 2, y: H + 14, class: "axis", "text-anchor": "end" }, num(h.hi) + " " + unit));
    container.appendChild(g);
    var box = svg("svg", { viewBox: "0 0 " + W + " 70", class: "box", preserveAspectRatio: "none" });
    var x = function (v) { return h.hi > h.lo ? (v - h.lo) / (h.hi - h.lo) * (W - 20) + 10 : W / 2; };
    [["a", h.boxA, 8], ["b", h.boxB, 40]].forEach(function (s) {
      var q = s[1];
      if (!q) return;
      var y = s[2];
      box.appendChild(svg("line", { x1: x(q[0]), x2: x(q[4]), y1: y + 11, y2: y + 11, class: "whisker " + s[0] }));
      box.appendChild(svg("rect", { x: x(q[1]), y: y, width: Math.max(x(q[3]) - x(q[1]), 1), height: 22, class: "boxbody " + s[0] }));
      box.appendChild(svg("line", { x1: x(q[2]), x2: x(q[2]), y1: y, y2: y + 22, class: "median " + s[0] }));
    });
    container.appendChild(box);
  }

  var ft = section("frame-time", "Frame time (ms)");
  var fa = data.a.frameTime, fb = data.b.frameTime;
  var iqr = function (f) { return f.iqr === undefined ? "-" : num(f.iqr); };
  ft.appendChild(table(["", "frames", "median", "IQR", "p95", "p99", "max"], [
    ["A", fa.frames, num(fa.median), iqr(fa), num(fa.p95), num(fa.p99), num(fa.max)],
    ["B", fb.frames, num(fb.median), iqr(fb), num(fb.p95), num(fb.p99), num(fb.max)],
    ["B-A", "", signed(fb.median - fa.median), "", signed(fb.p95 - fa.p95), signed(fb.p99 - fa.p99), signed(fb.max - fa.max)]]));
  if (data.frameP !== undefined) {
    ft.appendChild(el("p", { id: "frame-p", class: "note" }, "Rank test of the two captures' frame times (Mann-Whitney U): p = " +
      pText(data.frameP) + (data.frameP !== null && data.frameP >= data.noiseP ? ", within the noise" : "")));
  }
  if (data.frameHist) distribution(ft, data.frameHist, "ms");

  // B's tree, each node as wide as its time in B per frame and coloured by
  // the change of its median against A: greener faster, redder slower.
  if (data.diff && data.diff.row.length) {
    var dsec = section("diff", "B's tree against A: greener is faster, redder slower (width: B's time per frame)");
    // row: [name, parent, B self, B inclusive, A inclusive or -1 (us per frame), path, B median, A median or -1]
    var dn = data.diff.name, dr = data.diff.row;
    var legend = el("p", { class: "legend" });
    [["halved", 0.5], ["-25%", 0.75], ["same", 1], ["+33%", 1.33], ["doubled", 2], ["new in B", null]].forEach(function (x) {
      var sw = el("span", { class: "swatch" }, x[0]);
      sw.style.background = Z.changeColour(x[1]);
      legend.appendChild(sw);
    });
    dsec.appendChild(legend);
    var dbox = el("div", { id: "diff-flame" });
    dsec.appendChild(dbox);
    // The change of the median inclusive time per frame.
    var change = function (k) { return dr[k][7] < 0 ? null : dr[k][7] > 0 ? dr[k][6] / dr[k][7] : dr[k][6] > 0 ? Infinity : 1; };
    var diffFlame = new Z.Flame(dbox, {
      label: function (k) { return dn[dr[k][0]]; },
      title: function (k) {
        var c = change(k);
        return dn[dr[k][0]] + ": B " + num(dr[k][3]) + " us/frame inclusive (median " + num(dr[k][6]) + "), A " +
          (dr[k][4] < 0 ? "absent" : num(dr[k][4]) + " us/frame (median " + num(dr[k][7]) + ")") +
          (c !== null && isFinite(c) ? ", median " + (c >= 1 ? "+" : "") + ((c - 1) * 100).toFixed(1) + "%" : "");
      },
      colour: function (k) { return Z.changeColour(change(k)); },
      match: null,
      decorate: function (k, d) { var c = change(k); d.setAttribute("data-change", c === null || !isFinite(c) ? "new" : c.toFixed(3)); },
      onSelect: function (k) { if (dr[k][5] !== undefined && byPath[dr[k][5]] !== undefined) location.hash = "node=" + encodeURIComponent(dr[k][5]); },
    });
    diffFlame.show(Z.tree(dr.map(function (r, k) { return [k, r[2], 0, 0]; }), function (k) { return dr[k][1]; }));
  }

  var sel = section("selected", "Selected node");
  var selTitle = el("h3", { id: "selected-title" }, "Click a node below");
  var selStats = el("div", { id: "selected-stats" });
  var selPlot = el("div", { id: "selected-plot" });
  [selTitle, selStats, selPlot].forEach(function (e) { sel.appendChild(e); });

  var rowsSec = section("nodes", "Nodes by change in median exclusive time (us per frame)");
  var t = el("table", { class: "rows" }), hr = el("tr");
  ["node", "frames A", "frames B", "excl median A", "IQR A", "excl median B", "IQR B", "B-A", "B/A", "p", "incl median A", "incl median B", "B/A"]
    .forEach(function (h) { hr.appendChild(el("th", {}, h)); });
  t.appendChild(hr);
  var byPath = {};
  data.rows.forEach(function (r, i) {
    byPath[r.path] = i;
    var medA = r.ex[0] ? r.ex[0][2] : 0, medB = r.ex[1] ? r.ex[1][2] : 0;
    var inA = r.in[0] ? r.in[0][2] : 0, inB = r.in[1] ? r.in[1][2] : 0;
    var tr = el("tr", { class: "row", "data-path": r.path });
    var iqrA = r.ex[0] ? num(r.ex[0][3] - r.ex[0][1]) : "-", iqrB = r.ex[1] ? num(r.ex[1][3] - r.ex[1][1]) : "-";
    [r.path, r.frames[0], r.frames[1], num(medA), iqrA, num(medB), iqrB, signed(medB - medA), ratio(medB, medA), pText(r.p),
      num(inA), num(inB), ratio(inB, inA)]
      .forEach(function (v, k) {
        var td = el("td", k ? { class: "num" } : {}, String(v));
        if (k === 7 && medB !== medA) td.classList.add(medB > medA ? "up" : "down");
        if (k === 9 && r.p !== null && r.p !== undefined && r.p >= data.noiseP) td.classList.add("noise");
        tr.appendChild(td);
      });
    tr.addEventListener("click", function () { location.hash = "node=" + encodeURIComponent(r.path); });
    t.appendChild(tr);
  });
  rowsSec.appendChild(t);
  if (data.rowsLeftOut) rowsSec.appendChild(el("p", { class: "note" }, data.rowsLeftOut + " more node paths are not in this page."));

  function select(path) {
    var i = byPath[path];
    if (i === undefined) { selTitle.textContent = "No node path " + path + " in this comparison"; return; }
    var r = data.rows[i];
    selTitle.textContent = r.path;
    selTitle.setAttribute("data-path", r.path);
    selStats.textContent = "";
    var stat = function (s) { return s ? s.map(num) : ["-", "-", "-", "-", "-", "-"]; };
    selStats.appendChild(table(["", "frames", "calls/frame", "excl min", "q1", "median", "q3", "max", "mean", "incl min", "q1", "median", "q3", "max", "mean"], [
      ["A", r.frames[0], num(r.calls[0])].concat(stat(r.ex[0]), stat(r.in[0])),
      ["B", r.frames[1], num(r.calls[1])].concat(stat(r.ex[1]), stat(r.in[1]))]));
    selPlot.textContent = "";
    selPlot.appendChild(el("p", { class: "note" }, "Exclusive time per frame: share of each capture's frames, and box plots (min, quartiles, max)"));
    distribution(selPlot, r.hist, "us");
    Array.prototype.forEach.call(t.querySelectorAll(".selected"), function (e) { e.classList.remove("selected"); });
    t.rows[i + 1].classList.add("selected");
  }
  function fromHash() {
    var m = /(?:^#|&)node=([^&]*)/.exec(location.hash);
    if (m) select(decodeURIComponent(m[1]));
  }
  window.addEventListener("hashchange", fromHash);

  [["a", data.a], ["b", data.b]].forEach(function (s) {
    var sec = section("heaviest-" + s[0], "Heaviest nodes of " + s[0].toUpperCase() + "'s median frame" +
      (s[1].medianFrame !== null ? " (frame " + s[1].medianFrame + ")" : ""));
    sec.appendChild(table(["node", "excl us"], s[1].heaviest.map(function (h) { return [h[0], h[1]]; })));
  });

  if (location.hash) fromHash();
  else if (data.rows.length) select(data.rows[0].path);
})();
