// The zym report page: everything it shows comes from the JSON embedded in
// the page, already aggregated by zym-report; nothing is fetched. The views
// follow one state: the search text, the frame range dragged on the chart,
// the selected frame and node name, and the flame graphs' colour mode.
(function () {
  "use strict";
  var Z = zym, el = Z.el, svg = Z.svg, ms = Z.ms;
  var app = document.getElementById("app");
  Z.errorBox(app);

  var data = JSON.parse(document.getElementById("zym-data").textContent);
  var names = data.nodes.name.slice(), rows = data.nodes.row.slice();  // row: [name, parent, self, inclusive, calls, heap KB]
  var st = data.stats, bars = data.chart, nBars = bars.ms.length, lua = !!data.lua;

  // The frame's time the tree does not account for, as a node of its own
  // under the first root, so a frame's parts add up to the frame.
  var rootNode = -1;
  for (var r0 = 0; r0 < rows.length && rootNode < 0; r0++) if (rows[r0][1] < 0) rootNode = r0;
  var GAP = rows.length;
  names.push("(not in tree)");
  rows.push([names.length - 1, rootNode, 0, 0, 0, 0]);
  var withGap = data.gap !== false && rootNode >= 0;
  function gapEntry(us) { return withGap && us > 0 ? [[GAP, Math.round(us), 0, 0]] : []; }

  function nameOf(k) { return names[rows[k][0]]; }
  function parentOf(k) { return rows[k][1]; }

  // Where one name sits at several places, its rows name the shortest end
  // of their path that tells them apart ("Game.Burn › For").
  var label = (function () {
    var byName = {}, out = [];
    rows.forEach(function (r, k) { var n = nameOf(k); (byName[n] = byName[n] || []).push(k); });
    function path(k) { var p = []; for (; k >= 0 && rows[k][1] >= 0; k = rows[k][1]) p.unshift(nameOf(k)); return p.length ? p : [nameOf(k)]; }
    Object.keys(byName).forEach(function (n) {
      var ks = byName[n];
      if (ks.length === 1) { out[ks[0]] = nameOf(ks[0]); return; }
      var paths = ks.map(path), longest = Math.max.apply(null, paths.map(function (p) { return p.length; }));
      for (var len = 1; len <= longest; len++) {
        var seen = {}, clash = false;
        var texts = paths.map(function (p) { var s = p.slice(Math.max(0, p.length - len)).join(" \u203a "); clash = clash || seen[s]; seen[s] = true; return s; });
        if (!clash || len === longest) { ks.forEach(function (k, i) { out[k] = texts[i]; }); return; }
      }
    });
    return out;
  })();

  var state = { search: "", range: null, frame: null, selected: null, colour: "time" };

  function matches(k) { return state.search !== "" && nameOf(k).toLowerCase().indexOf(state.search) >= 0; }
  function keeps(k) { return state.search === "" || matches(k); }

  // ---- Header and the controls every view follows.
  var head = el("header");
  head.appendChild(el("h1", {}, "zym report"));
  head.appendChild(el("p", { class: "path" }, data.title));
  head.appendChild(el("p", { id: "stats" }, st.frames + " frames; frame time median " + st.median.toFixed(1) +
    " ms, p95 " + st.p95.toFixed(1) + " ms, p99 " + st.p99.toFixed(1) + " ms, max " + st.max.toFixed(1) +
    " ms (frame " + st.maxFrame + ")" + (data.tree ? "; tree from " + data.tree : "; no call tree")));
  app.appendChild(head);
  var tools = el("div", { id: "tools" });
  var search = el("input", { id: "search", type: "search", placeholder: "search node names", autocomplete: "off" });
  var searchStatus = el("span", { id: "search-status", class: "note" });
  var colour = el("label", { id: "colour", class: "toggle" }), heapColour = el("input", { type: "checkbox", id: "heap-colour" });
  colour.appendChild(heapColour);
  colour.appendChild(document.createTextNode(" colour flame graphs by Lua heap growth"));
  colour.hidden = !lua;
  var rangeLabel = el("span", { id: "range-label" }, "all frames");
  var rangeClear = el("button", { id: "range-clear", type: "button" }, "all frames");
  rangeClear.hidden = true;
  [search, searchStatus, colour, rangeLabel, rangeClear].forEach(function (e) { tools.appendChild(e); });
  app.appendChild(tools);
  if (data.problemCount > 0) {
    var p = el("details", { id: "problems", class: "problems" });
    p.appendChild(el("summary", {}, data.problemCount + " problems in the capture: what could not be read is left out"));
    p.appendChild(el("pre", {}, data.problems.join("\n")));
    app.appendChild(p);
  }

  // ---- Frame-time chart: per bar (a run of frames on long captures) the
  // slowest frame, light, and the median, dark. A click selects the bar's
  // slowest frame; a drag selects a range of frames.
  var chartSec = Z.section(app, "chart", "Frame time (ms): click a frame, drag for a range");
  var chart = svg("svg", { class: "chart" });
  chartSec.appendChild(chart);
  if (bars.perBar > 1) chartSec.appendChild(el("p", { class: "note" }, "Each bar is " + bars.perBar +
    " frames: the light part reaches the slowest of them, the dark part their median."));
  var CL = 44, CR = 8, CT = 6, CB = 20, CH = 170;
  var maxMs = Math.max.apply(null, bars.ms.concat([1]));
  var chartW = 1000;
  function barAt(clientX) {
    var r = chart.getBoundingClientRect();
    var b = Math.floor((clientX - r.left - CL) / (r.width - CL - CR) * nBars);
    return Math.max(0, Math.min(nBars - 1, b));
  }
  function drawChart() {
    chartW = Math.max(300, chart.getBoundingClientRect().width || 1000);
    chart.setAttribute("viewBox", "0 0 " + chartW + " " + CH);
    chart.textContent = "";
    var plotW = chartW - CL - CR, plotH = CH - CT - CB, bw = plotW / Math.max(nBars, 1);
    var Y = function (v) { return CT + plotH - v / maxMs * plotH; };
    Z.ticks(0, maxMs, 4).forEach(function (v) {
      chart.appendChild(svg("line", { x1: CL, x2: chartW - CR, y1: Y(v), y2: Y(v), class: "grid" }));
      chart.appendChild(svg("text", { x: CL - 4, y: Y(v) + 4, class: "axis y-tick", "text-anchor": "end" }, Z.short(v)));
    });
    if (nBars) {
      Z.ticks(bars.from[0], bars.to[nBars - 1], 8).forEach(function (f) {
        if (f !== Math.round(f)) return;
        var b = 0;
        while (b + 1 < nBars && bars.from[b + 1] <= f) b++;
        chart.appendChild(svg("text", { x: CL + (b + 0.5) * bw, y: CH - 5, class: "axis x-tick", "text-anchor": "middle" }, String(f)));
      });
    }
    var frag = document.createDocumentFragment(), gapW = bw > 3 ? 1 : 0;
    for (var i = 0; i < nBars; i++) {
      if (bars.ms[i] === null) continue;  // no frame time known
      var x = CL + i * bw, w = Math.max(bw - gapW, 0.5);
      var hMax = Math.max(1, bars.ms[i] / maxMs * plotH), hMed = Math.max(1, bars.median[i] / maxMs * plotH);
      var top = svg("rect", { x: x, y: CT + plotH - hMax, width: w, height: hMax, class: "bar max", "data-bar": i, "data-frame": bars.frame[i] });
      top.appendChild(svg("title", {}, bars.span[i] > 1 ? "frames " + bars.from[i] + "-" + bars.to[i] + ": median " + bars.median[i] +
        " ms, slowest " + bars.ms[i] + " ms (frame " + bars.frame[i] + ")" : "frame " + bars.frame[i] + ": " + bars.ms[i] + " ms"));
      frag.appendChild(top);
      if (bars.span[i] > 1) frag.appendChild(svg("rect", { x: x, y: CT + plotH - hMed, width: w, height: hMed, class: "bar median", "data-bar": i }));
    }
    chart.appendChild(frag);
    if (state.range) {
      chart.appendChild(svg("rect", { id: "range-box", x: CL + state.range[0] * bw, y: CT, width: (state.range[1] - state.range[0] + 1) * bw,
        height: plotH, class: "range" }));
    }
    markFrame();
  }
  function markFrame() {
    var old = chart.querySelector(".selected");
    if (old) old.classList.remove("selected");
    if (state.frame === null) return;
    for (var i = 0; i < nBars; i++) {
      if (bars.from[i] <= state.frame && state.frame <= bars.to[i]) {
        var b = chart.querySelector('.bar.max[data-bar="' + i + '"]');
        if (b) b.classList.add("selected");
        return;
      }
    }
  }
  var dragFrom = null, dragX = 0;
  chart.addEventListener("mousedown", function (e) { if (nBars) { dragFrom = barAt(e.clientX); dragX = e.clientX; e.preventDefault(); } });
  window.addEventListener("mousemove", function (e) {
    if (dragFrom === null || Math.abs(e.clientX - dragX) < 4) return;
    var b = barAt(e.clientX), box = chart.querySelector("#range-box");
    var bw = (chartW - CL - CR) / nBars, lo = Math.min(dragFrom, b), hi = Math.max(dragFrom, b);
    if (!box) { box = svg("rect", { id: "range-box", class: "range", y: CT, height: CH - CT - CB }); chart.appendChild(box); }
    box.setAttribute("x", CL + lo * bw);
    box.setAttribute("width", (hi - lo + 1) * bw);
  });
  window.addEventListener("mouseup", function (e) {
    if (dragFrom === null) return;
    var from = dragFrom, b = barAt(e.clientX);
    dragFrom = null;
    if (Math.abs(e.clientX - dragX) < 4) location.hash = "frame=" + bars.frame[b];
    else setRange(Math.min(from, b), Math.max(from, b));
  });
  rangeClear.addEventListener("click", function () { setRange(null); });
  window.addEventListener("resize", drawChart);

  // ---- The frames shown: all, or the dragged range, as one summed tree.
  // Ranges snap to the groups of bars the page holds summed trees for.
  function rangeTree() {
    var gap = 0, frames = 0, b0 = 0, b1 = nBars - 1, entries;
    if (state.range && data.ranges) {
      var step = data.ranges.step;
      b0 = Math.floor(state.range[0] / step) * step;
      b1 = Math.min(nBars - 1, Math.floor(state.range[1] / step) * step + step - 1);
      entries = [];
      for (var g = b0 / step; g <= Math.floor(b1 / step); g++) entries = entries.concat(data.ranges.trees[g]);
    } else if (state.range) {
      // No summed trees in the page: the kept frames of the range.
      b0 = state.range[0]; b1 = state.range[1];
      entries = [];
      storedFrames.forEach(function (f) { if (f >= bars.from[b0] && f <= bars.to[b1]) entries = entries.concat(data.frames[String(f)]); });
    } else {
      entries = rows.slice(0, GAP).map(function (r, k) { return [k, r[2], r[4], r[5] || 0]; });
    }
    for (var b = b0; b <= b1; b++) { frames += bars.span[b]; gap += bars.gapUs ? bars.gapUs[b] : 0; }
    var t = Z.tree(entries.concat(gapEntry(gap)), parentOf);
    t.frames = frames;
    t.firstFrame = nBars ? bars.from[b0] : 0;
    t.lastFrame = nBars ? bars.to[b1] : 0;
    t.bars = [b0, b1];
    return t;
  }

  function heapMax(t) { var m = 0; Object.keys(t.heap).forEach(function (k) { m = Math.max(m, t.heap[k]); }); return m; }
  function flameOpts(onSelect) {
    return {
      label: nameOf,
      title: function (k, t) {
        return label[k] + ": " + ms(t.incl[k]) + " ms inclusive, " + ms(t.self[k]) + " ms self, " + t.calls[k] + " calls" +
          (lua ? ", Lua heap +" + t.heap[k] + " KB self, +" + t.heapIncl[k] + " KB inclusive" : "");
      },
      colour: function (k, t, depth) {
        if (k === GAP) return "#d0d4da";
        // Growth spans orders of magnitude: the scale is logarithmic.
        if (state.colour === "heap") { var m = heapMax(t); return Z.scaleColour(m ? Math.log1p(t.heap[k]) / Math.log1p(m) : 0); }
        return Z.nameColour(rows[k][0], depth);
      },
      match: null,
      onSelect: onSelect,
    };
  }
  function selectNode(k) { selectName(nameOf(k)); }

  // ---- The selected frame.
  var frameSec = Z.section(app, "frame", "Selected frame");
  var frameTitle = el("h3", { id: "frame-title" }, "Click a frame in the chart");
  var frameNote = el("p", { class: "note", id: "frame-note" });
  frameSec.appendChild(frameTitle);
  frameSec.appendChild(frameNote);
  var frameBox = el("div", { id: "frame-flame" });
  frameSec.appendChild(frameBox);
  var frameFlame = new Z.Flame(frameBox, flameOpts(selectNode));
  var frameNodes = el("div", { id: "frame-nodes" });
  frameSec.appendChild(frameNodes);
  var storedFrames = Object.keys(data.frames).map(Number).sort(function (a, b) { return a - b; });
  var frameTree = null;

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
    state.frame = f;
    var entries = data.frames[String(f)], fm = data.frameMs[String(f)], treeUs = 0;
    entries.forEach(function (e) { treeUs += e[1]; });
    var gap = fm >= 0 ? Math.max(0, fm * 1000 - treeUs) : 0;
    frameTitle.textContent = "Frame " + f + (fm >= 0 ? ": " + fm + " ms" : "") +
      (withGap && fm >= 0 ? " (in the tree " + ms(treeUs) + " ms, not in the tree " + ms(gap) + " ms)" : "");
    frameTitle.setAttribute("data-frame", f);
    frameTree = Z.tree(entries.concat(gapEntry(gap)), parentOf);
    frameTree.frames = 1;
    drawFrame();
    markFrame();
  }
  function drawFrame() {
    if (!frameTree) return;
    frameFlame.opts.match = state.search ? matches : null;
    frameFlame.show(frameTree);
    var t = frameTree, list = Object.keys(t.self).map(Number).filter(function (k) { return rows[k][1] >= 0 && keeps(k); });
    list.sort(function (a, b) { return t.self[b] - t.self[a]; });
    frameNodes.textContent = "";
    var head = ["node", "self ms", "inclusive ms", "calls"].concat(lua ? ["heap KB"] : []);
    frameNodes.appendChild(Z.table(head, list.slice(0, 40).map(function (k) {
      return [label[k], ms(t.self[k]), ms(t.incl[k]), t.calls[k]].concat(lua ? [t.heap[k]] : []);
    }), [false, true, true, true, true], function (i, tr) {
      tr.classList.add("pick");
      tr.addEventListener("click", function () { selectNode(list[i]); });
    }));
  }

  // ---- The frames shown, summed: flame graph, callers and callees, top nodes.
  var allSec = Z.section(app, "all-frames", "All frames");
  var allBox = el("div", { id: "all-flame" });
  allSec.appendChild(allBox);
  var allFlame = new Z.Flame(allBox, flameOpts(selectNode));
  var sandSec = Z.section(app, "sandwich", "Callers and callees");
  var sandTitle = el("h3", { id: "sandwich-title" }, "Click a node to see where it is called from and what it calls");
  var sandBody = el("div", { class: "sandwich" });
  sandSec.appendChild(sandTitle);
  sandSec.appendChild(sandBody);
  var topSec = Z.section(app, "top", "Top nodes" + (lua ? " (Lua call tree)" : ""));
  var topBox = el("div", { id: "top-nodes" });
  topSec.appendChild(topBox);
  var shown = null;

  // Per name over a tree: self, inclusive counted once where the name
  // recurses, calls and own heap growth.
  function byName(t) {
    var out = {};
    Object.keys(t.self).map(Number).forEach(function (k) {
      if (rows[k][1] < 0) return;
      var n = nameOf(k), o = out[n] = out[n] || { name: n, self: 0, incl: 0, calls: 0, heap: 0, heapIncl: 0 };
      o.self += t.self[k];
      o.calls += t.calls[k];
      o.heap += t.heap[k];
      var nested = false;
      for (var p = t.parent[k]; p >= 0 && !nested; p = t.parent[p]) nested = nameOf(p) === n;
      if (!nested) { o.incl += t.incl[k]; o.heapIncl += t.heapIncl[k]; }
    });
    return out;
  }

  function drawShown() {
    shown = rangeTree();
    var t = shown, perFrame = Math.max(1, t.frames);
    allSec.querySelector("h2").textContent = state.range ? "Frames " + t.firstFrame + " to " + t.lastFrame + " (" + t.frames + " frames)" : "All frames";
    allFlame.opts.match = state.search ? matches : null;
    allFlame.show(t);
    var list = [], all = byName(t);
    Object.keys(all).forEach(function (n) { list.push(all[n]); });
    list.sort(function (a, b) { return b.self - a.self; });
    var kept = list.filter(function (o) { return state.search === "" || o.name.toLowerCase().indexOf(state.search) >= 0; });
    topBox.textContent = "";
    var head = ["node", "self ms", "total ms", "self ms/frame", "total ms/frame", "calls/frame"].concat(lua ? ["heap KB", "heap KB total"] : []);
    topBox.appendChild(Z.table(head, kept.slice(0, 60).map(function (o) {
      return [o.name, ms(o.self), ms(o.incl), ms(o.self / perFrame), ms(o.incl / perFrame), Z.short(o.calls / perFrame)]
        .concat(lua ? [o.heap, o.heapIncl] : []);
    }), [false, true, true, true, true, true, true, true], function (i, tr) {
      tr.classList.add("pick");
      tr.setAttribute("data-name", kept[i].name);
      tr.addEventListener("click", function () { selectName(kept[i].name); });
    }));
    if (kept.length > 60) topBox.appendChild(el("p", { class: "note" }, (kept.length - 60) + " more names."));
    var matched = 0, matchedUs = 0;
    if (state.search) {
      kept.forEach(function (o) { matched++; matchedUs += o.incl; });
      searchStatus.textContent = (matched === 1 ? "1 name matches, " : matched + " names match, ") + ms(matchedUs) + " ms inclusive";
    } else {
      searchStatus.textContent = "";
    }
    rangeLabel.textContent = state.range ? "frames " + t.firstFrame + "-" + t.lastFrame + " (" + t.frames + ")" : "all frames";
    rangeClear.hidden = !state.range;
    drawSandwich();
    drawPlots();
  }

  // Every place the selected name is called from, with its time under each,
  // and what it calls, merged over the frames shown.
  function drawSandwich() {
    sandBody.textContent = "";
    if (state.selected === null || !shown) return;
    var t = shown, n = state.selected, callers = {}, callees = {}, self = 0, total = 0, calls = 0;
    Object.keys(t.self).map(Number).forEach(function (k) {
      if (nameOf(k) !== n) return;
      var p = t.parent[k], from = p >= 0 ? label[p] : "(root)";
      var nested = false;
      for (var q = p; q >= 0 && !nested; q = t.parent[q]) nested = nameOf(q) === n;
      var c = callers[from] = callers[from] || [0, 0, p];
      c[0] += t.incl[k];
      c[1] += t.calls[k];
      self += t.self[k];
      calls += t.calls[k];
      if (!nested) total += t.incl[k];
      (t.kids[k] || []).forEach(function (kid) {
        var m = nameOf(kid), d = callees[m] = callees[m] || [0, 0, kid];
        d[0] += t.incl[kid];
        d[1] += t.calls[kid];
      });
    });
    sandTitle.textContent = n + ": " + ms(total) + " ms total, " + ms(self) + " ms self, " + calls + " calls" +
      (state.range ? " in frames " + t.firstFrame + " to " + t.lastFrame : " in all frames");
    sandTitle.setAttribute("data-name", n);
    function side(id, title, map, extra) {
      var box = el("div", { id: id, class: "side" }), keys = Object.keys(map).sort(function (a, b) { return map[b][0] - map[a][0]; });
      box.appendChild(el("h4", {}, title));
      var body = keys.map(function (k) { return [k, ms(map[k][0]), map[k][1]]; });
      if (extra) body.push(extra);
      box.appendChild(Z.table(["node", "ms", "calls"], body, [false, true, true], function (i, tr) {
        if (i >= keys.length) return;
        tr.classList.add("pick");
        tr.setAttribute("data-name", nameOf(map[keys[i]][2] >= 0 ? map[keys[i]][2] : 0));
        if (map[keys[i]][2] >= 0) tr.addEventListener("click", function () { selectNode(map[keys[i]][2]); });
      }));
      sandBody.appendChild(box);
    }
    side("callers", "Called from (time of " + n + " under each)", callers);
    side("callees", "Calls (their inclusive time)", callees, ["(self)", ms(self), ""]);
  }
  function selectName(n) {
    state.selected = n;
    drawSandwich();
  }

  // ---- Plots of the heaps, FPS and custom values over the frames shown.
  var heaps = data.series.filter(function (s) { return !s.value; });
  var values = data.series.filter(function (s) { return s.value; });
  var heapSec = heaps.length ? Z.section(app, "heaps", "Heaps, working set and FPS") : null;
  var valueSec = values.length ? Z.section(app, "values", "Custom values") : null;
  function drawPlots() {
    [[heapSec, heaps], [valueSec, values]].forEach(function (pair) {
      if (!pair[0]) return;
      Array.prototype.slice.call(pair[0].querySelectorAll("figure")).forEach(function (f) { f.remove(); });
      pair[1].forEach(function (s) {
        var pts = state.range ? s.points.filter(function (p) { return p[0] >= shown.firstFrame && p[0] <= shown.lastFrame; }) : s.points;
        var caption = s.name + (s.unit ? " (" + s.unit + ")" : "") + ": min " + Z.short(s.min) + ", max " + Z.short(s.max) +
          ", mean " + Z.short(s.mean);
        if (state.range && pts.length) {
          var lo = Infinity, hi = -Infinity;
          pts.forEach(function (p) { lo = Math.min(lo, p[1]); hi = Math.max(hi, p[1]); });
          caption = s.name + (s.unit ? " (" + s.unit + ")" : "") + " in the range: min " + Z.short(lo) + ", max " + Z.short(hi);
        }
        var fig = Z.plot(caption, pts, state.range ? { x0: shown.firstFrame, x1: shown.lastFrame } : {});
        fig.setAttribute("data-series", s.name);
        pair[0].appendChild(fig);
      });
    });
  }

  function setRange(b0, b1) {
    state.range = b0 === null ? null : [b0, b1];
    if (state.range && data.ranges) {
      var step = data.ranges.step;
      state.range = [Math.floor(b0 / step) * step, Math.min(nBars - 1, Math.floor(b1 / step) * step + step - 1)];
    }
    drawChart();
    drawShown();
  }
  var searchTimer = 0;
  search.addEventListener("input", function () {
    clearTimeout(searchTimer);
    // One redraw per pause in typing, not per key, on large trees.
    searchTimer = setTimeout(function () {
      state.search = search.value.trim().toLowerCase();
      drawFrame();
      drawShown();
    }, rows.length > 3000 ? 150 : 0);
  });
  heapColour.addEventListener("change", function () {
    state.colour = heapColour.checked ? "heap" : "time";
    frameFlame.draw();
    allFlame.draw();
  });

  // ---- Lua snapshots and screenshots.
  var luaData = data.luaData;
  if (luaData.snapshots.length) {
    var ls = Z.section(app, "lua", "Lua snapshots");
    ls.appendChild(Z.table(["frame", "form", "tables", "functions", "threads", "userdata", "destroyed"],
      luaData.snapshots.map(function (s) {
        var k = s.kinds;
        return [s.frame, s.detailed ? "detailed" : "counts", k.table || 0, k["function"] || 0, k.thread || 0, k.userdata || 0,
          s.detailed ? s.destroyed : ""];
      }), [true, false, true, true, true, true, true]));
    if (luaData.diff) {
      var d = luaData.diff;
      ls.appendChild(el("h3", { id: "lua-diff" }, "Alive at frame " + d.to + " and not at frame " + d.from + ": " + d.added +
        " objects (" + d.gone + " gone)"));
      ls.appendChild(Z.table(["objects", "kinds", "held by"], d.groups.map(function (g) {
        return [g.objects, Object.keys(g.kinds).map(function (k) { return g.kinds[k] + " " + k; }).join(", "), g.path];
      }), [true, false, false]));
      d.destroyed.forEach(function (x) {
        ls.appendChild(el("p", { class: "note" }, x[1] + " destroyed engine objects still referenced, " + x[0]));
      });
    }
  }
  if (data.screenshots.length) {
    var ss = Z.section(app, "screenshots", "Screenshots");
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

  function fromHash() {
    var m = /(?:^#|&)frame=(-?\d+)/.exec(location.hash);
    if (m) selectFrame(parseInt(m[1], 10));
  }
  window.addEventListener("hashchange", fromHash);
  drawChart();
  drawShown();
  if (location.hash) fromHash();
  else if (storedFrames.length) selectFrame(st.maxFrame);
})();
