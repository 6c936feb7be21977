// A real Prometheus (Debian's prometheus package) scrapes keelgard's /metrics
// on loopback and answers a query for the series keelgard wrote. Skipped,
// with a message, where the package is not installed.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { sendJson, startFakeServer, startKeelgard, unusedPort, waitFor } from './support/harness.mjs';

const prometheusBinary = (spawnSync('/bin/sh', ['-c', 'command -v prometheus'], { encoding: 'utf8' }).stdout ?? '').trim();
const skip = prometheusBinary ? false : 'prometheus not installed (Debian package prometheus): scrape test skipped';

// Prometheus compacts and loads its web UI on start; the machine is small.
const SCRAPE_TIMEOUT_MS = 60_000;

// The query's result vector; empty while Prometheus is not listening yet.
async function query(base, expression) {
  let res;
  try {
    res = await fetch(`${base}/api/v1/query?query=${encodeURIComponent(expression)}`);
  } catch {
    return [];
  }
  if (res.status !== 200) return [];
  const body = await res.json();
  return body.status === 'success' ? body.data.result : [];
}

describe('Prometheus scraping keelgard', { skip }, () => {
  let remote;
  let keelgard;
  let prometheus;
  let prometheusBase;
  let dir;

  before(async () => {
    remote = await startFakeServer((entry, res) =>
      sendJson(res, 200, { id: 'c1', object: 'chat.completion', choices: [], usage: { prompt_tokens: 7, completion_tokens: 3 } }),
    );
    keelgard = await startKeelgard({ localEndpoint: `${remote.base}/unused`, upstreamUrl: `${remote.base}/v1` });
    const res = await fetch(`${keelgard.base}/v1/chat/completions`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ model: 'gpt-4o', messages: [{ role: 'user', content: 'please explain this function' }] }),
    });
    assert.equal(res.status, 200);
    await res.text();

    dir = await mkdtemp(path.join(os.tmpdir(), 'keelgard-prometheus-'));
    const configPath = path.join(dir, 'prometheus.yml');
    await writeFile(
      configPath,
      [
        'global:',
        '  scrape_interval: 1s',
        'scrape_configs:',
        '  - job_name: keelgard',
        '    metrics_path: /metrics',
        '    static_configs:',
        `      - targets: ["127.0.0.1:${keelgard.port}"]`,
        '',
      ].join('\n'),
    );
    const port = await unusedPort();
    prometheusBase = `http://127.0.0.1:${port}`;
    prometheus = spawn(
      prometheusBinary,
      [`--config.file=${configPath}`, `--storage.tsdb.path=${path.join(dir, 'data')}`,
        `--web.listen-address=127.0.0.1:${port}`, '--log.level=warn'],
      { stdio: ['ignore', 'ignore', 'pipe'] },
    );
    prometheus.stderr.setEncoding('utf8');
    prometheus.output = '';
    prometheus.stderr.on('data', (text) => {
      prometheus.output += text;
    });
  });

  after(async () => {
    if (prometheus && prometheus.exitCode === null) {
      prometheus.kill('SIGTERM');
      await once(prometheus, 'exit');
    }
    await keelgard?.stop();
    await remote?.close();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  test('the scrape succeeds and a query finds the request and its tokens', async () => {
    const up = await waitFor(
      async () => (await query(prometheusBase, 'up{job="keelgard"} == 1')).length === 1,
      `Prometheus to scrape keelgard\n${prometheus.output}`,
      SCRAPE_TIMEOUT_MS,
    );
    assert.ok(up);
    const requests = await query(
      prometheusBase,
      'keelgard_requests_total{dialect="chat",route="remote",model="gpt-4o",status_class="2xx"}',
    );
    assert.equal(requests.length, 1);
    assert.equal(requests[0].value[1], '1');
    const tokens = await query(prometheusBase, 'sum by (type) (keelgard_tokens_total)');
    const byType = Object.fromEntries(tokens.map((r) => [r.metric.type, r.value[1]]));
    assert.deepEqual(byType, { input: '7', output: '3' });
    const dropped = await query(prometheusBase, 'keelgard_usage_rows_dropped_total');
    assert.equal(dropped.length, 1);
  });
});
