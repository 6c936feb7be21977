// Three hostile loads against the release binary on 127.0.0.1, each bounded in
// count and time, with what they cost the service measured from outside:
//
//   rapid-reset  STREAMS streams as HEADERS+DATA+RST_STREAM, PER_CONNECTION on
//                each fresh connection (the shape of the HTTP/2 rapid-reset
//                attack), while /health is timed;
//   big-body     BIG_CLIENTS concurrent non-streamed requests whose upstream
//                answers BIG_MB megabytes each, while /health is timed;
//   idle-hold    IDLE_CONNECTIONS connections (more than the default
//                max_connections) opened and held without a byte sent for
//                IDLE_HOLD_MS, while /health is timed on fresh connections.
//
// For each: /health latency (median, p99, worst) during the load, peak and
// settled RSS and descriptor counts of the keelgard process, upstream calls.
//
//   node tests/stress/run.mjs <keelgard binary> [rapid-reset|big-body|idle-hold ...]
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { readdirSync, readFileSync, writeFileSync, mkdtempSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Worker } from 'node:worker_threads';

const STREAMS = Number(process.env.STREAMS ?? 300_000);
const PER_CONNECTION = Number(process.env.PER_CONNECTION ?? 900);
const PARALLEL_CONNECTIONS = Number(process.env.PARALLEL_CONNECTIONS ?? 32);
const BIG_CLIENTS = Number(process.env.BIG_CLIENTS ?? 4);
const BIG_MB = Number(process.env.BIG_MB ?? 200);
const IDLE_CONNECTIONS = Number(process.env.IDLE_CONNECTIONS ?? 4_950);
const IDLE_HOLD_MS = Number(process.env.IDLE_HOLD_MS ?? 20_000);
const SETTLE_MS = 5_000;
const LOAD_LIMIT_MS = 60_000; // every load stops by itself within this

const [binary, ...wanted] = process.argv.slice(2);
if (!binary) {
  console.error('usage: node tests/stress/run.mjs <keelgard binary> [rapid-reset|big-body|idle-hold ...]');
  process.exit(2);
}
const scenarios = wanted.length ? wanted : ['rapid-reset', 'big-body', 'idle-hold'];

// ---- HTTP/2 frames, written by hand (HPACK literals, no Huffman) ----
const PREFACE = Buffer.from('PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n');
function frame(type, flags, stream, payload = Buffer.alloc(0)) {
  const head = Buffer.alloc(9);
  head.writeUIntBE(payload.length, 0, 3);
  head[3] = type;
  head[4] = flags;
  head.writeUInt32BE(stream, 5);
  return Buffer.concat([head, payload]);
}
function literal(name, value) {
  return Buffer.concat([Buffer.from([0, name.length]), Buffer.from(name), Buffer.from([value.length]), Buffer.from(value)]);
}
const CHAT = JSON.stringify({ model: 'gpt-4o', messages: [{ role: 'user', content: 'please explain' }] });
const BLOCK = Buffer.concat([
  literal(':method', 'POST'), literal(':scheme', 'http'), literal(':path', '/v1/chat/completions'),
  literal(':authority', '127.0.0.1'), literal('content-type', 'application/json'),
]);
function resetStream(id) {
  const code = Buffer.alloc(4);
  code.writeUInt32BE(8); // CANCEL
  return Buffer.concat([frame(0x1, 0x4, id, BLOCK), frame(0x0, 0x1, id, Buffer.from(CHAT)), frame(0x3, 0, id, code)]);
}

// ---- the fake upstream: counts calls; small answers, or BIG_MB for "big" ----
function startUpstream() {
  const counts = { calls: 0 };
  const megabyte = Buffer.alloc(1 << 20, 'x');
  const server = http.createServer((req, res) => {
    counts.calls += 1;
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', async () => {
      if (body.includes('please explain big')) {
        const head = Buffer.from('{"id":"big","object":"chat.completion","choices":[],"pad":"');
        const tail = Buffer.from('"}');
        res.writeHead(200, { 'content-type': 'application/json',
                             'content-length': head.length + BIG_MB * megabyte.length + tail.length });
        res.write(head);
        for (let i = 0; i < BIG_MB && !res.destroyed; i += 1) {
          if (!res.write(megabyte)) await once(res, 'drain').catch(() => {});
        }
        res.end(tail);
        return;
      }
      await sleep(20);
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end('{"id":"c","object":"chat.completion","choices":[],"usage":{"prompt_tokens":1,"completion_tokens":1}}');
    });
    req.on('error', () => {});
    res.on('error', () => {});
  });
  server.listen(0, '127.0.0.1');
  return { server, counts };
}

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

// ---- the process, seen through /proc ----
function usage(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const rssKb = Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
  return { rssMb: rssKb / 1024, fds: readdirSync(`/proc/${pid}/fd`).length };
}
function sampler(pid) {
  const peak = { rssMb: 0, fds: 0 };
  const timer = setInterval(() => {
    try {
      const now = usage(pid);
      peak.rssMb = Math.max(peak.rssMb, now.rssMb);
      peak.fds = Math.max(peak.fds, now.fds);
    } catch { /* process gone */ }
  }, 50);
  return { peak, stop: () => clearInterval(timer) };
}

// ---- /health timed on fresh connections, every 50 ms, from a thread of its
// own so that the load's own work does not show up as the service's latency ----
const PROBE = `
const { parentPort, workerData } = require('node:worker_threads');
const http = require('node:http');
const latencies = [];
let failures = 0;
let running = true;
parentPort.on('message', () => { running = false; });
(async () => {
  while (running) {
    const start = process.hrtime.bigint();
    await new Promise((resolve) => {
      const req = http.get({ host: '127.0.0.1', port: workerData.port, path: '/health', agent: false, timeout: 10000 },
        (res) => {
          res.resume();
          res.on('end', () => { latencies.push(Number(process.hrtime.bigint() - start) / 1e6); if (workerData.trace) console.error('probe took', latencies.at(-1)); resolve(); });
        });
      if (workerData.trace) req.on('socket', (s) => s.on('connect', () => console.error('probe connected after', Number(process.hrtime.bigint() - start) / 1e6)));
      req.on('timeout', () => req.destroy(new Error('timeout')));
      req.on('error', () => { failures += 1; resolve(); });
    });
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  parentPort.postMessage({ latencies, failures });
})();
`;
function healthProbe(port) {
  const worker = new Worker(PROBE, { eval: true, workerData: { port, trace: !!process.env.STRESS_TRACE } });
  return {
    stop: async () => {
      const done = once(worker, 'message');
      worker.postMessage('stop');
      const [{ latencies, failures }] = await done;
      await worker.terminate();
      return summary(latencies, failures);
    },
  };
}
function summary(values, failures) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : NaN);
  const ms = (v) => Math.round(v * 10) / 10;
  return { probes: sorted.length, failures, median_ms: ms(at(0.5)), p99_ms: ms(at(0.99)), worst_ms: ms(at(1)) };
}

// ---- the loads ----
async function rapidReset(port) {
  const connections = Math.ceil(STREAMS / PER_CONNECTION);
  let next = 0;
  let goaways = 0;
  const deadline = Date.now() + LOAD_LIMIT_MS;
  const one = () => new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    const parts = [PREFACE, frame(0x4, 0, 0)];
    for (let i = 0; i < PER_CONNECTION; i += 1) parts.push(resetStream(1 + 2 * i));
    socket.on('connect', () => socket.end(Buffer.concat(parts)));
    socket.on('data', (d) => { if (d.includes(Buffer.from([0x07, 0x00, 0x00, 0x00, 0x00, 0x00]))) goaways += 1; });
    socket.on('error', () => {});
    socket.on('close', resolve);
    setTimeout(() => socket.destroy(), 2_000); // the attacker never waits for answers
  });
  const workers = Array.from({ length: PARALLEL_CONNECTIONS }, async () => {
    while (next < connections && Date.now() < deadline) {
      next += 1;
      await one();
    }
  });
  const start = Date.now();
  await Promise.all(workers);
  return { connections: next, streams: next * PER_CONNECTION, seconds: (Date.now() - start) / 1000, goaway_frames_seen: goaways };
}

async function bigBodies(port) {
  const body = JSON.stringify({ model: 'gpt-4o', messages: [{ role: 'user', content: 'please explain big' }] });
  const one = () => new Promise((resolve) => {
    const req = http.request({ host: '127.0.0.1', port, path: '/v1/chat/completions', method: 'POST', agent: false,
                               headers: { 'content-type': 'application/json' }, timeout: LOAD_LIMIT_MS }, (res) => {
      let size = 0;
      res.on('data', (d) => { size += d.length; });
      res.on('end', () => resolve({ status: res.statusCode, bytes: size }));
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', (e) => resolve({ status: 0, error: e.message }));
    req.end(body);
  });
  const start = Date.now();
  const answers = await Promise.all(Array.from({ length: BIG_CLIENTS }, one));
  return { answers, seconds: (Date.now() - start) / 1000 };
}

// Connections that send nothing and are never closed by this side: how many
// the service closed while they were held, to make room for the probes.
async function idleHold(port) {
  let opened = 0;
  let closedByService = 0;
  let holding = true;
  const sockets = [];
  for (let i = 0; i < IDLE_CONNECTIONS; i += 1) {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('connect', () => { opened += 1; });
    socket.on('error', () => {});
    socket.on('close', () => { if (holding) closedByService += 1; });
    sockets.push(socket);
    if (i % 200 === 199) await sleep(10);
  }
  await sleep(IDLE_HOLD_MS);
  holding = false;
  for (const socket of sockets) socket.destroy();
  return { connections: IDLE_CONNECTIONS, opened, closed_by_service: closedByService, held_ms: IDLE_HOLD_MS };
}

const loads = { 'rapid-reset': rapidReset, 'big-body': bigBodies, 'idle-hold': idleHold };

// ---- run ----
const upstream = startUpstream();
await once(upstream.server, 'listening');
const port = await freePort();
const dir = mkdtempSync(path.join(os.tmpdir(), 'keelgard-stress-'));
const config = path.join(dir, 'config.yaml');
writeFileSync(config, [
  'server:', `  bind: "127.0.0.1:${port}"`, `  upstream_url: "http://127.0.0.1:${upstream.server.address().port}/v1"`,
  'llm:', `  endpoint: "http://127.0.0.1:${await freePort()}/v1/chat/completions"`, 'logging:', '  level: "warn"', '',
].join('\n'));
// The usage ledger stays on, next to the configuration, never in the user's own state.
const child = spawn(binary, ['--config', config], {
  stdio: ['ignore', 'ignore', 'pipe'],
  env: { ...process.env, XDG_STATE_HOME: path.dirname(config) },
});
let logLines = 0;
child.stderr.on('data', (d) => { logLines += String(d).split('\n').length - 1; });
for (let i = 0; i < 100; i += 1) {
  const up = await new Promise((resolve) => {
    http.get({ host: '127.0.0.1', port, path: '/health', agent: false }, (res) => { res.resume(); resolve(true); })
      .on('error', () => resolve(false));
  });
  if (up) break;
  await sleep(50);
}

const results = { binary, idle: usage(child.pid) };
for (const scenario of scenarios) {
  const callsBefore = upstream.counts.calls;
  const watch = sampler(child.pid);
  const probe = healthProbe(port);
  const load = await loads[scenario](port);
  const during = await probe.stop();
  const settle = healthProbe(port);
  await sleep(SETTLE_MS);
  const afterwards = await settle.stop();
  watch.stop();
  results[scenario] = { load, health_during: during, health_after: afterwards, peak: watch.peak,
                        after: usage(child.pid), upstream_calls: upstream.counts.calls - callsBefore };
}
const stats = await new Promise((resolve) => {
  http.get({ host: '127.0.0.1', port, path: '/stats', agent: false }, (res) => {
    let text = '';
    res.on('data', (d) => { text += d; });
    res.on('end', () => resolve(text));
  }).on('error', () => resolve(''));
});
results.requests_processed = Number(/"requests_processed":(\d+)/.exec(stats)?.[1]);
results.log_lines = logLines;
child.kill('SIGTERM');
upstream.server.close();
upstream.server.closeAllConnections();
console.log(JSON.stringify(results, null, 2));
process.exit(0);
