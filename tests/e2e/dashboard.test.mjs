// The dashboard in a real browser: headless Chromium (Debian's chromium,
// driven by playwright-core) opens GET /dashboard after scripted traffic,
// and the figures it renders match the traffic. No console errors, no
// request to any host but keelgard's, and a screenshot kept as an artifact.
// Skipped, with a message, where Chromium is not installed.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { sendJson, startFakeServer, startKeelgard } from './support/harness.mjs';

const CHROMIUM = '/usr/bin/chromium';
const skip = existsSync(CHROMIUM) ? false : 'chromium not installed (Debian package chromium): dashboard test skipped';
const artifacts = process.env.KEELGARD_ARTIFACTS ||
  path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'build', 'artifacts');

// Guards against a hang, not timing checks: the page polls every 3 s and the
// ledger commits once a second.
const FIGURES_TIMEOUT_MS = 30_000;

const PRICES = [{ model: 'gpt-4o', input: 2.5, output: 10 }];
const REMOTE_USAGE = { prompt_tokens: 100, completion_tokens: 20 };
const LOCAL_USAGE = { prompt_tokens: 3, completion_tokens: 2 };

// What the traffic below must show: 3 remote, 2 kept local by routing, 1
// for the local model by name.
const EXPECTED = {
  requests: 6,
  localShare: 0.5,
  localTokens: 3 * (3 + 2),
  remoteCost: (3 * (100 * 2.5 + 20 * 10)) / 1e6,
  // Kept local although gpt-4o was asked for: what gpt-4o would have cost.
  // The request naming the local model saves nothing: it has no price.
  saved: (2 * (3 * 2.5 + 2 * 10)) / 1e6,
};

async function chat(base, model, text) {
  const res = await fetch(`${base}/v1/chat/completions`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ model, messages: [{ role: 'user', content: text }] }),
  });
  assert.equal(res.status, 200);
  await res.text();
}

describe('the dashboard in headless Chromium', { skip }, () => {
  let local;
  let remote;
  let keelgard;
  let context;
  let profile;

  before(async () => {
    local = await startFakeServer((entry, res) =>
      sendJson(res, 200, { id: 'l', object: 'chat.completion', choices: [], usage: LOCAL_USAGE }));
    remote = await startFakeServer((entry, res) =>
      sendJson(res, 200, { id: 'r', object: 'chat.completion', choices: [], usage: REMOTE_USAGE }));
    keelgard = await startKeelgard({
      localEndpoint: `${local.base}/v1/chat/completions`,
      upstreamUrl: `${remote.base}/v1`,
      prices: PRICES,
    });
    for (let i = 0; i < 3; i += 1) await chat(keelgard.base, 'gpt-4o', 'please explain this function');
    for (let i = 0; i < 2; i += 1) await chat(keelgard.base, 'gpt-4o', 'ls -la in the repo');
    await chat(keelgard.base, 'local-small', 'please explain');

    const { chromium } = await import('playwright-core');
    profile = await mkdtemp(path.join(os.tmpdir(), 'keelgard-chromium-'));
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
             '--disable-component-update', '--disable-sync'],
      viewport: { width: 1280, height: 1000 },
    });
  });

  after(async () => {
    await context?.close();
    if (profile) await rm(profile, { recursive: true, force: true });
    await keelgard?.stop();
    await local?.close();
    await remote?.close();
  });

  test('shows figures that match the traffic, with no console errors and no other host', async () => {
    const page = context.pages()[0] ?? (await context.newPage());
    const consoleErrors = [];
    const requested = [];
    page.on('console', (message) => {
      if (message.type() === 'error') consoleErrors.push(message.text());
    });
    page.on('pageerror', (error) => consoleErrors.push(String(error)));
    context.on('request', (request) => requested.push(request.url()));

    const answer = await page.goto(`${keelgard.base}/dashboard`);
    assert.equal(answer.status(), 200);
    await page.waitForFunction((n) => document.getElementById('requests')?.dataset.value === String(n),
                               EXPECTED.requests, { timeout: FIGURES_TIMEOUT_MS });

    const figure = async (id) => Number(await page.getAttribute(`#${id}`, 'data-value'));
    assert.equal(await figure('requests'), EXPECTED.requests);
    assert.equal(await page.textContent('#requests'), String(EXPECTED.requests));
    assert.equal(await figure('local-share'), EXPECTED.localShare);
    assert.equal(await page.textContent('#local-share'), '50.0%');
    assert.equal(await figure('local-tokens'), EXPECTED.localTokens);
    assert.ok(Math.abs((await figure('remote-cost')) - EXPECTED.remoteCost) < 1e-12);
    assert.ok(Math.abs((await figure('saved')) - EXPECTED.saved) < 1e-12);

    const rows = (selector) => page.$$eval(`${selector} tr`, (trs) => trs.map((tr) =>
      [...tr.children].map((td) => td.textContent)));
    const recent = await rows('#recent');
    assert.equal(recent.length, EXPECTED.requests);
    assert.deepEqual(recent.map((r) => r[2]).sort(),
                     ['explicit_local', 'local', 'local', 'remote', 'remote', 'remote']);
    const models = await rows('#models');
    assert.deepEqual(models, [['gpt-4o', '5', '2'], ['local-small', '1', '1']]);
    const ttft = await rows('#ttft');
    assert.deepEqual(ttft.map((r) => [r[0], r[1]]), [['explicit_local', '1'], ['local', '2'], ['remote', '3']]);
    assert.deepEqual(await rows('#fallbacks'), [['none']]);

    await mkdir(artifacts, { recursive: true });
    await page.screenshot({ path: path.join(artifacts, 'dashboard.png'), fullPage: true });

    // Every window of the ledger is offered.
    const windows = await page.$$eval('#windows button', (buttons) => buttons.map((b) => b.dataset.window));
    assert.deepEqual(windows, ['hour', 'day', 'week']);
    await page.click('#windows button[data-window="week"]');
    assert.equal(await figure('requests'), EXPECTED.requests);

    assert.deepEqual(consoleErrors, []);
    const elsewhere = requested.filter((url) => !url.startsWith(`${keelgard.base}/`) && !url.startsWith('data:'));
    assert.deepEqual(elsewhere, []);
    assert.ok(requested.includes(`${keelgard.base}/dashboard/data`), requested.join('\n'));
  });
});
