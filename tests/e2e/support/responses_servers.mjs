// Fake model servers on loopback for the Responses suites: a remote that
// speaks the Responses API (whole answers and the streamed event sequence) and
// a chat-only local server, as llama-server is, that streams chat chunks and
// can answer with a tool call.
import { sendJson, sseEvent, startFakeServer } from './harness.mjs';

const CREATED = 1_700_000_555;

// Splits text into about `pieces` deltas, as a model streams it.
function deltasOf(text, pieces) {
  const size = Math.ceil(text.length / pieces) || 1;
  const deltas = [];
  for (let at = 0; at < text.length; at += size) deltas.push(text.slice(at, at + size));
  return deltas;
}

function responsesUsage({ inputTokens, outputTokens }) {
  return {
    input_tokens: inputTokens,
    input_tokens_details: { cached_tokens: 0 },
    output_tokens: outputTokens,
    output_tokens_details: { reasoning_tokens: 0 },
    total_tokens: inputTokens + outputTokens,
  };
}

function responseObject(model, id, status, output, usage) {
  return { id, object: 'response', created_at: CREATED, status, model, output, usage: usage ?? null };
}

// A whole Responses answer holding one message with `text`.
export function responseAnswer(model, text, { id = 'resp_e2e', inputTokens = 13, outputTokens = 5 } = {}) {
  const message = { id: 'msg_e2e', type: 'message', status: 'completed', role: 'assistant',
                    content: [{ type: 'output_text', text, annotations: [] }] };
  return responseObject(model, id, 'completed', [message], responsesUsage({ inputTokens, outputTokens }));
}

// The event sequence of a streamed Responses answer carrying `text` in
// `pieces` deltas; the usage comes with response.completed.
export function responseTextEvents(model, text, { id = 'resp_e2e', inputTokens = 13, outputTokens = 5, pieces = 3 } = {}) {
  const item = { id: 'msg_e2e', type: 'message', status: 'in_progress', role: 'assistant', content: [] };
  const part = { type: 'output_text', text: '', annotations: [] };
  const done = { ...item, status: 'completed', content: [{ ...part, text }] };
  const at = { item_id: item.id, output_index: 0, content_index: 0 };
  return [
    ['response.created', { response: responseObject(model, id, 'in_progress', []) }],
    ['response.in_progress', { response: responseObject(model, id, 'in_progress', []) }],
    ['response.output_item.added', { output_index: 0, item }],
    ['response.content_part.added', { ...at, part }],
    ...deltasOf(text, pieces).map((delta) => ['response.output_text.delta', { ...at, delta, logprobs: [] }]),
    ['response.output_text.done', { ...at, text, logprobs: [] }],
    ['response.content_part.done', { ...at, part: done.content[0] }],
    ['response.output_item.done', { output_index: 0, item: done }],
    ['response.completed', { response: responseObject(model, id, 'completed', [done],
                                                      responsesUsage({ inputTokens, outputTokens })) }],
  ];
}

// The event sequence of a streamed answer that is one tool call, preceded by a
// reasoning item as OpenAI's reasoning models send it: a function call
// ({ callId, name, args }) or, given `input` in place of `args`, a call of a
// custom (freeform) tool.
export function responseToolCallEvents(model, { callId, name, args, input, id = 'resp_e2e_call' }) {
  const reasoning = { id: 'rs_e2e', type: 'reasoning', summary: [{ type: 'summary_text', text: 'Run the command.' }],
                      encrypted_content: 'opaque-reasoning-state' };
  const custom = input !== undefined;
  const call = custom
    ? { id: 'ctc_e2e', type: 'custom_tool_call', status: 'completed', call_id: callId, name, input }
    : { id: 'fc_e2e', type: 'function_call', status: 'completed', call_id: callId, name, arguments: args };
  const text = custom ? input : args;
  const [deltaType, doneType, field] = custom
    ? ['response.custom_tool_call_input.delta', 'response.custom_tool_call_input.done', 'input']
    : ['response.function_call_arguments.delta', 'response.function_call_arguments.done', 'arguments'];
  return [
    ['response.created', { response: responseObject(model, id, 'in_progress', []) }],
    ['response.output_item.added', { output_index: 0, item: { ...reasoning, summary: [] } }],
    ['response.output_item.done', { output_index: 0, item: reasoning }],
    ['response.output_item.added', { output_index: 1, item: { ...call, status: 'in_progress', [field]: '' } }],
    ...deltasOf(text, 2).map((delta) => [deltaType, { item_id: call.id, output_index: 1, delta }]),
    [doneType, { item_id: call.id, output_index: 1, [field]: text }],
    ['response.output_item.done', { output_index: 1, item: call }],
    ['response.completed', { response: responseObject(model, id, 'completed', [reasoning, call],
                                                      responsesUsage({ inputTokens: 40, outputTokens: 9 })) }],
  ];
}

// Whether a Responses request carries the output of a tool call back.
export function carriesToolOutput(request) {
  return Array.isArray(request?.input) &&
         request.input.some((item) => item.type === 'function_call_output' || item.type === 'custom_tool_call_output');
}

// Writes the events one at a time with increasing sequence numbers, so each
// reaches the wire as its own chunk.
export async function streamResponseEvents(res, events, headers = {}) {
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', ...headers });
  let sequence = 0;
  for (const [type, data] of events) {
    res.write(`event: ${type}\ndata: ${JSON.stringify({ type, sequence_number: sequence, ...data })}\n\n`);
    sequence += 1;
    await new Promise((resolve) => setImmediate(resolve));
  }
  res.end();
}

// A Responses server that answers POST /v1/responses with `text` (streamed
// when asked), or with the events `events(entry)` gives when it gives any, and
// records what it received. Any other path gets a 404 in the OpenAI shape.
export async function startResponsesServer({ name, text = `${name} says hi`, events = () => null, headers = {},
                                             usage = { inputTokens: 13, outputTokens: 5 } } = {}) {
  return startFakeServer(async (entry, res) => {
    if (entry.method !== 'POST' || !entry.url.startsWith('/v1/responses')) {
      sendJson(res, 404, { error: { message: `${name}: no route ${entry.url}`, type: 'invalid_request_error' } });
      return;
    }
    const model = entry.json?.model ?? 'unknown';
    const scripted = events(entry);
    if (scripted) {
      await streamResponseEvents(res, scripted, headers);
    } else if (entry.json?.stream) {
      await streamResponseEvents(res, responseTextEvents(model, text, usage), headers);
    } else {
      sendJson(res, 200, responseAnswer(model, text, usage), headers);
    }
  });
}

function chatChunk(model, choices, extra = {}) {
  return { id: 'chatcmpl-e2e-local', object: 'chat.completion.chunk', created: CREATED, model, choices, ...extra };
}

// The chunks of a streamed chat answer carrying `text`, or one tool call when
// `toolCall` ({ id, name, args }) is given; the usage chunk comes last when the
// request asked for it.
export function chatChunks(request, { text, toolCall, promptTokens, completionTokens }) {
  const { model } = request;
  const chunks = [chatChunk(model, [{ index: 0, delta: { role: 'assistant', content: null }, finish_reason: null }])];
  if (toolCall) {
    const [head, ...rest] = deltasOf(toolCall.args, 2);
    chunks.push(chatChunk(model, [{ index: 0, finish_reason: null, delta: { tool_calls: [
      { index: 0, id: toolCall.id, type: 'function', function: { name: toolCall.name, arguments: head } }] } }]));
    for (const piece of rest) {
      chunks.push(chatChunk(model, [{ index: 0, finish_reason: null,
                                      delta: { tool_calls: [{ index: 0, function: { arguments: piece } }] } }]));
    }
    chunks.push(chatChunk(model, [{ index: 0, delta: {}, finish_reason: 'tool_calls' }]));
  } else {
    for (const piece of deltasOf(text, 3)) {
      chunks.push(chatChunk(model, [{ index: 0, delta: { content: piece }, finish_reason: null }]));
    }
    chunks.push(chatChunk(model, [{ index: 0, delta: {}, finish_reason: 'stop' }]));
  }
  if (request.stream_options?.include_usage) {
    chunks.push(chatChunk(model, [], { usage: { prompt_tokens: promptTokens, completion_tokens: completionTokens,
                                                total_tokens: promptTokens + completionTokens } }));
  }
  return chunks;
}

// A whole chat answer carrying `text`.
export function chatCompletion(request, { text, promptTokens, completionTokens }) {
  return {
    id: 'chatcmpl-e2e-local',
    object: 'chat.completion',
    created: CREATED,
    model: request.model,
    choices: [{ index: 0, message: { role: 'assistant', content: text }, finish_reason: 'stop' }],
    usage: { prompt_tokens: promptTokens, completion_tokens: completionTokens, total_tokens: promptTokens + completionTokens },
  };
}

// What llama-server answers when the prompt does not fit its context.
export function refuseContextOverflow(res) {
  sendJson(res, 400, {
    error: {
      code: 400,
      message: 'the request exceeds the available context size, try increasing it',
      type: 'exceed_context_size_error',
      n_prompt_tokens: 40960,
      n_ctx: 32768,
    },
  });
}

// A chat-only local server: POST /v1/chat/completions answered with `text`
// (streamed when asked), with the tool call `toolCall(entry)` gives when it
// gives one, or refused as too long when `refuse(entry)` holds. It has no
// Responses endpoint: a Responses request reaching it gets a 404.
export async function startChatServer({ name, text = `${name} says hi`, refuse = () => false, toolCall = () => null,
                                        usage = { promptTokens: 9, completionTokens: 4 } } = {}) {
  return startFakeServer(async (entry, res) => {
    if (entry.method !== 'POST' || entry.url !== '/v1/chat/completions') {
      sendJson(res, 404, { error: { code: 404, message: 'File Not Found', type: 'not_found_error' } });
      return;
    }
    if (refuse(entry)) {
      refuseContextOverflow(res);
      return;
    }
    const request = entry.json ?? {};
    const answer = { text, toolCall: toolCall(entry), ...usage };
    if (!request.stream) {
      sendJson(res, 200, chatCompletion(request, answer));
      return;
    }
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
    for (const chunk of chatChunks(request, answer)) {
      res.write(sseEvent(chunk));
      await new Promise((resolve) => setImmediate(resolve));
    }
    res.end(sseEvent('[DONE]'));
  });
}
