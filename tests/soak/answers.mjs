// The answers of the fake upstreams, made from the request alone: the fake
// that writes one and the client that checks what keelgard passed on make
// the same bytes, so any change on the way shows.
import { randomSource, seedOf } from './random.mjs';

const WORDS = ['river', 'stone', 'lantern', 'harbour', 'meadow', 'copper', 'signal', 'orchard', 'falcon', 'ember'];

// Above the tap's 64 KiB limit for a line it carries between chunks, so the
// usage of such a line would depend on how the line was cut: none is given.
// At most two of them: a stream flows only as fast as its client reads, and
// the whole of it must pass within keelgard's upstream time-out even while
// two hundred clients share the driver.
const BIG_LINE_MIN = 65_537;
const BIG_LINE_MAX = 160_000;
// A usage line this long is still carried whole, so it always counts.
const LONG_USAGE_LINE_PADDING = 59_000;
const BIG_BODY_CONTENT = 1_000_000;

function errorBody(message, type) {
  return JSON.stringify({ error: { message, type } });
}

const RATE_LIMIT_ERROR = errorBody('Rate limit reached for requests', 'requests');
const SERVER_ERROR = errorBody('The server had an error while processing your request.', 'server_error');
// The words "context" and "exceed" tell keelgard the conversation was too long.
const OVERFLOW_ERROR = errorBody(
  "This model's maximum context length is 4096 tokens; the messages exceed it.",
  'invalid_request_error',
);

// Cuts text at random places into at most `most` pieces, written one by one.
function pieces(text, rand, most) {
  const cuts = new Set();
  const count = rand.int(1, most) - 1;
  for (let i = 0; i < count && text.length > 1; i += 1) cuts.add(rand.int(1, text.length - 1));
  const sorted = [...cuts].sort((a, b) => a - b);
  const out = [];
  let start = 0;
  for (const cut of sorted) {
    out.push(text.slice(start, cut));
    start = cut;
  }
  out.push(text.slice(start));
  return out;
}

function words(rand, count) {
  return Array.from({ length: count }, () => rand.pick(WORDS)).join(' ');
}

function usageOf(rand) {
  return { prompt: rand.int(1, 4000), completion: rand.int(1, 2000) };
}

function usageField({ prompt, completion }) {
  return { prompt_tokens: prompt, completion_tokens: completion, total_tokens: prompt + completion };
}

function event(tag, fields, eol) {
  return `data: ${JSON.stringify({ id: tag.id, object: 'chat.completion.chunk', model: tag.model, ...fields })}${eol}${eol}`;
}

function contentEvent(tag, content, eol) {
  return event(tag, { soak_origin: tag.origin, choices: [{ index: 0, delta: { content } }] }, eol);
}

// A stream as a model server sends it: content deltas, the usage in one or
// two events (each adds), then the end marker; lines end in LF or CRLF.
function normalStream(tag, rand, withBigLines) {
  const eol = rand.pick(['\n', '\r\n']);
  let text = rand.next() < 0.3 ? `: keep-alive${eol}${eol}` : '';
  for (let i = rand.int(1, 8); i > 0; i -= 1) text += contentEvent(tag, words(rand, rand.int(1, 5)), eol);
  const reported = [];
  if (withBigLines) {
    for (let i = rand.int(1, 2); i > 0; i -= 1) text += contentEvent(tag, 'x'.repeat(rand.int(BIG_LINE_MIN, BIG_LINE_MAX)), eol);
    const usage = usageOf(rand);
    reported.push(usage);
    text += event(tag, { choices: [{ index: 0, delta: { content: 'y'.repeat(LONG_USAGE_LINE_PADDING) } }], usage: usageField(usage) }, eol);
  }
  for (let i = rand.int(1, 2); i > 0; i -= 1) {
    const usage = usageOf(rand);
    reported.push(usage);
    text += event(tag, { choices: [], usage: usageField(usage) }, eol);
  }
  text += `data: [DONE]${eol}${eol}`;
  const usage = reported.reduce((sum, u) => ({ prompt: sum.prompt + u.prompt, completion: sum.completion + u.completion }), {
    prompt: 0,
    completion: 0,
  });
  return { text, usage, most: withBigLines ? 24 : 12 };
}

function normalJson(tag, rand, contentLength) {
  const usage = usageOf(rand);
  const content = contentLength ? 'z'.repeat(contentLength) : words(rand, rand.int(3, 40));
  const body = {
    id: tag.id,
    object: 'chat.completion',
    model: tag.model,
    soak_origin: tag.origin,
    soak_messages: tag.messages,
    choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }],
    usage: usageField(usage),
  };
  return { text: JSON.stringify(body), usage, most: 4 };
}

// One answer of the fake at `origin` to request `id`. `pieces` is the body
// as written, `usage` what it reports, `paceMs` the pause after each piece,
// `declaredLength` a content length larger than what is sent, `status` null
// for no answer at all. Bodies are ASCII, so lengths are byte counts.
export function answerFor({ id, origin, model, messages, behaviour, stream }) {
  const rand = randomSource(seedOf(`${id}/${origin}/${behaviour}`));
  const tag = { id: `chatcmpl-${id}`, model, origin, messages };
  const headers =
    origin === 'local'
      ? { 'x-ratelimit-limit-requests': '5' }
      : { 'x-ratelimit-limit-requests': '1000', 'x-request-id': `req-${id}` };
  const answer = (status, contentType, { text, usage = null, most = 3 }, paceMs = 0, extra = {}) => ({
    status,
    headers: { 'content-type': contentType, ...headers, ...extra },
    pieces: pieces(text, rand, most),
    usage,
    paceMs,
  });
  const json = (status, body, extra) => answer(status, 'application/json', body, 0, extra);
  const sse = (body, paceMs) => answer(200, 'text/event-stream', body, paceMs);

  switch (behaviour) {
    case 'status_429':
      return json(429, { text: RATE_LIMIT_ERROR }, { 'x-ratelimit-remaining-requests': '0', 'retry-after': '1' });
    case 'status_500':
      return json(500, { text: SERVER_ERROR });
    case 'overflow':
      return json(400, { text: OVERFLOW_ERROR });
    case 'invalid_json':
      // Usage figures inside text that is no JSON must never be counted.
      if (stream) {
        return sse({
          text:
            'data: {"usage":{"prompt_tokens":11,"completion_tokens":22},}\n\n' +
            'data: {"choices":[{"delta":{"content":"cut"}}]\n\ndata: [DONE]\n\n',
        });
      }
      return json(200, { text: `{"id":"${tag.id}","usage":{"prompt_tokens":11,"completion_tokens":22},"choices":[` });
    case 'reset_mid':
    case 'hang_body': {
      // Only the start of an answer, never its usage: the rest never comes.
      if (stream) {
        let text = '';
        for (let i = rand.int(1, 4); i > 0; i -= 1) text += contentEvent(tag, words(rand, 3), '\n');
        return sse({ text });
      }
      const whole = normalJson(tag, rand, 0).text;
      const start = json(200, { text: whole.slice(0, Math.floor(whole.length / 2)) });
      start.declaredLength = whole.length;
      return start;
    }
    case 'big':
      return stream ? sse(normalStream(tag, rand, true)) : json(200, normalJson(tag, rand, BIG_BODY_CONTENT));
    case 'abort': {
      // Long enough for the client to leave in the middle; no usage, because
      // whether keelgard still reads it depends on when the client left.
      if (!stream) return { status: null };
      let text = '';
      for (let i = 0; i < 60; i += 1) text += contentEvent(tag, words(rand, 2), '\n');
      const slow = sse({ text: `${text}data: [DONE]\n\n`, most: 1 }, 25);
      slow.pieces = `${text}data: [DONE]\n\n`.match(/[^\n]*\n\n/g);
      return slow;
    }
    default:
      return stream ? sse(normalStream(tag, rand, false), rand.int(0, 3)) : json(200, normalJson(tag, rand, 0));
  }
}
