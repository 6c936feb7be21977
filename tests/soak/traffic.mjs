// One stretch of mixed traffic: many clients, each sending one request
// after another until the time is up, and a few that send their request
// head one byte a second. Every exchange goes into the ledger.
import { setTimeout as sleep } from 'node:timers/promises';

import { Http1Client, Http2Client, slowExchange } from './clients.mjs';
import { choosePlan, plainPlan, requestBody } from './plans.mjs';

// How a client leaves a request whose plan says it does: a stream after a
// few pieces of its body, a plain request once an upstream has it (so the
// chat handler surely saw it, and no answer can have come yet).
function leaving(plan, rand, upstreamHas) {
  if (plan.first !== 'abort') return null;
  const wholeSession = rand.next() < 0.5;
  return plan.stream ? { afterData: rand.int(1, 4), wholeSession } : { when: upstreamHas(plan.id), wholeSession };
}

export async function runTraffic({ port, seconds, clients, slowClients, rand, ledger, nextId, upstreamHas }) {
  const deadline = Date.now() + seconds * 1000;
  let timeUp;
  const stopped = new Promise((resolve) => {
    timeUp = setTimeout(resolve, seconds * 1000);
  });

  async function client(protocol) {
    const connection = protocol === 'h1' ? new Http1Client(port) : new Http2Client(port);
    while (Date.now() < deadline) {
      const plan = choosePlan(rand, nextId(), protocol);
      const result = await connection.exchange(
        { headers: plan.headers, body: requestBody(plan) },
        leaving(plan, rand, upstreamHas),
      );
      ledger.record(plan, result);
      await sleep(rand.int(0, 20));
    }
    connection.close();
  }

  async function slowClient() {
    while (Date.now() < deadline) {
      const plan = plainPlan(rand, nextId());
      ledger.recordSlow(plan, await slowExchange(port, { headers: plan.headers, body: requestBody(plan) }, stopped));
    }
  }

  const running = [];
  for (let i = 0; i < clients; i += 1) running.push(client(i % 2 === 0 ? 'h1' : 'h2'));
  for (let i = 0; i < slowClients; i += 1) running.push(slowClient());
  await Promise.all(running);
  clearTimeout(timeUp);
}

// Plain requests, one per new connection, enough for every worker of
// keelgard to get some: a worker's pool drops connections that outlived
// their idle time only when it next looks for a connection.
export async function wakePools({ port, count, rand, ledger, nextId }) {
  for (let i = 0; i < count; i += 1) {
    const connection = new Http1Client(port);
    const plan = plainPlan(rand, nextId(), true);
    ledger.record(plan, await connection.exchange({ headers: plan.headers, body: requestBody(plan) }, null));
    connection.close();
  }
}
