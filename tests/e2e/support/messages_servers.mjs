// Fake model servers that speak the Messages API on loopback, and the real
// Claude Code command line pointed at a base URL, for the Messages suites.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { sendJson, startFakeServer } from './harness.mjs';

const e2eDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const claudeBinary = path.join(e2eDir, 'node_modules', '.bin', 'claude');

// Generous: Claude Code starts in about a second, longer on a loaded machine.
export const CLAUDE_TIMEOUT_MS = 90_000;

// A whole Messages answer.
export function messageAnswer(model, text, usage = { input_tokens: 11, output_tokens: 3 }) {
  return {
    id: 'msg_e2e',
    type: 'message',
    role: 'assistant',
    model,
    content: [{ type: 'text', text }],
    stop_reason: 'end_turn',
    stop_sequence: null,
    usage,
  };
}

// The events of a streamed Messages answer carrying `text` in `pieces` deltas;
// the input usage comes with message_start, the output with message_delta.
export function messageEvents(model, text, { inputTokens = 11, outputTokens = 3, pieces = 3 } = {}) {
  const size = Math.ceil(text.length / pieces) || 1;
  const deltas = [];
  for (let at = 0; at < text.length; at += size) deltas.push(text.slice(at, at + size));
  return [
    ['message_start', { message: { id: 'msg_e2e', type: 'message', role: 'assistant', model, content: [],
                                    stop_reason: null, stop_sequence: null,
                                    usage: { input_tokens: inputTokens, output_tokens: 1 } } }],
    ['content_block_start', { index: 0, content_block: { type: 'text', text: '' } }],
    ['ping', {}],
    ...deltas.map((piece) => ['content_block_delta', { index: 0, delta: { type: 'text_delta', text: piece } }]),
    ['content_block_stop', { index: 0 }],
    ['message_delta', { delta: { stop_reason: 'end_turn', stop_sequence: null }, usage: { output_tokens: outputTokens } }],
    ['message_stop', {}],
  ];
}

// Writes the events one at a time, so each reaches the wire as its own chunk.
export async function streamEvents(res, events, headers = {}) {
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', ...headers });
  for (const [type, data] of events) {
    res.write(`event: ${type}\ndata: ${JSON.stringify({ type, ...data })}\n\n`);
    await new Promise((resolve) => setImmediate(resolve));
  }
  res.end();
}

// What a local server says when the conversation does not fit its context.
export function refuseContextOverflow(res) {
  sendJson(res, 400, {
    type: 'error',
    error: { type: 'invalid_request_error', message: 'the request exceeds the available context size, try increasing it' },
  });
}

// A Messages server that answers every request with `text` (streamed when the
// request asks), names itself in the answer so a test sees who answered, and
// records what it received. `refuse(entry)` true answers a context overflow;
// `headers` go on every answer (rate limits, request ids).
export async function startMessagesServer({ name, text = `${name} says hi`, refuse = () => false, headers = {},
                                            usage = { input_tokens: 11, output_tokens: 3 } } = {}) {
  return startFakeServer(async (entry, res) => {
    const { url, json } = entry;
    if (entry.method !== 'POST' || !url.startsWith('/v1/messages')) {
      sendJson(res, 404, { type: 'error', error: { type: 'not_found_error', message: `${name}: no route ${url}` } });
      return;
    }
    if (url.startsWith('/v1/messages/count_tokens')) {
      sendJson(res, 200, { input_tokens: JSON.stringify(json?.messages ?? []).length }, headers);
      return;
    }
    if (refuse(entry)) {
      refuseContextOverflow(res);
      return;
    }
    const model = json?.model ?? 'unknown';
    if (json?.stream) {
      await streamEvents(res, messageEvents(model, text, { inputTokens: usage.input_tokens,
                                                           outputTokens: usage.output_tokens }), headers);
    } else {
      sendJson(res, 200, messageAnswer(model, text, usage), headers);
    }
  });
}

// Runs `claude -p prompt` against `baseUrl`, fully offline: a fresh home
// directory, no traffic but the API calls (no update check, telemetry, error
// reports or reachability probe), no retries of failed calls, and a key given
// as x-api-key (apiKey) or as a bearer token (authToken). `files` are written
// into the working directory first; `allowedTools` lets the model's calls of
// those tools run unasked; the files named in `collect` are read back after the
// run (null when missing), before the directory is removed.
export async function runClaude({ baseUrl, prompt, model, apiKey, authToken, files = {}, allowedTools, collect = [],
                                  timeoutMs = CLAUDE_TIMEOUT_MS }) {
  const home = await mkdtemp(path.join(os.tmpdir(), 'keelgard-claude-'));
  await Promise.all(Object.entries(files).map(([name, text]) => writeFile(path.join(home, name), text)));
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    ANTHROPIC_BASE_URL: baseUrl,
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
    CLAUDE_CODE_MAX_RETRIES: '0',
    NO_COLOR: '1',
  };
  if (apiKey) env.ANTHROPIC_API_KEY = apiKey;
  if (authToken) env.ANTHROPIC_AUTH_TOKEN = authToken;
  const args = ['-p', prompt];
  if (model) args.push('--model', model);
  if (allowedTools) args.push('--allowedTools', allowedTools);
  const child = spawn(claudeBinary, args, { cwd: home, env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8').on('data', (t) => { stdout += t; });
  child.stderr.setEncoding('utf8').on('data', (t) => { stderr += t; });
  const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
  try {
    const [code, signal] = await once(child, 'close');
    const collected = Object.fromEntries(await Promise.all(
      collect.map(async (name) => [name, await readFile(path.join(home, name), 'utf8').catch(() => null)])));
    return { code, signal, stdout, stderr, collected };
  } finally {
    clearTimeout(timer);
    await rm(home, { recursive: true, force: true });
  }
}
