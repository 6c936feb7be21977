// The driver's own account of the soak: every request with what its client
// saw, held against what its plan says it must see, and the figures that
// follow for /stats (requests that reached the chat handler, streamed
// attempts, streams that broke off).
import { answerFor } from './answers.mjs';
import { LOCAL_MODEL, expectedOutcome, isLocalFirst } from './plans.mjs';

function bump(counts, key, by = 1) {
  counts[key] = (counts[key] ?? 0) + by;
}

function isUpstreamError(result) {
  try {
    return JSON.parse(result.body).error.code === 'UPSTREAM_ERROR';
  } catch {
    return false;
  }
}

function expectedAnswer(plan, origin, behaviour) {
  const model = origin === 'local' ? LOCAL_MODEL : plan.model;
  return answerFor({ id: plan.id, origin, model, messages: plan.messages.length, behaviour, stream: plan.stream });
}

// What the client saw, as a label, and what is wrong with it (null when it
// is what the plan says). Both can be true of a stream whose client meant
// to leave: if the answer ended before it could, it must be that whole answer.
function judge(plan, result) {
  const expected = expectedOutcome(plan);
  if (result.status === null && !result.left) return { label: 'no answer', problem: `no answer: ${result.error}` };

  if (expected.kind === 'left') {
    if (result.left) return { label: 'left', problem: null };
    const whole = expectedAnswer(plan, isLocalFirst(plan) ? 'local' : 'remote', 'abort');
    if (plan.stream && result.complete && result.body === whole.pieces.join('')) return { label: 'left', problem: null };
    return { label: `${result.status}`, problem: `answered ${result.status} to a client that was to leave` };
  }
  if (expected.kind === 'failed') {
    const ok = result.complete && result.status === 502 && isUpstreamError(result);
    return { label: '502', problem: ok ? null : `expected keelgard's 502, got ${describe(result)}` };
  }
  if (expected.kind === 'cut_off') {
    const ok = result.status === 200 && !result.complete && !result.left;
    return { label: 'cut off', problem: ok ? null : `expected a stream cut off after its head, got ${describe(result)}` };
  }

  const answer = expectedAnswer(plan, expected.origin, expected.behaviour);
  const contentType = plan.stream && expected.behaviour !== 'overflow' ? 'text/event-stream' : 'application/json';
  const body = answer.pieces.join('');
  const label = `${answer.status}`;
  if (!result.complete || result.status !== answer.status || result.contentType !== contentType) {
    return { label, problem: `expected ${answer.status} ${contentType} from ${expected.origin}, got ${describe(result)}` };
  }
  if (result.body !== body) {
    return { label, problem: `body differs from what ${expected.origin} sent (${result.body.length} of ${body.length} bytes)` };
  }
  return { label, problem: null };
}

function describe(result) {
  const ending = result.left ? 'left' : result.complete ? 'complete' : `incomplete (${result.error ?? 'cut off'})`;
  return `${result.status} ${result.contentType}, ${ending}, ${result.body.length} bytes`;
}

export class Ledger {
  constructor() {
    this.requests = 0;
    // Requests keelgard's chat handler saw: every one with an answer head,
    // or whose client left only after an upstream had the request.
    this.reached = 0;
    this.unknownReach = 0;
    this.streams = { llm: 0, remote: 0, models: {} };
    this.midErrors = 0;
    this.kinds = {};
    this.behaviours = {};
    this.outcomes = {};
    this.slow = {};
    this.problems = [];
    this.problemCount = 0;
  }

  record(plan, result) {
    this.requests += 1;
    bump(this.kinds, `${plan.protocol} ${plan.stream ? 'stream' : 'plain'} ${plan.route}`);
    bump(this.behaviours, plan.first);
    const { label, problem } = judge(plan, result);
    bump(this.outcomes, label);
    if (problem) this.problem(`request ${plan.id} (${plan.protocol} ${plan.stream ? 'stream' : 'plain'} ${plan.route} ${plan.first}): ${problem}`);

    if (result.status === null && !result.left) {
      this.unknownReach += 1;
      return;
    }
    this.reached += 1;
    if (plan.stream) {
      const local = isLocalFirst(plan);
      this.streams[local ? 'llm' : 'remote'] += 1;
      bump(this.streams.models, local ? LOCAL_MODEL : plan.model);
    }
    if (plan.stream && expectedOutcome(plan).kind === 'cut_off' && !problem) this.midErrors += 1;
  }

  // A slow client's exchange: only an answered one reached the handler.
  recordSlow(plan, { outcome, status }) {
    bump(this.slow, outcome);
    if (outcome === 'answered') {
      this.reached += 1;
      if (status !== 200) this.problem(`slow request ${plan.id}: answered ${status}`);
    } else if (outcome === 'no_answer') {
      this.unknownReach += 1;
      this.problem(`slow request ${plan.id}: sent whole, never answered`);
    }
  }

  problem(text) {
    this.problemCount += 1;
    if (this.problems.length < 15) this.problems.push(text);
  }
}
