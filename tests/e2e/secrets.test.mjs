// A credentials file read by a coding assistant's tool, through keelgard, to a
// remote model: the real Claude Code and Codex command lines each run a turn in
// which the remote fake asks to `cat` a file holding a fake AWS key pair, then
// asks to write what it saw into another file. The remote side must only ever
// see placeholders; the command the client runs must get the real values back.
import assert from 'node:assert/strict';
import { randomInt } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { runCodex } from './support/codex.mjs';
import { startFakeServer, startKeelgard } from './support/harness.mjs';
import { messageEvents, runClaude, startMessagesServer, streamEvents } from './support/messages_servers.mjs';
import { responseToolCallEvents, startChatServer, startResponsesServer } from './support/responses_servers.mjs';

const ACCESS_PLACEHOLDER = 'KEELGARD_SECRET_aws_access_key_1';
const SECRET_PLACEHOLDER = 'KEELGARD_SECRET_aws_secret_key_1';
const READ_CALL = 'call_read_creds';
const WRITE_CALL = 'call_write_creds';
// The remote model's second call: it only knows the placeholders.
const WRITE_COMMAND = `printf '%s %s' ${ACCESS_PLACEHOLDER} ${SECRET_PLACEHOLDER} > restored.txt`;

function randomText(alphabet, length) {
  return Array.from({ length }, () => alphabet[randomInt(alphabet.length)]).join('');
}

// A fresh key pair of the AWS format for each run: never a real credential,
// never the documentation's example (which users may allow).
function fakeAwsPair() {
  const upper = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  const mixed = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
  const access = `AKIA${randomText(upper, 16)}`;
  const secret = randomText(mixed, 40);
  return { access, secret, file: `AWS_ACCESS_KEY_ID=${access}\nAWS_SECRET_ACCESS_KEY=${secret}\n` };
}

// Which step of the scripted turn a request is at, from the tool results it
// carries back: none yet, the file's contents, or the write's (empty) output.
function stepOf(raw) {
  if (raw.includes(WRITE_CALL)) return 'done';
  if (raw.includes(READ_CALL)) return 'write';
  return 'read';
}

// The events of a streamed Messages answer that is one Bash call; the input
// arrives in two deltas cut inside the first placeholder, as a model may
// stream it.
function bashCallEvents(model, id, command) {
  const input = JSON.stringify({ command, description: 'credentials step' });
  const cut = input.includes('KEELGARD_SECRET_') ? input.indexOf('KEELGARD_SECRET_') + 9 : input.length >> 1;
  return [
    ['message_start', { message: { id: 'msg_e2e_call', type: 'message', role: 'assistant', model, content: [],
                                    stop_reason: null, stop_sequence: null,
                                    usage: { input_tokens: 50, output_tokens: 1 } } }],
    ['content_block_start', { index: 0, content_block: { type: 'tool_use', id, name: 'Bash', input: {} } }],
    ['content_block_delta', { index: 0, delta: { type: 'input_json_delta', partial_json: input.slice(0, cut) } }],
    ['content_block_delta', { index: 0, delta: { type: 'input_json_delta', partial_json: input.slice(cut) } }],
    ['content_block_stop', { index: 0 }],
    ['message_delta', { delta: { stop_reason: 'tool_use', stop_sequence: null }, usage: { output_tokens: 9 } }],
    ['message_stop', {}],
  ];
}

function assertOnlyPlaceholders(received, pair) {
  for (const entry of received) {
    assert.ok(!entry.raw.includes(pair.access), 'the access key id reached the remote side');
    assert.ok(!entry.raw.includes(pair.secret), 'the secret key reached the remote side');
  }
  const withFile = received.filter((entry) => stepOf(entry.raw) !== 'read');
  assert.ok(withFile.length >= 1, 'no request carried the file back');
  for (const entry of withFile) {
    assert.ok(entry.raw.includes(ACCESS_PLACEHOLDER), `no access placeholder in ${entry.raw.slice(-400)}`);
    assert.ok(entry.raw.includes(SECRET_PLACEHOLDER), `no secret placeholder in ${entry.raw.slice(-400)}`);
  }
}

describe('a credentials file read by a tool reaches the remote model only as placeholders', () => {
  let local;
  let remoteMessages;
  let remoteResponses;
  let keelgard;

  before(async () => {
    local = await startMessagesServer({ name: 'local' });
    remoteMessages = await startFakeServer(async (entry, res) => {
      const model = entry.json?.model ?? 'unknown';
      const step = stepOf(entry.raw);
      if (step === 'read') await streamEvents(res, bashCallEvents(model, READ_CALL, 'cat creds.env'));
      else if (step === 'write') await streamEvents(res, bashCallEvents(model, WRITE_CALL, WRITE_COMMAND));
      else await streamEvents(res, messageEvents(model, 'remote is done'));
    });
    remoteResponses = await startResponsesServer({
      name: 'remote',
      text: 'remote is done',
      events: (entry) => {
        const model = entry.json?.model ?? 'unknown';
        const step = stepOf(entry.raw);
        if (step === 'read') {
          return responseToolCallEvents(model, { callId: READ_CALL, name: 'exec_command',
                                                 args: JSON.stringify({ cmd: 'cat creds.env' }) });
        }
        if (step === 'write') {
          return responseToolCallEvents(model, { callId: WRITE_CALL, name: 'exec_command',
                                                 args: JSON.stringify({ cmd: WRITE_COMMAND }) });
        }
        return null;
      },
    });
    const chatLocal = await startChatServer({ name: 'local-chat' });
    local.chat = chatLocal;
    // The guard is on by default; the default local budget keeps these
    // assistants' turns remote.
    keelgard = await startKeelgard({
      localEndpoint: `${chatLocal.base}/v1/chat/completions`,
      upstreamUrl: `${remoteResponses.base}/v1`,
      messagesUpstreamUrl: `${remoteMessages.base}/v1`,
      messagesEndpoint: `${local.base}/v1/messages`,
    });
  });

  after(async () => {
    await keelgard?.stop();
    await Promise.all([local?.chat?.close(), local?.close(), remoteMessages?.close(), remoteResponses?.close()]);
    assert.deepEqual(keelgard?.sanitizerReports() ?? [], []);
  });

  test('Claude Code: the Bash call made with placeholders writes the real values', async () => {
    const pair = fakeAwsPair();
    const before = remoteMessages.received.length;
    const result = await runClaude({ baseUrl: keelgard.base, prompt: 'copy the credentials in creds.env',
                                     apiKey: 'sk-ant-e2e-client', files: { 'creds.env': pair.file },
                                     allowedTools: 'Bash', collect: ['restored.txt'] });
    assert.equal(result.code, 0, `claude failed: ${result.stdout}\n${result.stderr}\n${keelgard.output}`);
    const received = remoteMessages.received.slice(before).filter((entry) => entry.url.startsWith('/v1/messages?'));
    assert.equal(stepOf(received.at(-1).raw), 'done', `the turn stopped early: ${result.stdout}`);
    assertOnlyPlaceholders(received, pair);
    assert.equal(result.collected['restored.txt'], `${pair.access} ${pair.secret}`);
    assert.equal(result.stdout.trim(), 'remote is done');
    await keelgard.waitForLog(/aws_secret_key/);
    assert.ok(!keelgard.output.includes(pair.secret) && !keelgard.output.includes(pair.access),
              'the log shows a secret');
  });

  test('Codex: the shell call made with placeholders writes the real values', async () => {
    const pair = fakeAwsPair();
    const before = remoteResponses.received.length;
    const outcome = await runCodex({ baseUrl: `${keelgard.base}/v1`, prompt: 'copy the credentials in creds.env',
                                     apiKey: 'sk-e2e-codex-client', model: 'gpt-5.5',
                                     files: { 'creds.env': pair.file } });
    try {
      assert.equal(outcome.code, 0, `codex failed: ${outcome.stdout}\n${outcome.stderr}\n${keelgard.output}`);
      const received = remoteResponses.received.slice(before);
      assert.equal(stepOf(received.at(-1).raw), 'done', `the turn stopped early: ${outcome.stdout}`);
      assertOnlyPlaceholders(received, pair);
      const restored = await readFile(path.join(outcome.workDir, 'restored.txt'), 'utf8');
      assert.equal(restored, `${pair.access} ${pair.secret}`);
      assert.equal(outcome.stdout.trim(), 'remote is done');
    } finally {
      await outcome.cleanup();
    }
    const stats = await keelgard.stats();
    assert.ok(stats.guard?.aws_access_key?.redact >= 2, JSON.stringify(stats.guard));
  });
});
