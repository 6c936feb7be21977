// The official OpenAI client library for Node.js using keelgard's Responses
// route, answered by the remote side as it is or by a chat-only local server
// through translation, whole and streamed. Every assertion is about what a
// user of the library sees, or what a side really received.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import OpenAI from 'openai';

import { sendJson, startFakeServer, startKeelgard } from './support/harness.mjs';
import { responseAnswer, responseTextEvents, startChatServer, streamResponseEvents }
  from './support/responses_servers.mjs';

const CLIENT_KEY = 'sk-e2e-responses-client';
const LOCAL_MODEL = 'local-small';
const MODEL = 'gpt-e2e';
const REMOTE_TEXT = 'Salt wind, grey water.';
const LOCAL_TEXT = 'Three files and a folder.';

// The remote side: Responses, whole or streamed.
async function remoteHandler(entry, res) {
  const body = entry.json ?? {};
  if (entry.method !== 'POST' || entry.url !== '/v1/responses') {
    return sendJson(res, 404, { error: { message: `no route ${entry.url}`, type: 'invalid_request_error' } });
  }
  const usage = { inputTokens: 31, outputTokens: 8 };
  if (body.stream) return streamResponseEvents(res, responseTextEvents(body.model, REMOTE_TEXT, { ...usage, pieces: 4 }));
  return sendJson(res, 200, responseAnswer(body.model, REMOTE_TEXT, usage));
}

// What the library gives for one call: the text, the usage and, when
// streamed, the events' types and sequence numbers.
async function call(client, params) {
  const answer = await client.responses.create(params);
  if (!params.stream) return { text: answer.output_text, usage: answer.usage, status: answer.status };
  const types = [];
  const numbers = [];
  let deltas = '';
  let completed;
  for await (const event of answer) {
    types.push(event.type);
    numbers.push(event.sequence_number);
    if (event.type === 'response.output_text.delta') deltas += event.delta;
    if (event.type === 'response.completed') completed = event.response;
  }
  return { text: deltas, usage: completed?.usage, status: completed?.status, types, numbers };
}

const SHELL_PROMPT = 'list the files in this directory';

// Where a request goes and what comes back. A shell prompt goes local; a
// haiku stays remote.
const CASES = [
  { label: 'remote, whole', stream: false, input: 'Write a haiku about the sea.', side: 'remote',
    text: REMOTE_TEXT, usage: [31, 8] },
  { label: 'remote, streamed', stream: true, input: 'Write a haiku about the sea.', side: 'remote',
    text: REMOTE_TEXT, usage: [31, 8] },
  { label: 'local through translation, whole', stream: false, input: SHELL_PROMPT, side: 'local',
    text: LOCAL_TEXT, usage: [23, 6] },
  { label: 'local through translation, streamed', stream: true, input: SHELL_PROMPT, side: 'local',
    text: LOCAL_TEXT, usage: [23, 6] },
];

describe('OpenAI Node.js client: the Responses route through keelgard', () => {
  let remote;
  let local;
  let keelgard;
  let client;

  before(async () => {
    remote = await startFakeServer(remoteHandler);
    local = await startChatServer({ name: 'local', text: LOCAL_TEXT, usage: { promptTokens: 23, completionTokens: 6 } });
    keelgard = await startKeelgard({
      localEndpoint: `${local.base}/v1/chat/completions`,
      localModel: LOCAL_MODEL,
      upstreamUrl: `${remote.base}/v1`,
    });
    // No retries: each call must reach the fakes exactly once.
    client = new OpenAI({ baseURL: `${keelgard.base}/v1`, apiKey: CLIENT_KEY, maxRetries: 0, timeout: 30_000 });
  });

  after(async () => {
    await keelgard?.stop();
    await remote?.close();
    await local?.close();
    assert.deepEqual(keelgard?.sanitizerReports() ?? [], []);
  });

  for (const c of CASES) {
    test(`responses.create, ${c.label}: the text and usage the library reports`, async () => {
      const params = { model: MODEL, instructions: 'Answer in one line.', input: c.input, max_output_tokens: 64,
                       stream: c.stream };
      const seen = [remote, local].map((fake) => fake.received.length);
      const got = await call(client, params);
      const [atRemote, atLocal] = [remote, local].map((fake, i) => fake.received.slice(seen[i]));

      assert.equal(got.text, c.text);
      assert.equal(got.status, 'completed');
      assert.equal(got.usage.input_tokens, c.usage[0]);
      assert.equal(got.usage.output_tokens, c.usage[1]);
      if (c.stream) {
        assert.equal(got.types[0], 'response.created');
        assert.equal(got.types.at(-1), 'response.completed');
        assert.ok(got.types.includes('response.output_item.done'));
        assert.ok(got.numbers.every((n, i) => i === 0 || n > got.numbers[i - 1]), `sequence ${got.numbers}`);
      }

      if (c.side === 'remote') {
        assert.equal(atLocal.length, 0);
        assert.equal(atRemote.length, 1);
        assert.equal(atRemote[0].url, '/v1/responses');
        assert.deepEqual(atRemote[0].json, params);
        assert.equal(atRemote[0].headers.authorization, `Bearer ${CLIENT_KEY}`);
      } else {
        assert.equal(atRemote.length, 0);
        assert.equal(atLocal.length, 1);
        const sent = atLocal[0].json;
        assert.equal(sent.model, LOCAL_MODEL);
        assert.deepEqual(sent.messages, [{ role: 'system', content: 'Answer in one line.' },
                                         { role: 'user', content: SHELL_PROMPT }]);
        assert.equal(sent.max_tokens, 64);
        assert.equal(Boolean(sent.stream), c.stream);
      }
    });
  }

  test('responses.create counts the usage of both sides in /stats', async () => {
    const before = await keelgard.stats();
    await call(client, { model: MODEL, input: 'Write a haiku about the sea.', stream: true });
    await call(client, { model: MODEL, input: SHELL_PROMPT, stream: true });
    const stats = await keelgard.stats();
    const added = (side, key) => (stats[side]?.[key] ?? 0) - (before[side]?.[key] ?? 0);
    assert.equal(added('remote', 'stream_input_tokens'), 31);
    assert.equal(added('remote', 'stream_output_tokens'), 8);
    assert.equal((stats.per_model[LOCAL_MODEL]?.input_tokens ?? 0) - (before.per_model[LOCAL_MODEL]?.input_tokens ?? 0), 23);
  });
});
