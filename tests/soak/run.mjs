// A bounded soak of the keelgard binary on loopback:
//   node tests/soak/run.mjs path/to/keelgard        (make soak)
// Fake upstreams that misbehave now and then, a warm-up, SOAK_SECONDS of
// mixed traffic from SOAK_CLIENTS clients while the configuration is
// reloaded (SIGHUP) every 5 s, then checks: each reload took effect, keelgard is alive,
// every client saw what its request's plan says, /stats adds up to what was
// sent and answered, and memory and descriptors are back where they were
// after the warm-up. Exits 1 on any failed check; leaves nothing running.
//
// Settings (environment): SOAK_SECONDS (120), SOAK_CLIENTS (200),
// SOAK_SLOW_CLIENTS (4), SOAK_WARMUP_SECONDS (30: long enough for the rare
// large answers to have met every worker, so the memory figure after it is
// the service's working size, not a cold start), SOAK_SETTLE_SECONDS (35,
// longer than the 30 s an idle pooled upstream connection may live),
// SOAK_LOG_LEVEL (warn; keelgard's log is kept when the soak fails).
import { fork } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

import { Keelgard, unusedPort } from './keelgard.mjs';
import { Ledger } from './ledger.mjs';
import { randomSource, seedOf } from './random.mjs';
import { checkStats } from './stats_check.mjs';
import { runTraffic, wakePools } from './traffic.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const setting = (name, fallback) => Number(process.env[name] ?? fallback);
const settings = {
  seconds: setting('SOAK_SECONDS', 120),
  clients: setting('SOAK_CLIENTS', 200),
  slowClients: setting('SOAK_SLOW_CLIENTS', 4),
  warmupSeconds: setting('SOAK_WARMUP_SECONDS', 30),
  settleSeconds: setting('SOAK_SETTLE_SECONDS', 35),
  logLevel: process.env.SOAK_LOG_LEVEL ?? 'warn',
  // Short, so that upstreams that hang are given up within the soak.
  upstreamTimeoutSecs: 3,
};
const RSS_GROWTH_ALLOWED = 0.1;
// The configuration is read again this often during the soak, each time
// with a change that /stats shows, while the traffic goes on.
const RELOAD_SECONDS = 5;

function log(text) {
  process.stdout.write(`${text}\n`);
}

async function startFakes() {
  const child = fork(path.join(here, 'fake_upstreams.mjs'), [], { stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
  const waiting = new Map(); // request id -> resolve, for clients that leave once an upstream has their request
  const tallies = [];
  child.on('message', (message) => {
    if (message.type === 'received') waiting.get(message.id)?.();
    if (message.type === 'tally') tallies.shift()?.(message.tally);
  });
  const [ready] = await once(child, 'message');
  return {
    ports: ready.ports,
    upstreamHas(id) {
      return new Promise((resolve) => {
        waiting.set(id, () => {
          waiting.delete(id);
          resolve();
        });
      });
    },
    tally() {
      const answer = new Promise((resolve) => tallies.push(resolve));
      child.send({ type: 'tally' });
      return answer;
    },
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exited = once(child, 'exit');
      if (child.connected) child.send({ type: 'stop' });
      const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
      await exited;
      clearTimeout(timer);
    },
  };
}

// Reloads keelgard every `ms` until stopped; each reload must be in force
// before the next one starts.
function reloadEvery(keelgard, ms) {
  let count = 0;
  let enabled = true;
  const failures = [];
  let running = Promise.resolve();
  const timer = setInterval(() => {
    running = running.then(async () => {
      if (!keelgard.alive) return;
      enabled = !enabled;
      count += 1;
      const failure = await keelgard.reload(enabled, ms);
      if (failure) failures.push(failure);
    });
  }, ms);
  return {
    async stop() {
      clearInterval(timer);
      await running;
      return { count, failures };
    },
  };
}

const total = (fds) => Object.values(fds).reduce((a, b) => a + b, 0);

// Waits for idle pooled connections to outlive their lifetime, wakes every
// worker's pool so it drops them, and measures. The descriptors still open
// before the wake-up are kept for the report.
async function settleAndMeasure(keelgard, traffic) {
  await sleep(settings.settleSeconds * 1000);
  const fdCountAsleep = total(keelgard.openFds());
  await wakePools({ ...traffic, count: 2 * os.cpus().length + 2 });
  await sleep(1000);
  const fds = keelgard.openFds();
  return { rssKiB: keelgard.rssKiB(), fds, fdCount: total(fds), fdCountAsleep };
}

function counts(object) {
  return Object.entries(object)
    .sort(([, a], [, b]) => b - a)
    .map(([key, value]) => `${key} ${value}`)
    .join(', ');
}

const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;

function report({ ledger, before, after, stats, expected, keelgard, started }) {
  log('');
  log(`keelgard soak: ${settings.seconds} s of traffic from ${settings.clients} clients and ${settings.slowClients} slow ones, after a ${settings.warmupSeconds} s warm-up`);
  log(`requests: ${ledger.requests} (slow clients: ${counts(ledger.slow) || 'none'})`);
  log(`  by kind: ${counts(ledger.kinds)}`);
  log(`  by first upstream behaviour: ${counts(ledger.behaviours)}`);
  log(`  outcomes seen by clients: ${counts(ledger.outcomes)}`);
  log(`  keelgard's warnings and errors: ${counts(keelgard.logSummary()) || 'none'}`);
  if (stats) {
    log(`/stats: requests_processed ${stats.requests_processed} (expected ${expected.requests_processed})`);
    log(`  llm ${JSON.stringify(stats.llm)}`);
    log(`  remote ${JSON.stringify(stats.remote)}`);
  }
  if (before && after) {
    const growth = ((after.rssKiB - before.rssKiB) / before.rssKiB) * 100;
    log(`memory: RSS ${mib(before.rssKiB)} after the warm-up, ${mib(after.rssKiB)} after the soak (${growth >= 0 ? '+' : ''}${growth.toFixed(1)} %)`);
    log(`descriptors: ${before.fdCount} after the warm-up (${counts(before.fds)}), ${after.fdCount} after the soak (${counts(after.fds)})`);
    log(`  idle pools not yet woken held ${before.fdCountAsleep} after the warm-up and ${after.fdCountAsleep} after the soak`);
  }
  log(`duration: ${((Date.now() - started) / 1000).toFixed(0)} s`);
}

async function main() {
  if (!process.argv[2] || !existsSync(process.argv[2])) {
    log(`usage: node tests/soak/run.mjs path/to/keelgard (no binary at ${process.argv[2]})`);
    process.exitCode = 2;
    return;
  }
  const binary = path.resolve(process.argv[2]);
  const started = Date.now();
  const dir = mkdtempSync(path.join(os.tmpdir(), 'keelgard-soak-'));
  const failures = [];
  let fakes;
  let keelgard;
  const stopAll = async () => {
    await keelgard?.stop();
    await fakes?.stop();
  };
  for (const signal of ['SIGINT', 'SIGTERM']) {
    process.on(signal, () => stopAll().finally(() => process.exit(1)));
  }

  try {
    fakes = await startFakes();
    keelgard = await Keelgard.start({
      binary,
      dir,
      ports: fakes.ports,
      deadPort: await unusedPort(),
      timeoutSecs: settings.upstreamTimeoutSecs,
      logLevel: settings.logLevel,
    });
    log(`keelgard pid ${keelgard.child.pid} on port ${keelgard.port}; fakes on ${JSON.stringify(fakes.ports)}; files in ${dir}`);

    const ledger = new Ledger();
    let lastId = 0;
    const traffic = {
      port: keelgard.port,
      rand: randomSource(seedOf(`${process.pid}/${started}`)),
      ledger,
      nextId: () => (lastId += 1),
      upstreamHas: fakes.upstreamHas,
    };
    const phase = { ...traffic, clients: settings.clients, slowClients: settings.slowClients };

    log(`warm-up: ${settings.warmupSeconds} s, then ${settings.settleSeconds} s to settle`);
    await runTraffic({ ...phase, seconds: settings.warmupSeconds });
    const before = await settleAndMeasure(keelgard, traffic);
    log(`after the warm-up: RSS ${mib(before.rssKiB)}, ${before.fdCount} descriptors`);

    log(`soak: ${settings.seconds} s`);
    const rssSamples = [];
    const sampler = setInterval(() => keelgard.alive && rssSamples.push(keelgard.rssKiB()), 10_000);
    const reloads = reloadEvery(keelgard, RELOAD_SECONDS * 1000);
    await runTraffic({ ...phase, seconds: settings.seconds });
    clearInterval(sampler);
    const reloadOutcome = await reloads.stop();
    log(`reloads during the soak: ${reloadOutcome.count}, one every ${RELOAD_SECONDS} s`);
    failures.push(...reloadOutcome.failures);
    log(`RSS every 10 s of the soak: ${rssSamples.map((kib) => (kib / 1024).toFixed(1)).join(', ')} MiB`);
    if (!keelgard.alive) failures.push(`keelgard died during the soak (${JSON.stringify(keelgard.exit)})`);
    else if (!(await keelgard.healthy(2_000))) failures.push('keelgard did not answer /health right after the soak');

    let after;
    let stats;
    let expected;
    if (keelgard.alive) {
      log(`settling: ${settings.settleSeconds} s`);
      after = await settleAndMeasure(keelgard, traffic);
      const tally = await fakes.tally();
      stats = await keelgard.stats();
      const checked = checkStats(stats, tally, ledger);
      expected = checked.expected;
      failures.push(...checked.failures);
      if (tally.anomalyCount > 0) failures.push(`the fakes saw ${tally.anomalyCount} requests they should not have: ${tally.anomalies.join('; ')}`);
      if (after.rssKiB > before.rssKiB * (1 + RSS_GROWTH_ALLOWED)) {
        failures.push(`RSS grew from ${mib(before.rssKiB)} to ${mib(after.rssKiB)}, more than ${RSS_GROWTH_ALLOWED * 100} %`);
      }
      if (after.fdCount > before.fdCount) {
        failures.push(`descriptors grew from ${before.fdCount} (${counts(before.fds)}) to ${after.fdCount} (${counts(after.fds)})`);
      }
    }
    if (ledger.problemCount > 0) failures.push(`${ledger.problemCount} requests did not end as planned, the first: ${ledger.problems.join('; ')}`);
    if (ledger.unknownReach > 0) failures.push(`for ${ledger.unknownReach} requests it is unknown whether keelgard saw them`);
    report({ ledger, before, after, stats, expected, keelgard, started });
  } catch (err) {
    failures.push(`the soak itself failed: ${err.stack ?? err}`);
  } finally {
    await stopAll();
  }

  if (failures.length > 0) {
    log(`\nFAIL (${failures.length}):`);
    for (const failure of failures) log(`- ${failure}`);
    if (keelgard) log(`keelgard's configuration and log are kept in ${dir}; the last lines:\n${keelgard.logTail(20)}`);
    process.exitCode = 1;
  } else {
    log('\nPASS');
    rmSync(dir, { recursive: true, force: true });
  }
}

await main();
