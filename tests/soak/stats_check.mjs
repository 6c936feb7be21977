// Holds keelgard's /stats against what the fakes sent in the answers that
// keelgard counts and what the driver knows it sent. Gives the failures,
// each a sentence, and the figures compared.
import { LOCAL_MODEL } from './plans.mjs';

function expectedDocument(tally, ledger) {
  const llm = { ...tally.llm, stream_requests: ledger.streams.llm };
  llm.total_tokens = llm.input_tokens + llm.output_tokens + llm.stream_input_tokens + llm.stream_output_tokens;
  const remote = { ...tally.remote, stream_requests: ledger.streams.remote, stream_mid_errors: ledger.midErrors };
  remote.total_input_tokens = remote.input_tokens + remote.stream_input_tokens;
  remote.total_output_tokens = remote.output_tokens + remote.stream_output_tokens;
  remote.total_tokens = remote.total_input_tokens + remote.total_output_tokens;

  const models = {};
  const entry = (name) => {
    models[name] ??= { requests: 0, input_tokens: 0, output_tokens: 0, stream_requests: 0 };
    return models[name];
  };
  for (const [name, counts] of Object.entries(tally.models)) Object.assign(entry(name), counts);
  for (const [name, count] of Object.entries(ledger.streams.models)) entry(name).stream_requests = count;
  for (const counts of Object.values(models)) counts.total_tokens = counts.input_tokens + counts.output_tokens;

  return { requests_processed: ledger.reached, llm, remote, local: { input_tokens_estimated: 0, requests: 0 }, models };
}

export function checkStats(stats, tally, ledger) {
  const failures = [];
  const expected = expectedDocument(tally, ledger);
  const compare = (name, actual, wanted) => {
    if (actual !== wanted) failures.push(`/stats ${name} is ${actual}, expected ${wanted}`);
  };

  compare('requests_processed', stats.requests_processed, expected.requests_processed);
  for (const section of ['llm', 'remote', 'local']) {
    for (const [key, wanted] of Object.entries(expected[section])) compare(`${section}.${key}`, stats[section]?.[key], wanted);
  }
  for (const [name, counts] of Object.entries(expected.models)) {
    for (const [key, wanted] of Object.entries(counts)) compare(`per_model["${name}"].${key}`, stats.per_model[name]?.[key], wanted);
  }
  for (const name of Object.keys(stats.per_model)) {
    if (!(name in expected.models)) failures.push(`/stats per_model has "${name}", which nothing was counted for`);
  }

  // Remote answers pass their rate-limit headers on to the statistics; the
  // local model's never do.
  for (const name of Object.keys(tally.answeredModels)) {
    compare(`per_model["${name}"].rate_limits["x-ratelimit-limit-requests"]`, stats.per_model[name]?.rate_limits?.['x-ratelimit-limit-requests'], '1000');
  }
  for (const name of Object.keys(tally.rateLimitedModels)) {
    compare(`per_model["${name}"].rate_limits["x-ratelimit-remaining-requests"]`, stats.per_model[name]?.rate_limits?.['x-ratelimit-remaining-requests'], '0');
  }
  const localLimits = Object.keys(stats.per_model[LOCAL_MODEL]?.rate_limits ?? {});
  if (localLimits.length > 0) failures.push(`/stats keeps rate limits of the local model: ${localLimits.join(', ')}`);

  return { failures, expected };
}
