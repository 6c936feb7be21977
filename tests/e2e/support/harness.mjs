// Shared pieces of the end-to-end suites: fake model servers that speak real
// HTTP on loopback, and the real keelgard binary started against them.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

export const keelgardBinary =
  process.env.KEELGARD_BINARY || path.join(repoRoot, 'build', 'asan', 'keelgard');

// Generous bounds: a sanitizer build on two shared cores can be slow to start.
export const START_TIMEOUT_MS = 30_000;
export const WAIT_TIMEOUT_MS = 15_000;

// A port nobody listens on: bind, read the port, close. The tiny window in
// which another process could take it is covered by the start-up retry below.
export async function unusedPort() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

// Resolves when predicate() holds; rejects after timeoutMs with the message.
export async function waitFor(predicate, message, timeoutMs = WAIT_TIMEOUT_MS) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${message}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// An HTTP/1.1 server on 127.0.0.1 that records every request it receives
// (method, path, headers, raw body and, when it is JSON, the parsed body) and
// answers through the handler given.
export async function startFakeServer(handler) {
  const received = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const raw = Buffer.concat(chunks).toString('utf8');
      let json;
      try {
        json = JSON.parse(raw);
      } catch {
        json = undefined;
      }
      const entry = { method: req.method, url: req.url, headers: req.headers, raw, json, closed: false };
      received.push(entry);
      res.on('close', () => {
        entry.closed = true;
      });
      Promise.resolve(handler(entry, res)).catch((err) => {
        res.destroy(err);
      });
    });
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  return {
    server,
    port,
    base: `http://127.0.0.1:${port}`,
    received,
    async close() {
      server.closeAllConnections();
      server.close();
      await once(server, 'close').catch(() => {});
    },
  };
}

export function sendJson(res, status, body, headers = {}) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text), ...headers });
  res.end(text);
}

// The event-stream frame of one chat-completion chunk.
export function sseEvent(payload) {
  return `data: ${typeof payload === 'string' ? payload : JSON.stringify(payload)}\n\n`;
}

// The Messages keys (messagesUpstreamUrl, messagesEndpoint, maxContext, an
// upstream's apiKey and protocols), the usage prices and the routing rules
// ({name, model, route}) are written only when given.
function configText({ port, localEndpoint, localModel, upstreamUrl, upstreams, messagesUpstreamUrl, messagesEndpoint,
                      maxContext, prices, rules }) {
  const lines = [
    'server:',
    `  bind: "127.0.0.1:${port}"`,
    `  upstream_url: "${upstreamUrl}"`,
    '  upstream_timeout_secs: 60',
  ];
  if (messagesUpstreamUrl) lines.push(`  messages_upstream_url: "${messagesUpstreamUrl}"`);
  lines.push('llm:', `  endpoint: "${localEndpoint}"`, `  model: "${localModel}"`);
  if (messagesEndpoint) lines.push(`  messages_endpoint: "${messagesEndpoint}"`);
  if (maxContext) lines.push(`  max_context: ${maxContext}`);
  lines.push('logging:', '  level: "info"');
  if (rules?.length) {
    lines.push('routing:', '  rules:');
    for (const r of rules) lines.push(`    - { name: "${r.name}", model: "${r.model}", route: ${r.route} }`);
  }
  if (prices?.length) {
    lines.push('usage:', '  prices:');
    for (const p of prices) lines.push(`    - { model: "${p.model}", input: ${p.input}, output: ${p.output} }`);
  }
  if (upstreams?.length) {
    lines.push('upstreams:');
    for (const u of upstreams) {
      lines.push(`  - name: "${u.name}"`, `    url: "${u.url}"`);
      if (u.apiKey) lines.push(`    api_key: "${u.apiKey}"`);
      if (u.protocols) lines.push(`    protocols: [${u.protocols.map((p) => `"${p}"`).join(', ')}]`);
      lines.push('    models:');
      for (const m of u.models) lines.push(`      - "${m}"`);
    }
  }
  return lines.join('\n') + '\n';
}

// Starts the real binary with a fresh configuration in a temporary directory
// and waits until "/health" answers. Standard output and error are kept so
// tests can look for log lines.
export async function startKeelgard({ localEndpoint, localModel = 'local-small', upstreamUrl, upstreams = [],
                                      ...messages }) {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'keelgard-e2e-'));
  const configPath = path.join(dir, 'keelgard.yaml');
  let lastError;
  for (let attempt = 0; attempt < 3; attempt += 1) {
    const port = await unusedPort();
    await writeFile(configPath, configText({ port, localEndpoint, localModel, upstreamUrl, upstreams, ...messages }));
    const child = spawn(keelgardBinary, ['-c', configPath], {
      cwd: dir,
      // The usage ledger goes to the temporary directory, never the user's own.
      env: { ...process.env, NO_COLOR: '1', XDG_STATE_HOME: dir },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const instance = new KeelgardProcess(child, port, dir);
    try {
      await instance.waitUntilHealthy();
      return instance;
    } catch (err) {
      lastError = new Error(`${err.message}\n--- keelgard output ---\n${instance.output}`);
      await instance.stop({ keepDir: true });
    }
  }
  await rm(dir, { recursive: true, force: true });
  throw lastError;
}

class KeelgardProcess {
  constructor(child, port, dir) {
    this.child = child;
    this.port = port;
    this.dir = dir;
    this.base = `http://127.0.0.1:${port}`;
    this.stdout = '';
    this.stderr = '';
    this.exited = false;
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    child.stdout.on('data', (text) => {
      this.stdout += text;
    });
    child.stderr.on('data', (text) => {
      this.stderr += text;
    });
    this.exitPromise = once(child, 'exit').then(([code, signal]) => {
      this.exited = true;
      this.exitCode = code;
      this.exitSignal = signal;
    });
  }

  get output() {
    return `${this.stdout}${this.stderr ? `\n--- stderr ---\n${this.stderr}` : ''}`;
  }

  // The log lines written so far.
  logLines() {
    return this.stdout.split('\n').filter((line) => line.length > 0);
  }

  async waitUntilHealthy() {
    await waitFor(
      async () => {
        if (this.exited) throw new Error(`keelgard exited early (code ${this.exitCode}, signal ${this.exitSignal})`);
        try {
          const res = await fetch(`${this.base}/health`);
          return res.status === 200 && (await res.json()).status === 'healthy';
        } catch {
          return false;
        }
      },
      'keelgard to answer /health',
      START_TIMEOUT_MS,
    );
  }

  async waitForLog(pattern, timeoutMs = WAIT_TIMEOUT_MS) {
    try {
      return await waitFor(() => this.logLines().find((line) => pattern.test(line)), `log line ${pattern}`, timeoutMs);
    } catch (err) {
      err.message += `\n--- keelgard output ---\n${this.output}`;
      throw err;
    }
  }

  async stats() {
    const res = await fetch(`${this.base}/stats`);
    if (res.status !== 200) throw new Error(`/stats answered ${res.status}`);
    return res.json();
  }

  // A sanitizer build reports memory and undefined-behaviour errors on
  // standard error without necessarily failing the request that caused them.
  sanitizerReports() {
    return this.stderr.split('\n').filter((line) => /AddressSanitizer|LeakSanitizer|runtime error:/.test(line));
  }

  async stop({ keepDir = false } = {}) {
    if (!this.exited) {
      this.child.kill('SIGTERM');
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 5_000);
      await this.exitPromise;
      clearTimeout(timer);
    }
    if (!keepDir) await rm(this.dir, { recursive: true, force: true });
  }
}
