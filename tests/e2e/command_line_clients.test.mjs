// Debian's curl (HTTP/1.1 and HTTP/2 with prior knowledge) and nghttp
// against keelgard: streamed answers pass through byte for byte, and CORS
// preflights are answered for local origins and refused for foreign ones.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import { sendJson, startFakeServer, startKeelgard } from './support/harness.mjs';

const run = promisify(execFile);
const TOOL_TIMEOUT_MS = 30_000;

const USAGE = { prompt_tokens: 5, completion_tokens: 2, total_tokens: 7 };

// The remote's event stream, in the pieces it is written in. One event's
// "data:" line is split across two writes, as TCP may split it anyway.
function streamPieces(model) {
  const head = { id: 'chatcmpl-cli', object: 'chat.completion.chunk', created: 1_700_000_321, model };
  const event = (fields) => JSON.stringify({ ...head, ...fields });
  const second = event({ choices: [{ index: 0, delta: { content: ' there' }, finish_reason: null }] });
  const cut = second.indexOf('conte') + 5;
  return [
    `data: ${event({ choices: [{ index: 0, delta: { role: 'assistant', content: '' }, finish_reason: null }] })}\n\n`,
    `data: ${event({ choices: [{ index: 0, delta: { content: 'Hi' }, finish_reason: null }] })}\n\n`,
    `data: ${second.slice(0, cut)}`,
    `${second.slice(cut)}\r\n\r\n`,
    ': keep-alive comment\n\n',
    `data: ${event({ choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] })}\n\n`,
    `data: ${event({ choices: [], usage: USAGE })}\n\n`,
    'data: [DONE]\n\n',
  ];
}

async function remoteHandler(entry, res) {
  const body = entry.json;
  if (!body?.stream) return sendJson(res, 400, { error: { message: 'these tests only stream' } });
  res.writeHead(200, { 'content-type': 'text/event-stream', 'x-ratelimit-remaining-requests': '41' });
  for (const piece of streamPieces(body.model)) {
    res.write(piece);
    await new Promise((resolve) => setImmediate(resolve));
  }
  res.end();
}

const streamBody = (model) => JSON.stringify({ model, messages: [{ role: 'user', content: 'Write a haiku about the sea.' }], stream: true });

// Header blocks as curl -D writes them (one per response, interim ones too);
// the last block is the final response.
function lastHeaderBlock(text) {
  const blocks = text.split(/\r?\n\r?\n/).filter((block) => block.trim().length > 0);
  const lines = blocks.at(-1).split(/\r?\n/);
  const status = Number(lines[0].split(' ')[1]);
  const headers = new Map();
  for (const line of lines.slice(1)) {
    const colon = line.indexOf(':');
    const name = line.slice(0, colon).trim().toLowerCase();
    const value = line.slice(colon + 1).trim();
    headers.set(name, headers.has(name) ? `${headers.get(name)}, ${value}` : value);
  }
  return { statusLine: lines[0], status, headers };
}

describe('curl and nghttp through keelgard', () => {
  let remote;
  let keelgard;
  let work;

  before(async () => {
    remote = await startFakeServer(remoteHandler);
    // Nothing here routes locally; the local endpoint only has to be a URL.
    keelgard = await startKeelgard({ localEndpoint: `${remote.base}/local/v1/chat/completions`, upstreamUrl: `${remote.base}/v1` });
    work = await mkdtemp(path.join(os.tmpdir(), 'keelgard-e2e-cli-'));
  });

  after(async () => {
    await keelgard?.stop();
    await remote?.close();
    if (work) await rm(work, { recursive: true, force: true });
    assert.deepEqual(keelgard?.sanitizerReports() ?? [], []);
  });

  async function curl(args) {
    const headerFile = path.join(work, 'headers.txt');
    const bodyFile = path.join(work, 'body.bin');
    await rm(bodyFile, { force: true });
    const { stdout } = await run(
      'curl',
      ['--silent', '--show-error', '--no-buffer', '--max-time', '30', '-D', headerFile, '-o', bodyFile, '-w', '%{http_version}', ...args],
      { timeout: TOOL_TIMEOUT_MS },
    );
    const head = lastHeaderBlock(await readFile(headerFile, 'utf8'));
    const body = await readFile(bodyFile).catch(() => Buffer.alloc(0));
    return { httpVersion: stdout.trim(), ...head, body: body.toString('utf8') };
  }

  async function nghttp(url, { method, headers = {}, body } = {}) {
    const harFile = path.join(work, 'nghttp.har');
    const args = ['--timeout=30', '-r', harFile];
    if (method) args.push('-H', `:method: ${method}`);
    for (const [name, value] of Object.entries(headers)) args.push('-H', `${name}: ${value}`);
    if (body !== undefined) {
      const dataFile = path.join(work, 'request.json');
      await writeFile(dataFile, body);
      args.push('-d', dataFile);
    }
    args.push(url);
    const { stdout } = await run('nghttp', args, { timeout: TOOL_TIMEOUT_MS, encoding: 'buffer' });
    const har = JSON.parse(await readFile(harFile, 'utf8'));
    assert.equal(har.log.entries.length, 1);
    const { response } = har.log.entries[0];
    const responseHeaders = new Map(response.headers.map(({ name, value }) => [name.toLowerCase(), value]));
    return { httpVersion: response.httpVersion, status: response.status, headers: responseHeaders, body: stdout.toString('utf8') };
  }

  function assertStreamedAnswer(answer, model) {
    assert.equal(answer.status, 200);
    assert.equal(answer.headers.get('content-type'), 'text/event-stream');
    assert.equal(answer.headers.get('cache-control'), 'no-cache');
    assert.equal(answer.headers.get('x-accel-buffering'), 'no');
    assert.equal(answer.headers.get('x-ratelimit-remaining-requests'), '41');
    assert.equal(answer.headers.get('access-control-allow-origin'), '*');
    assert.equal(answer.body, streamPieces(model).join(''));
  }

  async function assertUsageCounted(model) {
    await keelgard.waitForLog(new RegExp(`Stream complete \\(model=${model} elapsed=\\d+\\.\\ds bytes=${Buffer.byteLength(streamPieces(model).join(''))}\\)`));
    const stats = await keelgard.stats();
    assert.equal(stats.per_model[model].stream_requests, 1);
    assert.equal(stats.per_model[model].input_tokens, USAGE.prompt_tokens);
    assert.equal(stats.per_model[model].output_tokens, USAGE.completion_tokens);
  }

  const chatArgs = (model) => ['-H', 'content-type: application/json', '-H', 'authorization: Bearer sk-cli', '--data-binary', streamBody(model)];

  test('curl over HTTP/1.1 receives a streamed answer unchanged, chunked', async () => {
    const answer = await curl(['--http1.1', ...chatArgs('cli-h1'), `${keelgard.base}/v1/chat/completions`]);
    assert.equal(answer.httpVersion, '1.1');
    assertStreamedAnswer(answer, 'cli-h1');
    assert.equal(answer.headers.get('transfer-encoding'), 'chunked');
    await assertUsageCounted('cli-h1');
  });

  test('curl with HTTP/2 prior knowledge receives a streamed answer unchanged', async () => {
    const answer = await curl(['--http2-prior-knowledge', ...chatArgs('cli-h2'), `${keelgard.base}/v1/chat/completions`]);
    assert.equal(answer.httpVersion, '2');
    assertStreamedAnswer(answer, 'cli-h2');
    await assertUsageCounted('cli-h2');
  });

  test('nghttp receives a streamed answer unchanged', async () => {
    const answer = await nghttp(`${keelgard.base}/v1/chat/completions`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: streamBody('cli-nghttp'),
    });
    assert.equal(answer.httpVersion, 'HTTP/2.0');
    assertStreamedAnswer(answer, 'cli-nghttp');
    await assertUsageCounted('cli-nghttp');
  });

  const preflightHeaders = (origin) => ({
    origin,
    'access-control-request-method': 'POST',
    'access-control-request-headers': 'content-type,authorization',
  });
  const curlHeaderArgs = (headers) => Object.entries(headers).flatMap(([name, value]) => ['-H', `${name}: ${value}`]);

  function assertPreflightAllowed(answer) {
    assert.equal(answer.status, 200);
    assert.equal(answer.headers.get('access-control-allow-origin'), '*');
    assert.equal(answer.headers.get('access-control-allow-methods'), 'GET,POST,OPTIONS');
    assert.equal(answer.headers.get('access-control-allow-headers'), '*');
    assert.equal(answer.body, '');
  }

  test('CORS preflights from a local origin are answered over HTTP/1.1 and HTTP/2; foreign origins get 403', async () => {
    const url = `${keelgard.base}/v1/chat/completions`;
    const before = await keelgard.stats();
    const remoteCalls = remote.received.length;

    for (const protocol of ['--http1.1', '--http2-prior-knowledge']) {
      const allowed = await curl([protocol, '-X', 'OPTIONS', ...curlHeaderArgs(preflightHeaders('http://localhost:3000')), url]);
      assert.equal(allowed.httpVersion, protocol === '--http1.1' ? '1.1' : '2');
      assertPreflightAllowed(allowed);

      const refused = await curl([protocol, '-X', 'OPTIONS', ...curlHeaderArgs(preflightHeaders('https://evil.example')), url]);
      assert.equal(refused.status, 403);
      assert.equal(refused.headers.get('access-control-allow-origin'), undefined);

      // A foreign page's real request is refused before it can reach an upstream.
      const post = await curl([protocol, '-H', 'origin: https://evil.example', ...chatArgs('cli-evil'), url]);
      assert.equal(post.status, 403);
    }

    const allowed = await nghttp(url, { method: 'OPTIONS', headers: preflightHeaders('http://localhost:3000') });
    assertPreflightAllowed(allowed);
    const refused = await nghttp(url, { method: 'OPTIONS', headers: preflightHeaders('https://evil.example') });
    assert.equal(refused.status, 403);
    assert.equal(refused.headers.get('access-control-allow-origin'), undefined);

    assert.equal(remote.received.length, remoteCalls);
    const after = await keelgard.stats();
    assert.equal(after.requests_processed, before.requests_processed);
    assert.equal(after.per_model['cli-evil'], undefined);
  });
});
