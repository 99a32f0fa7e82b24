// The zym live page: asks zym-report live for what arrived since its last
// question, twice a second, and keeps at most as many frames and points as
// the server does.
(function () {
  "use strict";
  var Z = zym, el = Z.el, svg = Z.svg, ms = Z.ms;
  var app = document.getElementById("app");
  Z.errorBox(app);
  var KEEP = 3600, SHOWN = 600, POINTS = 600;

  var head = el("header");
  head.appendChild(el("h1", {}, "zym live"));
  var where = el("p", { class: "path", id: "live-dir" }, "connecting...");
  var status = el("p", { id: "live-status", "data-frames": "0" }, "");
  head.appendChild(where);
  head.appendChild(status);
  app.appendChild(head);

  var chartSec = Z.section(app, "live-chart", "Frame time (ms), the last " + SHOWN + " frames: click a frame");
  var chart = svg("svg", { class: "chart" });
  chartSec.appendChild(chart);
  var frameSec = Z.section(app, "live-frame", "Selected frame");
  var frameTitle = el("h3", { id: "live-frame-title" }, "Click a frame in the chart");
  frameSec.appendChild(frameTitle);
  var frameBox = el("div", { id: "live-flame" });
  frameSec.appendChild(frameBox);
  var frameTable = el("div", { id: "live-frame-nodes" });
  frameSec.appendChild(frameTable);
  var topSec = Z.section(app, "live-top", "Top nodes of the last second");
  var topNote = el("p", { class: "note" });
  var topBox = el("div", { id: "live-top-nodes" });
  topSec.appendChild(topNote);
  topSec.appendChild(topBox);
  var heapSec = Z.section(app, "live-heaps", "Heaps, working set and FPS");
  var valueSec = Z.section(app, "live-values", "Custom values");

  var session = 0, seq = 0, frames = [], byFrame = {}, series = {}, frameRows = null, lua = false;
  var flame = new Z.Flame(frameBox, {
    label: function (k) { return frameRows[k][0]; },
    title: function (k, t) {
      return frameRows[k][0] + ": " + ms(t.incl[k]) + " ms inclusive, " + ms(t.self[k]) + " ms self, " + t.calls[k] + " calls";
    },
    colour: function (k, t, depth) {
      var h = 0, n = frameRows[k][0];
      for (var i = 0; i < n.length; i++) h = (h * 31 + n.charCodeAt(i)) | 0;
      return Z.nameColour(Math.abs(h), depth);
    },
    match: null,
  });

  function reset() { frames = []; byFrame = {}; series = {}; seq = 0; }
  function merge(state) {
    if (state.session !== session) { reset(); session = state.session; }
    seq = state.seq;
    lua = state.lua;
    state.frames.forEach(function (f) {
      var at = byFrame[f[0]];
      if (at) { at.ms = f[1]; at.treeUs = f[2]; return; }
      var rec = { frame: f[0], ms: f[1], treeUs: f[2] };
      byFrame[f[0]] = rec;
      frames.push(rec);
    });
    frames.sort(function (a, b) { return a.frame - b.frame; });
    while (frames.length > KEEP) delete byFrame[frames.shift().frame];
    Object.keys(state.series).forEach(function (name) {
      var s = series[name] = series[name] || { unit: state.series[name].unit, points: [] };
      s.points = s.points.concat(state.series[name].points);
      if (s.points.length > POINTS) s.points = s.points.slice(s.points.length - POINTS);
    });
    where.textContent = state.dir + (state.tree ? " (" + state.tree + ")" : ": no call tree yet");
    status.textContent = state.framesSeen + " frames read, session " + state.session;
    status.setAttribute("data-frames", state.framesSeen);
    status.setAttribute("data-session", state.session);
    draw(state);
  }

  var selected = null;
  function draw(state) {
    var W = Math.max(300, chart.getBoundingClientRect().width || 1000), H = 170, L = 44, B = 20, T = 6;
    chart.setAttribute("viewBox", "0 0 " + W + " " + H);
    chart.textContent = "";
    var shown = frames.slice(Math.max(0, frames.length - SHOWN)), max = 1;
    var value = function (f) { return f.ms !== null ? f.ms : f.treeUs / 1000; };
    shown.forEach(function (f) { max = Math.max(max, value(f)); });
    var plotH = H - T - B, bw = (W - L - 4) / SHOWN;
    Z.ticks(0, max, 4).forEach(function (v) {
      var y = T + plotH - v / max * plotH;
      chart.appendChild(svg("line", { x1: L, x2: W - 4, y1: y, y2: y, class: "grid" }));
      chart.appendChild(svg("text", { x: L - 4, y: y + 4, class: "axis y-tick", "text-anchor": "end" }, Z.short(v)));
    });
    var frag = document.createDocumentFragment();
    shown.forEach(function (f, i) {
      var h = Math.max(1, value(f) / max * plotH);
      var r = svg("rect", { x: L + i * bw, y: T + plotH - h, width: Math.max(bw - 0.5, 0.5), height: h,
        class: "bar max" + (f.frame === selected ? " selected" : "") + (f.ms === null ? " tree-only" : ""), "data-frame": f.frame });
      r.appendChild(svg("title", {}, "frame " + f.frame + ": " + (f.ms !== null ? f.ms + " ms" : ms(f.treeUs) + " ms in the tree")));
      frag.appendChild(r);
      if (i % 100 === 0) frag.appendChild(svg("text", { x: L + i * bw, y: H - 5, class: "axis x-tick" }, String(f.frame)));
    });
    chart.appendChild(frag);

    topNote.textContent = state.topFrames + " frames, " + state.topMs.toFixed(0) + " ms";
    topBox.textContent = "";
    topBox.appendChild(Z.table(["node", "self ms/frame", "calls/frame"].concat(lua ? ["heap KB/frame"] : []),
      state.top.map(function (t) { return [t[0], t[1].toFixed(3), Z.short(t[2])].concat(lua ? [Z.short(t[3])] : []); }),
      [false, true, true, true]));

    [[heapSec, false], [valueSec, true]].forEach(function (pair) {
      Array.prototype.slice.call(pair[0].querySelectorAll("figure")).forEach(function (f) { f.remove(); });
      Object.keys(series).sort().forEach(function (name) {
        if ((name.indexOf("/") >= 0) !== pair[1]) return;
        var s = series[name], last = s.points.length ? s.points[s.points.length - 1][1] : 0;
        var fig = Z.plot(name + (s.unit ? " (" + s.unit + ")" : "") + ": now " + Z.short(last), s.points);
        fig.setAttribute("data-series", name);
        pair[0].appendChild(fig);
      });
    });
  }

  chart.addEventListener("click", function (e) {
    var f = e.target.getAttribute && e.target.getAttribute("data-frame");
    if (f === null || f === undefined) return;
    selected = Number(f);
    fetch("api/frame?n=" + f).then(function (r) { return r.ok ? r.json() : null; }).then(function (t) {
      if (!t) { frameTitle.textContent = "Frame " + f + " is no longer kept"; return; }
      frameRows = t.rows.slice();
      var sum = 0, root = -1;
      t.rows.forEach(function (r, k) { sum += r[2]; if (root < 0 && r[1] < 0) root = k; });
      // The frame's time the tree does not account for, as a node beside the root's children.
      var gap = t.ms !== null ? Math.max(0, t.ms * 1000 - sum) : 0;
      if (gap > 0 && root >= 0) frameRows.push(["(not in tree)", root, Math.round(gap), 0, 0]);
      frameTitle.textContent = "Frame " + t.frame + (t.ms !== null ? ": " + t.ms + " ms (in the tree " + ms(sum) +
        " ms, not in the tree " + ms(gap) + " ms)" : " (" + ms(sum) + " ms in the tree)");
      frameTitle.setAttribute("data-frame", t.frame);
      flame.show(Z.tree(frameRows.map(function (r, k) { return [k, r[2], r[3], r[4]]; }), function (k) { return frameRows[k][1]; }));
      frameTable.textContent = "";
      var order = t.rows.map(function (r, k) { return k; }).filter(function (k) { return t.rows[k][1] >= 0; })
        .sort(function (a, b) { return t.rows[b][2] - t.rows[a][2]; }).slice(0, 20);
      frameTable.appendChild(Z.table(["node", "self ms", "calls"], order.map(function (k) {
        return [t.rows[k][0], ms(t.rows[k][2]), t.rows[k][3]];
      }), [false, true, true]));
    });
  });

  function ask() {
    fetch("api/state?session=" + session + "&seq=" + seq).then(function (r) { return r.json(); }).then(function (state) {
      merge(state);
      setTimeout(ask, 500);
    }).catch(function () {
      status.textContent = "not connected: is zym-report live still running?";
      setTimeout(ask, 2000);
    });
  }
  ask();
})();
