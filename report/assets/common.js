// What the zym pages share: building elements, the error box, tables, number
// formats, plots with axes, and the flame graph with its zoom, breadcrumb,
// search highlight and colour function. Each page's own script follows this
// one and reaches it as `zym`.
var zym = (function () {
  "use strict";
  var SVG = "http://www.w3.org/2000/svg";

  function el(tag, attrs, text) {
    var e = document.createElement(tag);
    for (var k in attrs || {}) e.setAttribute(k, attrs[k]);
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function svg(tag, attrs, text) {
    var e = document.createElementNS(SVG, tag);
    for (var k in attrs || {}) e.setAttribute(k, attrs[k]);
    if (text !== undefined) e.textContent = text;
    return e;
  }
  // Microseconds as milliseconds with three significant digits or so.
  function ms(us) { var v = us / 1000; return v >= 100 ? v.toFixed(0) : v >= 10 ? v.toFixed(1) : v.toFixed(2); }
  function num(v) { return v === null || v === undefined ? "-" : Math.abs(v) >= 100 ? v.toFixed(0) : v.toFixed(1); }
  // A value with at most four significant digits and no trailing zeros.
  function short(v) { return String(+(+v).toPrecision(4)); }

  // Script errors end up in a box on the page, where a test (or a user) sees them.
  function errorBox(app) {
    var errors = [], box = el("pre", { id: "script-errors", class: "problems" });
    box.hidden = true;
    app.appendChild(box);
    window.addEventListener("error", function (e) {
      errors.push(String(e.message));
      box.textContent = errors.join("\n");
      box.hidden = false;
    });
  }
  function section(app, id, title) {
    var s = el("section", { id: id });
    s.appendChild(el("h2", {}, title));
    app.appendChild(s);
    return s;
  }
  // rows: arrays of cells; numeric[i] right-aligns column i; onRow(i, tr) may decorate a row.
  function table(headers, rows, numeric, onRow) {
    var t = el("table"), tr = el("tr");
    headers.forEach(function (h, i) { tr.appendChild(el("th", numeric && numeric[i] ? { class: "num" } : {}, h)); });
    t.appendChild(tr);
    rows.forEach(function (r, k) {
      var row = el("tr");
      r.forEach(function (v, i) { row.appendChild(el("td", numeric && numeric[i] ? { class: "num" } : {}, String(v))); });
      if (onRow) onRow(k, row);
      t.appendChild(row);
    });
    return t;
  }

  // Round tick values covering [lo, hi], about n of them.
  function ticks(lo, hi, n) {
    if (!(hi > lo)) return [lo];
    var step = Math.pow(10, Math.floor(Math.log10((hi - lo) / n))), out = [];
    [1, 2, 5, 10].some(function (m) { if ((hi - lo) / (step * m) <= n) { step *= m; return true; } return false; });
    for (var v = Math.ceil(lo / step) * step; v <= hi + step * 1e-9; v += step) out.push(+v.toPrecision(12));
    return out;
  }

  // A line plot of [x, y] points with value axes: y ticks on the left, x
  // (frames) below. Returns the figure.
  function plot(caption, points, opts) {
    opts = opts || {};
    var W = 360, H = 120, L = 46, B = 18, box = el("figure", { class: "plot" });
    box.appendChild(el("figcaption", {}, caption));
    var g = svg("svg", { viewBox: "0 0 " + W + " " + H, class: "spark" });
    if (points.length > 0) {
      var x0 = opts.x0 !== undefined ? opts.x0 : points[0][0], x1 = opts.x1 !== undefined ? opts.x1 : points[points.length - 1][0];
      var lo = Infinity, hi = -Infinity;
      points.forEach(function (p) { lo = Math.min(lo, p[1]); hi = Math.max(hi, p[1]); });
      if (hi === lo) { hi += Math.abs(hi) * 0.05 || 1; lo -= Math.abs(lo) * 0.05 || 0; }
      var X = function (v) { return L + (x1 > x0 ? (v - x0) / (x1 - x0) : 0.5) * (W - L - 6); };
      var Y = function (v) { return 4 + (1 - (v - lo) / (hi - lo)) * (H - B - 8); };
      ticks(lo, hi, 4).forEach(function (v) {
        g.appendChild(svg("line", { x1: L, x2: W - 4, y1: Y(v), y2: Y(v), class: "grid" }));
        g.appendChild(svg("text", { x: L - 4, y: Y(v) + 4, class: "axis y-tick", "text-anchor": "end" }, short(v)));
      });
      ticks(x0, x1, 5).forEach(function (v) {
        if (v !== Math.round(v)) return;
        g.appendChild(svg("text", { x: X(v), y: H - 4, class: "axis x-tick", "text-anchor": "middle" }, String(v)));
      });
      g.appendChild(svg("polyline", { class: "line", points: points.map(function (p) {
        return X(p[0]).toFixed(1) + "," + Y(p[1]).toFixed(1);
      }).join(" ") }));
    } else {
      g.appendChild(svg("text", { x: W / 2, y: H / 2, class: "axis", "text-anchor": "middle" }, "no values in these frames"));
    }
    box.appendChild(g);
    return box;
  }

  // Sums [node, self, calls, heap] entries into a tree over parentOf(node).
  // Parents have lower indices than their children, so one pass from the
  // highest index up gives every inclusive sum.
  function tree(entries, parentOf) {
    var t = { self: {}, incl: {}, calls: {}, heap: {}, heapIncl: {}, kids: {}, roots: [], total: 0, parent: {} };
    entries.forEach(function (e) {
      var k = e[0];
      t.self[k] = (t.self[k] || 0) + e[1];
      t.calls[k] = (t.calls[k] || 0) + (e[2] || 0);
      t.heap[k] = (t.heap[k] || 0) + (e[3] || 0);
    });
    var keys = Object.keys(t.self).map(Number).sort(function (a, b) { return b - a; });
    keys.forEach(function (k) { t.incl[k] = t.self[k]; t.heapIncl[k] = t.heap[k]; });
    keys.forEach(function (k) {
      var p = parentOf(k);
      if (p >= 0 && t.self[p] !== undefined) {
        t.incl[p] += t.incl[k];
        t.heapIncl[p] += t.heapIncl[k];
        (t.kids[p] = t.kids[p] || []).unshift(k);
        t.parent[k] = p;
      } else {
        t.roots.unshift(k);
        t.parent[k] = -1;
      }
    });
    t.roots.forEach(function (k) { t.total += t.incl[k]; });
    return t;
  }

  // An icicle flame graph (callers above callees) with a breadcrumb. A click
  // on a node makes it the root and tells opts.onSelect; the breadcrumb goes
  // back. opts: label(k), colour(k, t, depth), title(k, t), match(k) (search),
  // onSelect(k), decorate(k, element) (optional).
  function Flame(container, opts) {
    this.opts = opts;
    this.crumbs = el("nav", { class: "crumbs" });
    this.graph = el("div", { class: "flame" });
    container.appendChild(this.crumbs);
    container.appendChild(this.graph);
    this.zoom = -1;
    this.t = null;
    var self = this;
    this.graph.addEventListener("click", function (e) {
      var n = e.target.closest && e.target.closest(".node");
      if (!n) return;
      var k = Number(n.getAttribute("data-node"));
      self.zoomTo(k);
      if (opts.onSelect) opts.onSelect(k);
    });
  }
  Flame.prototype.zoomTo = function (k) { this.zoom = k; this.draw(); };
  Flame.prototype.show = function (t) { this.t = t; this.draw(); };
  Flame.prototype.draw = function () {
    var t = this.t, o = this.opts, graph = this.graph, crumbs = this.crumbs, self = this;
    graph.textContent = "";
    crumbs.textContent = "";
    if (!t) return;
    if (this.zoom >= 0 && t.incl[this.zoom] === undefined) this.zoom = -1;
    var top = this.zoom >= 0 ? [this.zoom] : t.roots;
    var total = 0;
    top.forEach(function (k) { total += t.incl[k]; });
    var path = [];
    for (var k = this.zoom; k >= 0; k = t.parent[k]) path.unshift(k);
    var all = el("button", { class: "crumb", "data-node": -1 }, "all");
    all.addEventListener("click", function () { self.zoomTo(-1); });
    crumbs.appendChild(all);
    path.forEach(function (k) {
      crumbs.appendChild(document.createTextNode(" \u203a "));
      var b = el("button", { class: "crumb", "data-node": k }, o.label(k));
      b.addEventListener("click", function () { self.zoomTo(k); });
      crumbs.appendChild(b);
    });
    if (total <= 0) { graph.appendChild(el("p", { class: "note" }, "No time recorded in this tree.")); graph.style.height = ""; return; }
    var depthMax = 0, searching = !!o.match, frag = document.createDocumentFragment();
    function place(k, left, depth) {
      var w = t.incl[k] / total * 100;
      if (w < 0.05) return;
      depthMax = Math.max(depthMax, depth);
      var d = el("div", { class: "node", "data-node": k, "data-name": o.label(k),
        style: "left:" + left + "%;width:" + w + "%;top:" + depth * 20 + "px", title: o.title(k, t) });
      d.appendChild(el("span", {}, o.label(k)));
      d.style.background = o.colour(k, t, depth);
      if (searching && o.match(k)) d.classList.add("match");
      if (o.decorate) o.decorate(k, d);
      frag.appendChild(d);
      var at = left;
      (t.kids[k] || []).forEach(function (c) { place(c, at, depth + 1); at += t.incl[c] / total * 100; });
    }
    var at = 0;
    top.forEach(function (k) { place(k, at, 0); at += t.incl[k] / total * 100; });
    graph.classList.toggle("searching", searching);
    graph.appendChild(frag);
    graph.style.height = (depthMax + 1) * 20 + "px";
  };

  // Colours: a warm hue per name; a scale from pale to red for growth; and
  // green (faster) to red (slower) for a change ratio.
  function nameColour(nameIndex, depth) { return "hsl(" + (20 + (nameIndex * 47) % 40) + ",85%," + (62 + (depth % 3) * 6) + "%)"; }
  function scaleColour(share) {
    var s = Math.max(0, Math.min(1, share));
    return "hsl(0," + (20 + 65 * s).toFixed(0) + "%," + (92 - 42 * s).toFixed(0) + "%)";
  }
  function changeColour(ratio) {
    if (ratio === null || !isFinite(ratio)) return "hsl(0,85%,50%)";
    var s = Math.max(-1, Math.min(1, Math.log2(ratio)));  // halved or doubled: full colour
    if (Math.abs(s) < 0.07) return "hsl(50,10%,82%)";  // within 5%: neutral
    return s > 0 ? "hsl(0,80%," + (86 - 36 * s).toFixed(0) + "%)" : "hsl(130,55%," + (86 + 36 * s).toFixed(0) + "%)";
  }

  return { el: el, svg: svg, ms: ms, num: num, short: short, errorBox: errorBox, section: section, table: table,
    ticks: ticks, plot: plot, tree: tree, Flame: Flame, nameColour: nameColour, scaleColour: scaleColour,
    changeColour: changeColour };
})();
