// What one soak request is: its route through keelgard, how the first
// upstream it reaches behaves, and therefore what the client must see.
export const LOCAL_MODEL = 'soak-local';
export const ALPHA_MODELS = ['alpha-1', 'alpha-2'];
export const BETA_MODELS = ['beta-1'];
export const DEAD_MODEL = 'dead-1';
export const CATCHALL_MODEL = 'catchall-1';
export const BETA_KEY = 'soak-key-b';
export const BETA_AGENT = 'soak-agent/1.0';

// Texts the keyword classifier sends to the local model (SHELL and META)...
const FAST_TEXTS = ['please list the files in src', 'who are you, briefly?', 'grep for TODO in the tree'];
// ...and texts it leaves to the remote side.
const REMOTE_TEXTS = [
  'Summarise our conversation so far.',
  'Translate this sentence into French: good morning.',
  'Write a haiku about rivers.',
];

const ROUTES = { local: 14, fast: 20, remote: 38, catchall: 8, bypass: 12, dead: 4 };
const BEHAVIOURS = {
  normal: 60,
  big: 4,
  invalid_json: 4,
  status_429: 5,
  status_500: 4,
  close_at_once: 4,
  reset_mid: 4,
  hang_head: 2,
  hang_body: 2,
  abort: 6,
  overflow: 5,
};

export function isLocalFirst(plan) {
  return plan.route === 'local' || plan.route === 'fast';
}

// keelgard tries the remote side after a local failure only for requests
// it chose to send to the local model itself; a streamed answer whose head
// has arrived is never retried.
export function fallsBack(plan) {
  if (plan.route !== 'fast') return false;
  if (['close_at_once', 'hang_head', 'overflow'].includes(plan.first)) return true;
  return !plan.stream && ['reset_mid', 'hang_body'].includes(plan.first);
}

// How the fake at `origin` behaves for this request: the remote side only
// sees a locally routed request as a fallback, and answers those normally.
export function behaviourAt(origin, plan) {
  return origin === 'remote' && isLocalFirst(plan) ? 'normal' : plan.first;
}

function conversation(rand, text) {
  const messages = [];
  if (rand.next() < 0.5) messages.push({ role: 'system', content: 'You are a concise assistant.' });
  for (let i = rand.int(0, 2); i > 0; i -= 1) {
    messages.push({ role: 'user', content: 'Earlier question.' }, { role: 'assistant', content: 'Earlier answer.' });
  }
  messages.push({ role: 'user', content: text });
  return messages;
}

function modelFor(rand, route) {
  switch (route) {
    case 'local':
      return LOCAL_MODEL;
    case 'catchall':
      return CATCHALL_MODEL;
    case 'dead':
      return DEAD_MODEL;
    case 'fast':
      return rand.pick([...ALPHA_MODELS, ...BETA_MODELS, CATCHALL_MODEL]);
    default:
      return rand.pick([...ALPHA_MODELS, ...BETA_MODELS]);
  }
}

export function choosePlan(rand, id, protocol) {
  const stream = rand.next() < 0.5;
  const route = rand.weighted(ROUTES);
  // A bypass only matters without streaming; a streamed one is an ordinary remote request.
  const weights = { ...BEHAVIOURS, overflow: stream && (route === 'local' || route === 'fast') ? BEHAVIOURS.overflow : 0 };
  const first = route === 'dead' ? 'refused' : rand.weighted(weights);
  const headers = { 'content-type': 'application/json' };
  if (route === 'bypass') headers['x-keelgard-bypass'] = rand.pick(['true', 'TRUE', 'True']);
  if (rand.next() < 0.3) headers.authorization = `Bearer client-${id}`;
  const plan = { id, protocol, stream, route, first, model: modelFor(rand, route), headers };
  plan.messages = conversation(rand, rand.pick(route === 'fast' ? FAST_TEXTS : REMOTE_TEXTS));
  return plan;
}

// A plain remote request answered normally: what the slow clients send, and
// what wakes every worker's connection pool before a measurement. `close`
// asks the upstream to close its connection after the answer, so the
// request leaves no pooled connection behind.
export function plainPlan(rand, id, close = false) {
  const model = rand.pick(ALPHA_MODELS);
  const messages = conversation(rand, rand.pick(REMOTE_TEXTS));
  const headers = { 'content-type': 'application/json' };
  return { id, protocol: 'h1', stream: false, route: 'remote', first: 'normal', model, headers, messages, close };
}

export function requestBody(plan) {
  return JSON.stringify({
    model: plan.model,
    messages: plan.messages,
    stream: plan.stream,
    temperature: 0.2,
    // Travels to the upstream untouched, as every field keelgard does not know.
    soak: {
      id: plan.id,
      route: plan.route,
      first: plan.first,
      auth: plan.headers.authorization ?? null,
      close: plan.close ?? false,
    },
  });
}

// What the client must receive: a whole answer of one fake, keelgard's own
// 502, a stream cut off after its head, or nothing because it left first.
export function expectedOutcome(plan) {
  if (plan.first === 'abort') return { kind: 'left' };
  if (plan.route === 'dead') return { kind: 'failed' };
  if (fallsBack(plan)) return { kind: 'answer', origin: 'remote', behaviour: 'normal' };
  switch (plan.first) {
    case 'close_at_once':
    case 'hang_head':
      return { kind: 'failed' };
    case 'reset_mid':
    case 'hang_body':
      return plan.stream ? { kind: 'cut_off' } : { kind: 'failed' };
    default:
      return { kind: 'answer', origin: isLocalFirst(plan) ? 'local' : 'remote', behaviour: plan.first };
  }
}
