// The official Anthropic TypeScript SDK (pinned in the lock file) talking to
// keelgard, with fake local and remote Messages servers behind it. Every
// assertion is about what a user of the SDK sees, or what a side received.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import Anthropic from '@anthropic-ai/sdk';

import { startKeelgard } from './support/harness.mjs';
import { startMessagesServer } from './support/messages_servers.mjs';

const CLIENT_KEY = 'sk-ant-e2e-sdk';
const LOCAL_MODEL = 'local-small';
const MODEL = 'claude-e2e';

// The header that carried the client's key, whichever the SDK chose.
function keyHeader(entry) {
  if (entry.headers['x-api-key']) return entry.headers['x-api-key'];
  return entry.headers.authorization?.replace(/^Bearer /, '');
}

describe('Anthropic SDK through keelgard', () => {
  let local;
  let remote;
  let keelgard;
  let client;

  before(async () => {
    local = await startMessagesServer({ name: 'local', usage: { input_tokens: 21, output_tokens: 5 } });
    remote = await startMessagesServer({
      name: 'remote',
      headers: { 'anthropic-ratelimit-tokens-remaining': '9000', 'request-id': 'req_e2e_sdk', 'x-hidden': 'no' },
      usage: { input_tokens: 40, output_tokens: 12 },
    });
    keelgard = await startKeelgard({
      localEndpoint: `${local.base}/v1/chat/completions`,
      localModel: LOCAL_MODEL,
      upstreamUrl: `${remote.base}/v1`,
      messagesUpstreamUrl: `${remote.base}/v1`,
      messagesEndpoint: `${local.base}/v1/messages`,
    });
    // No retries: each call must reach the fakes exactly once.
    client = new Anthropic({ baseURL: keelgard.base, apiKey: CLIENT_KEY, maxRetries: 0, timeout: 30_000 });
  });

  after(async () => {
    await keelgard?.stop();
    await local?.close();
    await remote?.close();
    assert.deepEqual(keelgard?.sanitizerReports() ?? [], []);
  });

  test('a non-streamed message comes from the remote side with its headers, the client key forwarded', async () => {
    const params = { model: MODEL, max_tokens: 64, temperature: 0.5, messages: [{ role: 'user', content: 'Write a haiku about the sea.' }] };
    const { data, response } = await client.messages.create(params).withResponse();

    assert.equal(data.content[0].text, 'remote says hi');
    assert.deepEqual(data.usage, { input_tokens: 40, output_tokens: 12 });
    assert.equal(response.headers.get('request-id'), 'req_e2e_sdk');
    assert.equal(response.headers.get('anthropic-ratelimit-tokens-remaining'), '9000');
    assert.equal(response.headers.get('x-hidden'), null);
    assert.equal(local.received.length, 0);
    const sent = remote.received.at(-1);
    assert.equal(sent.url, '/v1/messages');
    assert.deepEqual(sent.json, params);
    assert.equal(keyHeader(sent), CLIENT_KEY);
    assert.ok(sent.headers['anthropic-version']);

    const stats = await keelgard.stats();
    assert.equal(stats.per_model[MODEL].input_tokens, 40);
    assert.equal(stats.per_model[MODEL].requests, 1);
    assert.equal(stats.per_model[MODEL].rate_limits['anthropic-ratelimit-tokens-remaining'], '9000');
  });

  test('a streamed shell prompt is answered by the local model event by event', async () => {
    const stream = client.messages.stream({ model: MODEL, max_tokens: 64, messages: [{ role: 'user', content: 'ls -la in the repo' }] });
    const pieces = [];
    stream.on('text', (text) => pieces.push(text));
    const message = await stream.finalMessage();

    assert.equal(pieces.join(''), 'local says hi');
    assert.ok(pieces.length > 1, 'the text arrives in several events');
    assert.equal(message.usage.output_tokens, 5);
    const sent = local.received.at(-1);
    assert.equal(sent.json.model, LOCAL_MODEL);
    assert.equal(sent.json.stream, true);
    assert.equal(keyHeader(sent), undefined, 'the local server never gets the client key');

    await keelgard.waitForLog(/Stream complete \(model=local-small /);
    const stats = await keelgard.stats();
    assert.equal(stats.llm.stream_requests, 1);
    assert.equal(stats.llm.stream_input_tokens, 21);
    assert.equal(stats.llm.stream_output_tokens, 5);
  });

  test('token counts come from the side the request would go to', async () => {
    const remoteCount = await client.messages.countTokens({ model: MODEL, messages: [{ role: 'user', content: 'please explain' }] });
    assert.equal(remote.received.at(-1).url, '/v1/messages/count_tokens');
    const localCount = await client.messages.countTokens({ model: MODEL, messages: [{ role: 'user', content: 'ls -la' }] });
    assert.equal(local.received.at(-1).url, '/v1/messages/count_tokens');
    assert.ok(remoteCount.input_tokens > 0 && localCount.input_tokens > 0);
  });

  test('a body keelgard refuses surfaces as the SDK error naming the field', async () => {
    const before = remote.received.length + local.received.length;
    await assert.rejects(
      client.messages.create({ model: MODEL, max_tokens: 64, messages: 'not a list' }),
      (err) => {
        assert.ok(err instanceof Anthropic.BadRequestError);
        assert.equal(err.status, 400);
        assert.equal(err.error.type, 'error');
        assert.equal(err.error.error.type, 'invalid_request_error');
        assert.match(err.error.error.message, /^messages: /);
        return true;
      },
    );
    assert.equal(remote.received.length + local.received.length, before);
  });
});
