// The official OpenAI client library for Node.js calling a route keelgard
// does not serve itself (embeddings): it reaches the remote side unchanged and
// the answer comes back unchanged. Every assertion is about what a user of the
// library sees, or what the remote really received.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import OpenAI from 'openai';

import { sendJson, startFakeServer, startKeelgard } from './support/harness.mjs';
import { startChatServer } from './support/responses_servers.mjs';

const CLIENT_KEY = 'sk-e2e-passthrough-client';

// Embedding vectors that survive float32 exactly, so the base64 form the
// library asks for by default decodes to the same numbers.
const VECTORS = [[0.5, -0.25, 0.125], [1, 0, -2]];

function embeddingsAnswer(request) {
  const base64 = request.encoding_format === 'base64';
  return {
    object: 'list',
    model: request.model,
    data: VECTORS.map((vector, index) => ({
      object: 'embedding',
      index,
      embedding: base64 ? Buffer.from(new Float32Array(vector).buffer).toString('base64') : vector,
    })),
    usage: { prompt_tokens: 6, total_tokens: 6 },
  };
}

describe('OpenAI Node.js client: a pass-through route through keelgard', () => {
  let remote;
  let local;
  let keelgard;
  let client;

  before(async () => {
    remote = await startFakeServer((entry, res) => {
      if (entry.method === 'POST' && entry.url === '/v1/embeddings') return sendJson(res, 200, embeddingsAnswer(entry.json));
      return sendJson(res, 404, { error: { message: `no route ${entry.url}`, type: 'invalid_request_error' } });
    });
    local = await startChatServer({ name: 'local' });
    keelgard = await startKeelgard({
      localEndpoint: `${local.base}/v1/chat/completions`,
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

  // The library asks for base64 unless told otherwise, and decodes it.
  for (const encoding of ['float', undefined]) {
    test(`embeddings.create passes through unchanged (encoding ${encoding ?? 'left to the library'})`, async () => {
      const params = { model: 'text-embedding-e2e', input: ['first line', 'second line'] };
      if (encoding) params.encoding_format = encoding;
      const seen = remote.received.length;
      const answer = await client.embeddings.create(params);

      assert.deepEqual(answer.data.map((item) => item.embedding), VECTORS);
      assert.deepEqual(answer.usage, { prompt_tokens: 6, total_tokens: 6 });
      const sent = remote.received.slice(seen);
      assert.equal(sent.length, 1);
      assert.equal(sent[0].method, 'POST');
      assert.equal(sent[0].url, '/v1/embeddings');
      assert.equal(sent[0].raw, JSON.stringify({ ...params, encoding_format: encoding ?? 'base64' }));
      assert.equal(sent[0].headers.authorization, `Bearer ${CLIENT_KEY}`);
      assert.equal(local.received.length, 0);
    });
  }
});
