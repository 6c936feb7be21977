/*
 * Holds the usage dashboard as two text constants: an HTML page and the script that page loads
 * from /dashboard/dashboard.js. The page is a fixed frame with placeholders; the script fetches
 * /dashboard/data and fills the frame in by element id. The ids are thus the contract between the
 * two: with one renamed on one side only, byId returns null and the drawing step that uses it
 * throws. The field names the script reads tie it in the same way to whatever JSON is served at
 * that path.
 */
#include "server/dashboard_assets.hpp"

namespace keelgard::server {

// Ends at the first )page" sequence, which the markup must therefore not contain; quotes and
// backslashes need no escaping. Several values here are repeated in the script and have to change
// together: the chart's 600 by 180 viewBox is the grid the bars are computed in, the --local and
// --remote colours are the bars' fill colours, and the eight columns of the last table are the
// colSpan of its "none" row. With preserveAspectRatio off, the chart stretches to the section's
// width. The empty data: icon saves the browser a favicon request.
const std::string_view kDashboardPage = R"page(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>keelgard usage</title>
<link rel="icon" href="data:,">
<style>
  :root { --local: #2e8b57; --remote: #4169e1; --ink: #1d2330; --muted: #6b7280; --line: #e5e7eb; }
  * { box-sizing: border-box; }
  body { margin: 0; font: 14px/1.4 system-ui, sans-serif; color: var(--ink); background: #f7f7f9; }
  header { display: flex; align-items: baseline; gap: 16px; padding: 16px 24px; background: #fff;
           border-bottom: 1px solid var(--line); }
  h1 { font-size: 18px; margin: 0; }
  h2 { font-size: 14px; margin: 0 0 8px; color: var(--muted); font-weight: 600; }
  #status, #ledger-state, #chart-scale { color: var(--muted); font-weight: normal; }
  nav button { font: inherit; padding: 4px 12px; border: 1px solid var(--line); background: #fff; cursor: pointer; }
  nav button[aria-pressed="true"] { background: var(--ink); color: #fff; }
  main { padding: 16px 24px; display: grid; gap: 16px; grid-template-columns: repeat(auto-fit, minmax(360px, 1fr)); }
  section { background: #fff; border: 1px solid var(--line); border-radius: 6px; padding: 12px 16px; }
  .figures { display: grid; grid-template-columns: repeat(5, 1fr); gap: 8px; grid-column: 1 / -1; }
  .figure .value { font-size: 22px; font-weight: 600; }
  .figure .name { color: var(--muted); }
  .wide { grid-column: 1 / -1; }
  table { width: 100%; border-collapse: collapse; }
  th, td { text-align: left; padding: 3px 6px; border-bottom: 1px solid var(--line); white-space: nowrap;
           overflow: hidden; text-overflow: ellipsis; max-width: 320px; }
  td.n, th.n { text-align: right; }
  .legend span { display: inline-block; width: 10px; height: 10px; margin: 0 4px 0 12px; }
  svg { width: 100%; height: 180px; display: block; }
</style>
</head>
<body>
<header>
  <h1>keelgard usage</h1>
  <nav id="windows" aria-label="Period"></nav>
  <span id="ledger-state"></span>
  <span id="status">loading</span>
</header>
<main>
  <section class="figures">
    <div class="figure"><div class="value" id="requests">-</div><div class="name">requests</div></div>
    <div class="figure"><div class="value" id="local-share">-</div><div class="name">kept local</div></div>
    <div class="figure"><div class="value" id="local-tokens">-</div><div class="name">tokens kept local</div></div>
    <div class="figure"><div class="value" id="remote-cost">-</div><div class="name">remote cost</div></div>
    <div class="figure"><div class="value" id="saved">-</div><div class="name">saved by local</div></div>
  </section>
  <section class="wide">
    <h2>Requests per minute <span class="legend"><span style="background:var(--local)"></span>local
      <span style="background:var(--remote)"></span>remote</span> <span id="chart-scale"></span></h2>
    <svg id="chart" viewBox="0 0 600 180" preserveAspectRatio="none" role="img" aria-label="Requests per minute"></svg>
  </section>
  <section><h2>Fallbacks by reason</h2>
    <table><thead><tr><th>reason</th><th class="n">count</th></tr></thead><tbody id="fallbacks"></tbody></table>
  </section>
  <section><h2>Time to first token by route</h2>
    <table><thead><tr><th>route</th><th class="n">requests</th><th class="n">p50</th><th class="n">p95</th></tr></thead>
      <tbody id="ttft"></tbody></table>
  </section>
  <section><h2>Top models</h2>
    <table><thead><tr><th>model</th><th class="n">requests</th><th class="n">local</th></tr></thead>
      <tbody id="models"></tbody></table>
  </section>
  <section class="wide"><h2>Last 50 requests</h2>
    <table><thead><tr><th>time (UTC)</th><th>dialect</th><th>route</th><th>model</th><th class="n">status</th>
      <th class="n">tokens in</th><th class="n">tokens out</th><th class="n">duration</th></tr></thead>
      <tbody id="recent"></tbody></table>
  </section>
</main>
<script src="/dashboard/dashboard.js"></script>
</body>
</html>
)page";

// Calls refresh at once and then every 3000 ms; a tab click only redraws the data already held,
// and a failed fetch leaves the old figures standing. An unknown window falls back to the first,
// so the list must not be empty. Bars are stacked upwards from y = 170: with 60 buckets and a top
// of 20 per minute, each slot is 600 / 60 = 10 wide, a local rate of 15 is 15 / 20 * 160 = 120
// high from y = 50, and a remote rate of 5 adds 40 from y = 10. The top is at least 1, so an idle
// period divides by no zero.
const std::string_view kDashboardScript = R"script('use strict';
// Polls the figures every few seconds and draws them; every text from the
// service goes in as text, never as markup.
const REFRESH_MS = 3000;
const view = { data: null, window: null };
const byId = (id) => document.getElementById(id);

const integer = (n) => n.toLocaleString('en-US');
const percent = (share) => (100 * share).toFixed(1) + '%';
const usd = (v) => (v === null ? 'n/a' : '$' + (v !== 0 && Math.abs(v) < 0.01 ? v.toFixed(6) : v.toFixed(2)));
const millis = (v) => (v === null ? '-' : integer(v) + ' ms');
const count = (v) => (v === null ? '-' : integer(v));

function setFigure(id, raw, text) {
  const element = byId(id);
  element.textContent = text;
  element.dataset.value = raw === null ? '' : String(raw);
}

function fillTable(id, rows, columns) {
  const body = byId(id);
  body.replaceChildren();
  for (const row of rows) {
    const tr = document.createElement('tr');
    for (const [value, numeric] of columns(row)) {
      const td = document.createElement('td');
      td.textContent = value;
      if (numeric) td.className = 'n';
      tr.appendChild(td);
    }
    body.appendChild(tr);
  }
  if (rows.length === 0) {
    const tr = document.createElement('tr');
    const td = document.createElement('td');
    td.textContent = 'none';
    td.colSpan = 8;
    tr.appendChild(td);
    body.appendChild(tr);
  }
}

function svg(name, attributes) {
  const element = document.createElementNS('http://www.w3.org/2000/svg', name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, String(value));
  return element;
}

function drawChart(perMinute) {
  const chart = byId('chart');
  chart.replaceChildren();
  if (!perMinute) {
    byId('chart-scale').textContent = '(no time series without the ledger)';
    return;
  }
  const n = perMinute.local.length;
  const rates = perMinute.local.map((local, i) => [local / perMinute.bucket_minutes,
                                                   perMinute.remote[i] / perMinute.bucket_minutes]);
  const top = Math.max(1, ...rates.map(([l, r]) => l + r));
  const width = 600 / n;
  rates.forEach(([local, remote], i) => {
    const localHeight = (local / top) * 160;
    const remoteHeight = (remote / top) * 160;
    chart.appendChild(svg('rect', { x: i * width, y: 170 - localHeight, width: Math.max(width - 1, 0.5),
                                    height: localHeight, fill: '#2e8b57' }));
    chart.appendChild(svg('rect', { x: i * width, y: 170 - localHeight - remoteHeight,
                                    width: Math.max(width - 1, 0.5), height: remoteHeight, fill: '#4169e1' }));
  });
  byId('chart-scale').textContent = '(highest bar ' + top.toFixed(top < 10 ? 1 : 0) + ' / min)';
}

function drawTabs(windows) {
  const nav = byId('windows');
  if (nav.childElementCount === windows.length) return;
  nav.replaceChildren();
  for (const w of windows) {
    const button = document.createElement('button');
    button.textContent = w.label;
    button.dataset.window = w.name;
    button.addEventListener('click', () => { view.window = w.name; render(); });
    nav.appendChild(button);
  }
}

function render() {
  const data = view.data;
  if (!data) return;
  drawTabs(data.windows);
  const w = data.windows.find((x) => x.name === view.window) || data.windows[0];
  view.window = w.name;
  for (const button of byId('windows').children)
    button.setAttribute('aria-pressed', String(button.dataset.window === w.name));
  byId('ledger-state').textContent = data.source === 'ledger' ? 'from the usage ledger'
                                                              : 'since start (usage ledger ' + data.ledger + ')';
  setFigure('requests', w.requests, integer(w.requests));
  setFigure('local-share', w.local_share, percent(w.local_share));
  setFigure('local-tokens', w.local_tokens, integer(w.local_tokens));
  setFigure('remote-cost', w.remote_cost_usd, usd(w.remote_cost_usd));
  setFigure('saved', w.saved_usd, usd(w.saved_usd));
  drawChart(w.per_minute);
  fillTable('fallbacks', Object.entries(w.fallbacks), ([reason, n]) => [[reason, false], [integer(n), true]]);
  fillTable('ttft', w.ttft_by_route, (r) => [[r.route, false], [integer(r.requests), true], [millis(r.p50_ms), true],
                                             [millis(r.p95_ms), true]]);
  fillTable('models', w.top_models, (m) => [[m.model, false], [integer(m.requests), true],
                                            [integer(m.local_requests), true]]);
  fillTable('recent', data.recent, (r) => [[new Date(r.time_ms).toISOString().slice(0, 19).replace('T', ' '), false],
                                           [r.dialect, false], [r.route, false], [r.model, false],
                                           [String(r.status), true], [count(r.input_tokens), true],
                                           [count(r.output_tokens), true], [millis(r.duration_ms), true]]);
}

async function refresh() {
  try {
    const answer = await fetch('/dashboard/data', { cache: 'no-store' });
    if (!answer.ok) {
      byId('status').textContent = 'figures unavailable (' + answer.status + ')';
      return;
    }
    view.data = await answer.json();
    render();
    byId('status').textContent = 'updated ' + new Date(view.data.generated_ms).toISOString().slice(11, 19) + ' UTC';
    byId('status').dataset.generated = String(view.data.generated_ms);
  } catch (failure) {
    byId('status').textContent = 'keelgard unreachable';
  }
}

refresh();
setInterval(refresh, REFRESH_MS);
)script";

}  // namespace keelgard::server
