// The real keelgard binary under soak: its configuration, its start and
// stop, and what /proc tells about it.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { closeSync, openSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { unusedPort } from '../e2e/support/harness.mjs';
import { ALPHA_MODELS, BETA_AGENT, BETA_KEY, BETA_MODELS, DEAD_MODEL, LOCAL_MODEL } from './plans.mjs';

export { unusedPort };

// `imagePipeline` is a switch no request depends on but /stats shows, so a
// reload that flips it can be seen to have taken effect.
function configText({ port, ports, deadPort, timeoutSecs, logLevel, imagePipeline = true }) {
  const list = (models) => models.map((model) => `"${model}"`).join(', ');
  return [
    'server:',
    `  bind: "127.0.0.1:${port}"`,
    `  upstream_url: "http://127.0.0.1:${ports.alpha}/catchall/v1"`,
    `  upstream_timeout_secs: ${timeoutSecs}`,
    'llm:',
    `  endpoint: "http://127.0.0.1:${ports.local}/v1/chat/completions"`,
    `  model: "${LOCAL_MODEL}"`,
    'logging:',
    `  level: "${logLevel}"`,
    'image_pipeline:',
    `  enabled: ${imagePipeline}`,
    'upstreams:',
    '  - name: "alpha"',
    `    url: "http://127.0.0.1:${ports.alpha}/v1"`,
    `    models: [${list(ALPHA_MODELS)}]`,
    '  - name: "beta"',
    `    url: "http://127.0.0.1:${ports.beta}/v1"`,
    `    api_key: "${BETA_KEY}"`,
    `    user_agent: "${BETA_AGENT}"`,
    `    models: [${list(BETA_MODELS)}]`,
    '  - name: "dead"',
    `    url: "http://127.0.0.1:${deadPort}/v1"`,
    `    models: ["${DEAD_MODEL}"]`,
    '',
  ].join('\n');
}

// GET on a connection of its own, closed after the answer, so the soak's
// own checks never hold a connection open in keelgard.
function get(url, ms) {
  return new Promise((resolve, reject) => {
    const req = http.get(url, { agent: false, timeout: ms }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (text) => {
        body += text;
      });
      res.on('end', () => resolve({ status: res.statusCode, body }));
      res.on('error', reject);
    });
    req.on('timeout', () => req.destroy(new Error(`no answer from ${url} within ${ms} ms`)));
    req.on('error', reject);
  });
}

export class Keelgard {
  // Starts the binary with a generated configuration in `dir`, its output
  // going to keelgard.log there, and waits for /health.
  static async start({ binary, dir, ports, deadPort, timeoutSecs, logLevel }) {
    let lastError;
    for (let attempt = 0; attempt < 3; attempt += 1) {
      const port = await unusedPort();
      const configPath = path.join(dir, 'keelgard.yaml');
      writeFileSync(configPath, configText({ port, ports, deadPort, timeoutSecs, logLevel }));
      const logPath = path.join(dir, 'keelgard.log');
      const log = openSync(logPath, 'a');
      const child = spawn(binary, ['-c', configPath], {
        cwd: dir,
        // The usage ledger stays on, in the soak's own folder.
        env: { ...process.env, NO_COLOR: '1', XDG_STATE_HOME: dir },
        stdio: ['ignore', log, log],
      });
      closeSync(log);
      const keelgard = new Keelgard(child, port, logPath, (changes) =>
        writeFileSync(configPath, configText({ port, ports, deadPort, timeoutSecs, logLevel, ...changes })));
      try {
        await keelgard.waitUntilHealthy(30_000);
        return keelgard;
      } catch (err) {
        lastError = err;
        await keelgard.stop();
      }
    }
    throw lastError;
  }

  constructor(child, port, logPath, rewriteConfig) {
    this.child = child;
    this.rewriteConfig = rewriteConfig;
    this.port = port;
    this.logPath = logPath;
    this.base = `http://127.0.0.1:${port}`;
    this.exit = null;
    this.exited = once(child, 'exit').then(([code, signal]) => {
      this.exit = { code, signal };
    });
  }

  get alive() {
    return this.exit === null;
  }

  async waitUntilHealthy(ms) {
    const deadline = Date.now() + ms;
    while (Date.now() < deadline) {
      if (!this.alive) throw new Error(`keelgard exited at start (${JSON.stringify(this.exit)})`);
      if (await this.healthy(1_000)) return;
      await sleep(100);
    }
    throw new Error('keelgard did not answer /health at start');
  }

  // Whether /health gives the healthy document within `ms`.
  async healthy(ms) {
    try {
      const { status, body } = await get(`${this.base}/health`, ms);
      return status === 200 && JSON.parse(body).status === 'healthy';
    } catch {
      return false;
    }
  }

  async stats() {
    const { status, body } = await get(`${this.base}/stats`, 10_000);
    if (status !== 200) throw new Error(`/stats answered ${status}`);
    return JSON.parse(body);
  }

  // Rewrites the configuration file with image_pipeline.enabled set to
  // `enabled`, sends SIGHUP, and waits until /stats shows the new value;
  // gives what went wrong, or null.
  async reload(enabled, ms) {
    this.rewriteConfig({ imagePipeline: enabled });
    this.child.kill('SIGHUP');
    const deadline = Date.now() + ms;
    let seen;
    while (Date.now() < deadline) {
      try {
        seen = (await this.stats()).image_pipeline_enabled;
        if (seen === enabled) return null;
      } catch (err) {
        seen = err.message;
      }
      await sleep(50);
    }
    return `a reload to image_pipeline.enabled ${enabled} was not in force within ${ms} ms (/stats: ${seen})`;
  }

  rssKiB() {
    const line = readFileSync(`/proc/${this.child.pid}/status`, 'utf8')
      .split('\n')
      .find((l) => l.startsWith('VmRSS:'));
    return Number(/(\d+)/.exec(line)[1]);
  }

  // The open descriptors by kind ("socket", "pipe", "anon_inode:[eventfd]", a path...).
  openFds() {
    const dir = `/proc/${this.child.pid}/fd`;
    const kinds = {};
    for (const fd of readdirSync(dir)) {
      let kind;
      try {
        kind = readlinkSync(path.join(dir, fd)).replace(/:\[\d+\]$/, '');
      } catch {
        continue; // closed while we looked
      }
      kinds[kind] = (kinds[kind] ?? 0) + 1;
    }
    return kinds;
  }

  // Warnings and errors of the log, counted by the start of their message.
  logSummary() {
    const counts = {};
    for (const line of readFileSync(this.logPath, 'utf8').split('\n')) {
      const match = /^\S+\s+(WARN|ERROR)\s+\[\d+\]\s+\S+:\s+(.*)$/.exec(line);
      if (!match) continue;
      const kind = `${match[1]} ${match[2].split(/[(:=]/)[0].trim()}`;
      counts[kind] = (counts[kind] ?? 0) + 1;
    }
    return counts;
  }

  logTail(lines) {
    return readFileSync(this.logPath, 'utf8').trimEnd().split('\n').slice(-lines).join('\n');
  }

  async stop() {
    if (this.alive) {
      this.child.kill('SIGTERM');
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 5_000);
      await this.exited;
      clearTimeout(timer);
    }
  }
}
