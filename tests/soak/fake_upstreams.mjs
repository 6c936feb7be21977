// The fake upstreams of the soak, run as a child process of the driver so
// that the driver's load never delays their answers: a local model server
// and two remote upstreams ("alpha", which also serves the catch-all URL,
// and "beta", which wants its own key). They speak real HTTP/1.1 and behave
// as each request's plan says, and they count what they sent in the answers
// keelgard counts, for the driver to hold against /stats.
//
// Messages from the driver: { type: 'tally' }, { type: 'stop' }.
// Messages to the driver: { type: 'ready', ports }, { type: 'received', id }
// (a request whose client leaves before any answer has arrived), { type:
// 'tally', tally }.
import { once } from 'node:events';
import http from 'node:http';
import { setTimeout as sleep } from 'node:timers/promises';

import { answerFor } from './answers.mjs';
import {
  ALPHA_MODELS,
  BETA_AGENT,
  BETA_KEY,
  BETA_MODELS,
  CATCHALL_MODEL,
  LOCAL_MODEL,
  behaviourAt,
  fallsBack,
  isLocalFirst,
} from './plans.mjs';

const tally = {
  llm: { requests: 0, input_tokens: 0, output_tokens: 0, stream_input_tokens: 0, stream_output_tokens: 0 },
  remote: {
    requests: 0,
    input_tokens: 0,
    output_tokens: 0,
    stream_input_tokens: 0,
    stream_output_tokens: 0,
    bypass_requests: 0,
  },
  models: {}, // name -> { requests, input_tokens, output_tokens }
  answeredModels: {}, // remote model -> true once keelgard read a whole answer for it
  rateLimitedModels: {}, // remote model -> true once keelgard read a whole 429 for it
  received: { local: 0, alpha: 0, beta: 0 },
  anomalies: [],
  anomalyCount: 0,
};

function anomaly(text) {
  tally.anomalyCount += 1;
  if (tally.anomalies.length < 20) tally.anomalies.push(text);
}

function modelEntry(name) {
  tally.models[name] ??= { requests: 0, input_tokens: 0, output_tokens: 0 };
  return tally.models[name];
}

// Adds an answer that reached keelgard whole, by the rules keelgard counts
// by: a stream adds the usage it reports; a plain answer adds one request
// when its body is JSON (a bypass even when it is not) and its usage.
function count(origin, plan, behaviour, stream, model, answer) {
  const usage = answer.usage ?? { prompt: 0, completion: 0 };
  const bypass = origin === 'remote' && plan.route === 'bypass';
  if (origin === 'remote') {
    // keelgard keeps a remote answer's rate limits, and so an entry for its
    // model, whatever the body.
    modelEntry(model);
    tally.answeredModels[model] = true;
    if (answer.status === 429) tally.rateLimitedModels[model] = true;
  }
  if (!stream && behaviour === 'invalid_json' && !bypass) return;
  const entry = modelEntry(model);
  const totals = origin === 'local' ? tally.llm : tally.remote;
  if (stream) {
    totals.stream_input_tokens += usage.prompt;
    totals.stream_output_tokens += usage.completion;
  } else {
    if (bypass) tally.remote.bypass_requests += 1;
    else totals.requests += 1;
    entry.requests += 1;
    totals.input_tokens += usage.prompt;
    totals.output_tokens += usage.completion;
  }
  entry.input_tokens += usage.prompt;
  entry.output_tokens += usage.completion;
}

// What keelgard must have sent to this fake for this plan.
function check(name, req, body, plan) {
  const where = `${name} got request ${plan.id} (${plan.route}, ${plan.first})`;
  if (name === 'local') {
    if (!isLocalFirst(plan)) anomaly(`${where}: not a local route`);
    if (body.model !== LOCAL_MODEL) anomaly(`${where}: model ${body.model}`);
    if (req.headers.authorization !== undefined) anomaly(`${where}: authorization header sent to the local model`);
  } else {
    if (isLocalFirst(plan) && !fallsBack(plan)) anomaly(`${where}: a remote call that should not happen`);
    const expected = ALPHA_MODELS.includes(body.model)
      ? ['alpha', '/v1/chat/completions']
      : BETA_MODELS.includes(body.model)
        ? ['beta', '/v1/chat/completions']
        : body.model === CATCHALL_MODEL
          ? ['alpha', '/catchall/v1/chat/completions']
          : [null, null];
    if (expected[0] !== name || expected[1] !== req.url) anomaly(`${where}: model ${body.model} at ${req.url}`);
    const auth = name === 'beta' ? `Bearer ${BETA_KEY}` : (plan.auth ?? undefined);
    if (req.headers.authorization !== auth) anomaly(`${where}: authorization ${req.headers.authorization}`);
    if (name === 'beta' && req.headers['user-agent'] !== BETA_AGENT) anomaly(`${where}: user agent`);
  }
  if (body.stream === true && body.stream_options?.include_usage !== true) anomaly(`${where}: usage not asked for`);
}

function waitForDrain(res) {
  return new Promise((resolve) => {
    const done = () => {
      res.off('drain', done);
      res.off('close', done);
      resolve();
    };
    res.on('drain', done);
    res.on('close', done);
  });
}

// Writes the pieces one by one; true once the last one was handed to the
// system, false when the connection went away before.
async function writePieces(res, answer) {
  let flushed = Promise.resolve(true);
  for (const piece of answer.pieces) {
    if (res.destroyed) return false;
    flushed = new Promise((resolve) => res.write(piece, (err) => resolve(!err)));
    if (res.writableNeedDrain) await waitForDrain(res);
    await sleep(answer.paceMs);
  }
  return Promise.race([flushed, once(res, 'close').then(() => false)]);
}

async function respond(name, req, res, body) {
  const plan = body.soak;
  const origin = name === 'local' ? 'local' : 'remote';
  const stream = body.stream === true;
  const behaviour = behaviourAt(origin, plan);
  tally.received[name] += 1;
  check(name, req, body, plan);

  if (behaviour === 'close_at_once') return req.socket.destroy();
  if (behaviour === 'hang_head') return undefined; // until keelgard's time-out closes the connection

  const answer = answerFor({ id: plan.id, origin, model: body.model, messages: body.messages.length, behaviour, stream });
  if (answer.status === null) {
    process.send({ type: 'received', id: plan.id });
    return undefined; // until the client's leaving closes the connection
  }
  const length = answer.declaredLength ?? answer.pieces.reduce((sum, piece) => sum + piece.length, 0);
  const headers = stream ? { ...answer.headers } : { ...answer.headers, 'content-length': length };
  if (plan.close) headers.connection = 'close';
  res.writeHead(answer.status, headers);
  if (!(await writePieces(res, answer))) return undefined;

  if (behaviour === 'hang_body') return undefined;
  if (behaviour === 'reset_mid') {
    // Half the time a reset, half the time an orderly close: both leave the body unfinished.
    if (plan.id % 2 === 0) req.socket.resetAndDestroy();
    else req.socket.destroy();
    return undefined;
  }
  // Counted once all of it is out: keelgard may close the connection as
  // soon as it has read a body of the declared length.
  count(origin, plan, behaviour, stream, body.model, answer);
  res.end();
  return undefined;
}

function startServer(name) {
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      let body;
      try {
        body = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      } catch {
        body = null;
      }
      if (!body?.soak) {
        anomaly(`${name} got a request that is not a soak request: ${req.method} ${req.url}`);
        res.writeHead(400).end();
        return;
      }
      respond(name, req, res, body).catch((err) => {
        anomaly(`${name} failed on request ${body.soak.id}: ${err.message}`);
        res.destroy();
      });
    });
  });
  server.listen(0, '127.0.0.1');
  return server;
}

const servers = { local: startServer('local'), alpha: startServer('alpha'), beta: startServer('beta') };
await Promise.all(Object.values(servers).map((server) => once(server, 'listening')));
const ports = Object.fromEntries(Object.entries(servers).map(([name, server]) => [name, server.address().port]));

// Nothing to serve once the driver is gone, however it ended.
process.on('disconnect', () => process.exit(0));
process.on('message', (message) => {
  if (message.type === 'tally') process.send({ type: 'tally', tally });
  if (message.type === 'stop') {
    for (const server of Object.values(servers)) {
      server.closeAllConnections();
      server.close();
    }
    process.disconnect();
  }
});
process.send({ type: 'ready', ports });
