// The official OpenAI client library for Node.js talking to keelgard, with
// fake local and remote model servers behind it. Every assertion is about what
// a user of the library sees, or what the remote really received.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import OpenAI from 'openai';

import { sendJson, sseEvent, startFakeServer, startKeelgard, unusedPort, waitFor } from './support/harness.mjs';

const CLIENT_KEY = 'sk-e2e-client-key';
const CREATED = 1_700_000_123;

// What the fake remote streams for every streamed request, one write each.
const STREAM_DELTAS = ['Waves', ' fold', ' into', ' foam.'];
const STREAM_USAGE = { prompt_tokens: 17, completion_tokens: 4, total_tokens: 21 };

const RATE_LIMIT_MESSAGE =
  'Rate limit reached for e2e-limited in organization org-e2e on requests per min (RPM): Limit 3, Used 3, Requested 1.';

function completion(model, message, usage, id = 'chatcmpl-e2e') {
  return {
    id,
    object: 'chat.completion',
    created: CREATED,
    model,
    choices: [{ index: 0, message: { refusal: null, ...message }, logprobs: null, finish_reason: 'stop' }],
    usage: { ...usage, total_tokens: usage.prompt_tokens + usage.completion_tokens },
  };
}

function chunk(model, choices, extra = {}) {
  return { id: 'chatcmpl-e2e-stream', object: 'chat.completion.chunk', created: CREATED, model, choices, ...extra };
}

// Streams the deltas, then the usage event when it was asked for, then [DONE].
// With hold set, stops after the first two deltas and leaves the answer open.
async function streamAnswer(entry, res, { hold = false } = {}) {
  const { model } = entry.json;
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
  const events = [chunk(model, [{ index: 0, delta: { role: 'assistant', content: '' }, finish_reason: null }])];
  for (const text of STREAM_DELTAS) events.push(chunk(model, [{ index: 0, delta: { content: text }, finish_reason: null }]));
  events.push(chunk(model, [{ index: 0, delta: {}, finish_reason: 'stop' }]));
  if (entry.json.stream_options?.include_usage) events.push(chunk(model, [], { usage: STREAM_USAGE }));
  const toSend = hold ? events.slice(0, 3) : events;
  for (const event of toSend) {
    res.write(sseEvent(event));
    // Separate writes give separate chunks on the wire, as a real model does.
    await new Promise((resolve) => setImmediate(resolve));
  }
  if (hold) return;
  res.end(sseEvent('[DONE]'));
}

const WEATHER_TOOL = {
  type: 'function',
  function: {
    name: 'get_weather',
    description: 'Current weather for a city',
    parameters: {
      type: 'object',
      properties: { city: { type: 'string' }, unit: { type: 'string', enum: ['celsius', 'fahrenheit'] } },
      required: ['city'],
      additionalProperties: false,
    },
  },
};

const TOOL_CALL = { id: 'call_e2e_weather_1', type: 'function', function: { name: 'get_weather', arguments: '{"city":"Oslo","unit":"celsius"}' } };

function remoteHandler(entry, res) {
  const body = entry.json;
  if (!body) return sendJson(res, 400, { error: { message: 'body is not JSON' } });
  switch (body.model) {
    case 'e2e-limited':
      return sendJson(
        res,
        429,
        { error: { message: RATE_LIMIT_MESSAGE, type: 'requests', param: null, code: 'rate_limit_exceeded' } },
        { 'x-ratelimit-limit-requests': '3', 'x-ratelimit-remaining-requests': '0', 'retry-after': '20' },
      );
    case 'e2e-abort':
      return streamAnswer(entry, res, { hold: true });
    case 'e2e-tools': {
      const last = body.messages.at(-1);
      if (last.role === 'tool')
        return sendJson(
          res,
          200,
          completion(body.model, { role: 'assistant', content: 'It is 4 degrees and cloudy in Oslo.' }, { prompt_tokens: 61, completion_tokens: 11 }),
        );
      const answer = completion(
        body.model,
        { role: 'assistant', content: 'Let me look that up.', tool_calls: [TOOL_CALL] },
        { prompt_tokens: 48, completion_tokens: 19 },
        'chatcmpl-e2e-tools',
      );
      answer.choices[0].finish_reason = 'tool_calls';
      return sendJson(res, 200, answer);
    }
    default:
      if (body.stream) return streamAnswer(entry, res);
      return sendJson(
        res,
        200,
        completion(body.model, { role: 'assistant', content: 'Salt wind, grey water.' }, { prompt_tokens: 12, completion_tokens: 6 }),
        { 'x-request-id': 'req_e2e_remote_1', 'x-ratelimit-remaining-tokens': '149990' },
      );
  }
}

function localHandler(entry, res) {
  const body = entry.json;
  if (body?.stream) return streamAnswer(entry, res);
  return sendJson(res, 200, completion(body?.model, { role: 'assistant', content: 'Hello from the local model.' }, { prompt_tokens: 9, completion_tokens: 7 }));
}

// The requests the fake received for one model, in arrival order.
function requestsFor(fake, model) {
  return fake.received.filter((entry) => entry.json?.model === model);
}

// A prompt that keyword routing leaves on the remote side.
const userMessage = (text = 'Write a haiku about the sea.') => [{ role: 'user', content: text }];

describe('OpenAI Node.js client through keelgard', () => {
  let remote;
  let local;
  let keelgard;
  let client;
  let deadPort;

  before(async () => {
    remote = await startFakeServer(remoteHandler);
    local = await startFakeServer(localHandler);
    deadPort = await unusedPort();
    keelgard = await startKeelgard({
      localEndpoint: `${local.base}/v1/chat/completions`,
      localModel: 'local-small',
      upstreamUrl: `${remote.base}/v1`,
      upstreams: [{ name: 'gone', url: `http://127.0.0.1:${deadPort}/v1`, models: ['e2e-dead'] }],
    });
    // No retries: each call must reach the fakes exactly once, and errors
    // must surface from the first answer.
    client = new OpenAI({ baseURL: `${keelgard.base}/v1`, apiKey: CLIENT_KEY, maxRetries: 0, timeout: 30_000 });
  });

  after(async () => {
    await keelgard?.stop();
    await remote?.close();
    await local?.close();
    assert.deepEqual(keelgard?.sanitizerReports() ?? [], []);
  });

  test('a non-streamed completion arrives whole and the remote sees the request as sent', async () => {
    const params = { model: 'e2e-plain', messages: userMessage(), temperature: 0.5, max_tokens: 64, user: 'e2e-user' };
    const { data, response } = await client.chat.completions.create(params).withResponse();

    assert.equal(response.status, 200);
    assert.equal(data.choices[0].message.content, 'Salt wind, grey water.');
    assert.deepEqual(data.usage, { prompt_tokens: 12, completion_tokens: 6, total_tokens: 18 });
    assert.equal(response.headers.get('x-keelgard-request-id'), 'req_e2e_remote_1');
    assert.equal(response.headers.get('x-ratelimit-remaining-tokens'), '149990');

    const [seen] = requestsFor(remote, 'e2e-plain');
    assert.equal(seen.method, 'POST');
    assert.equal(seen.url, '/v1/chat/completions');
    assert.deepEqual(seen.json, params);
    assert.equal(seen.headers.authorization, `Bearer ${CLIENT_KEY}`);
    // The library's own headers stay between it and keelgard.
    assert.equal(seen.headers['x-stainless-lang'], undefined);

    const stats = await keelgard.stats();
    assert.equal(stats.per_model['e2e-plain'].requests, 1);
    assert.equal(stats.per_model['e2e-plain'].input_tokens, 12);
    assert.equal(stats.per_model['e2e-plain'].output_tokens, 6);
  });

  test('a completion naming the local model is answered by the local server', async () => {
    const completionResult = await client.chat.completions.create({ model: 'local-small', messages: userMessage('Say hello.') });
    assert.equal(completionResult.choices[0].message.content, 'Hello from the local model.');
    assert.equal(requestsFor(local, 'local-small').length, 1);
    assert.equal(requestsFor(remote, 'local-small').length, 0);
    const stats = await keelgard.stats();
    assert.equal(stats.llm.requests, 1);
    assert.equal(stats.llm.input_tokens, 9);
  });

  test('a streamed completion delivers every delta and the final usage to the stream iterator', async () => {
    const stream = await client.chat.completions.create({ model: 'e2e-stream', messages: userMessage(), stream: true });
    const deltas = [];
    let usage;
    let finishReason;
    for await (const event of stream) {
      for (const choice of event.choices) {
        if (choice.delta?.content) deltas.push(choice.delta.content);
        if (choice.finish_reason) finishReason = choice.finish_reason;
      }
      if (event.usage) usage = event.usage;
    }
    assert.deepEqual(deltas, STREAM_DELTAS);
    assert.equal(finishReason, 'stop');
    assert.deepEqual(usage, STREAM_USAGE);

    // The client asked for no usage; keelgard asks for it on its behalf.
    const [seen] = requestsFor(remote, 'e2e-stream');
    assert.equal(seen.json.stream, true);
    assert.deepEqual(seen.json.stream_options, { include_usage: true });

    await keelgard.waitForLog(/Stream complete \(model=e2e-stream elapsed=\d+\.\ds bytes=\d+\)/);
    const stats = await keelgard.stats();
    assert.equal(stats.per_model['e2e-stream'].stream_requests, 1);
    assert.equal(stats.per_model['e2e-stream'].input_tokens, STREAM_USAGE.prompt_tokens);
    assert.equal(stats.per_model['e2e-stream'].output_tokens, STREAM_USAGE.completion_tokens);
    assert.ok(stats.remote.stream_input_tokens >= STREAM_USAGE.prompt_tokens);
  });

  test('a tool call round trip reaches the remote exactly as the client sent it', async () => {
    const first = {
      model: 'e2e-tools',
      messages: [
        { role: 'system', content: 'You are a weather assistant.' },
        { role: 'user', content: 'Is it cold in Oslo right now?' },
      ],
      tools: [WEATHER_TOOL],
      tool_choice: 'auto',
      parallel_tool_calls: false,
    };
    const answer = await client.chat.completions.create(first);
    assert.equal(answer.choices[0].finish_reason, 'tool_calls');
    const assistant = answer.choices[0].message;
    assert.deepEqual(assistant.tool_calls, [TOOL_CALL]);

    const second = {
      ...first,
      messages: [
        ...first.messages,
        assistant,
        { role: 'tool', tool_call_id: TOOL_CALL.id, content: '{"temperature_c":4,"sky":"cloudy"}' },
      ],
    };
    const final = await client.chat.completions.create(second);
    assert.equal(final.choices[0].message.content, 'It is 4 degrees and cloudy in Oslo.');

    const seen = requestsFor(remote, 'e2e-tools');
    assert.equal(seen.length, 2);
    assert.deepEqual(seen[0].json, JSON.parse(JSON.stringify(first)));
    assert.deepEqual(seen[1].json, JSON.parse(JSON.stringify(second)));
    // The assistant turn keeps the keys the library returned with it.
    assert.equal(seen[1].json.messages[2].refusal, null);
  });

  test('an upstream 429 surfaces as the library RateLimitError with the upstream message', async () => {
    const err = await client.chat.completions.create({ model: 'e2e-limited', messages: userMessage() }).then(
      () => assert.fail('expected a rate-limit error'),
      (e) => e,
    );
    assert.ok(err instanceof OpenAI.RateLimitError, `got ${err?.constructor?.name}: ${err?.message}`);
    assert.equal(err.status, 429);
    assert.equal(err.message, `429 ${RATE_LIMIT_MESSAGE}`);
    assert.equal(err.code, 'rate_limit_exceeded');
    assert.equal(err.headers.get('x-ratelimit-remaining-requests'), '0');
    assert.equal(requestsFor(remote, 'e2e-limited').length, 1);

    const stats = await keelgard.stats();
    assert.equal(stats.per_model['e2e-limited'].rate_limits['x-ratelimit-remaining-requests'], '0');
    assert.equal(stats.per_model['e2e-limited'].rate_limits['x-ratelimit-limit-requests'], '3');
  });

  test('a streamed request answered 429 also surfaces as RateLimitError', async () => {
    const err = await client.chat.completions.create({ model: 'e2e-limited', messages: userMessage(), stream: true }).then(
      () => assert.fail('expected a rate-limit error'),
      (e) => e,
    );
    assert.ok(err instanceof OpenAI.RateLimitError, `got ${err?.constructor?.name}: ${err?.message}`);
    assert.equal(err.status, 429);
    assert.equal(err.message, `429 ${RATE_LIMIT_MESSAGE}`);
    assert.equal(requestsFor(remote, 'e2e-limited').at(-1).json.stream, true);
  });

  test('an unreachable upstream surfaces as the library APIError 502 with the keelgard message', async () => {
    const err = await client.chat.completions.create({ model: 'e2e-dead', messages: userMessage() }).then(
      () => assert.fail('expected an upstream error'),
      (e) => e,
    );
    assert.ok(err instanceof OpenAI.APIError, `got ${err?.constructor?.name}: ${err?.message}`);
    assert.ok(err instanceof OpenAI.InternalServerError);
    assert.equal(err.status, 502);
    assert.equal(err.code, 'UPSTREAM_ERROR');
    assert.match(err.error.message, /^Upstream error: Failed to call upstream: \S/);
    assert.equal(err.message, `502 ${err.error.message}`);
    await keelgard.waitForLog(/Non-stream connect failed \(model=e2e-dead elapsed=\d+\.\ds body_bytes=~28 connect=true timeout=false\): /);
  });

  test('a streamed request to an unreachable upstream surfaces as APIError 502', async () => {
    const err = await client.chat.completions.create({ model: 'e2e-dead', messages: userMessage(), stream: true }).then(
      () => assert.fail('expected an upstream error'),
      (e) => e,
    );
    assert.ok(err instanceof OpenAI.APIError, `got ${err?.constructor?.name}: ${err?.message}`);
    assert.equal(err.status, 502);
    assert.equal(err.code, 'UPSTREAM_ERROR');
    assert.match(err.error.message, /^Upstream error: Failed to call upstream: \S/);
  });

  test('an aborted stream leaves no completion log line and no usage counted', async () => {
    const before = await keelgard.stats();
    const stream = await client.chat.completions.create({ model: 'e2e-abort', messages: userMessage(), stream: true });
    const deltas = [];
    for await (const event of stream) {
      for (const choice of event.choices) if (choice.delta?.content) deltas.push(choice.delta.content);
      if (deltas.length === 2) stream.controller.abort();
    }
    assert.deepEqual(deltas, STREAM_DELTAS.slice(0, 2));

    // keelgard lets go of the remote answer once its client has gone.
    const [seen] = requestsFor(remote, 'e2e-abort');
    await waitFor(() => seen.closed, 'keelgard to drop the remote stream after the client aborted');

    // A complete stream afterwards gives the log a later point to wait for.
    const follow = await client.chat.completions.create({ model: 'e2e-after-abort', messages: userMessage(), stream: true });
    for await (const event of follow) void event;
    await keelgard.waitForLog(/Stream complete \(model=e2e-after-abort /);

    assert.equal(keelgard.logLines().filter((line) => line.includes('Stream complete (model=e2e-abort ')).length, 0);
    const stats = await keelgard.stats();
    assert.equal(stats.per_model['e2e-abort'].stream_requests, 1);
    assert.equal(stats.per_model['e2e-abort'].input_tokens, 0);
    assert.equal(stats.per_model['e2e-abort'].output_tokens, 0);
    assert.equal(stats.remote.stream_input_tokens, before.remote.stream_input_tokens + STREAM_USAGE.prompt_tokens);
    assert.equal(stats.remote.stream_output_tokens, before.remote.stream_output_tokens + STREAM_USAGE.completion_tokens);
    assert.equal(stats.remote.stream_mid_errors, before.remote.stream_mid_errors);
  });
});
