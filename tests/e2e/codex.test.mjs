// The Codex command line (the real one, pinned in the lock file) pointed at
// keelgard, with a chat-only local server behind it, as llama-server is, and a
// remote that speaks the Responses API. Each case runs one `codex exec` turn
// and checks what Codex printed or did, what each side received and what
// keelgard counted.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { runCodex } from './support/codex.mjs';
import { startKeelgard } from './support/harness.mjs';
import { startChatServer, startResponsesServer } from './support/responses_servers.mjs';

const CLIENT_KEY = 'sk-e2e-codex-client';
const LOCAL_MODEL = 'local-small';
// The local server says a prompt holding this word does not fit its context.
const OVERFLOW_WORD = 'gigantic';
const CALL_ID = 'call_e2e_shell_1';
const REMOTE_RATE_LIMIT = { 'x-ratelimit-remaining-requests': '77', 'x-request-id': 'req_e2e_codex' };

// Codex shapes its request by the model it asks for; each shape reaches the
// shell through another tool, named here as the local model sees it.
const SHAPES = [
  {
    label: 'its default model (tools in an additional_tools item)',
    model: undefined,
    // The custom tool `exec` of the namespace `functions`, which runs a
    // JavaScript program that reaches the shell through the nested
    // exec_command tool; the chat side sees a function with one string
    // argument, "input", under the namespace's name and its own.
    shellTool: 'functions__exec',
    shellArguments: (cmd) => ({ input: `const r = await tools.exec_command(${JSON.stringify({ cmd })});\ntext(r.output);` }),
  },
  {
    label: 'a model of its catalogue (function, custom and hosted tools)',
    model: 'gpt-5.5',
    shellTool: 'exec_command',
    shellArguments: (cmd) => ({ cmd }),
  },
  {
    label: 'a model it does not know (function and namespace tools)',
    model: 'qwen3-coder-30b',
    shellTool: 'exec_command',
    shellArguments: (cmd) => ({ cmd }),
  },
];

const systemText = (request) => request.messages.filter((m) => m.role === 'system').map((m) => m.content).join('\n');

describe('Codex through keelgard', () => {
  let local;
  let remote;
  let keelgard;
  // The tool call the local model answers the next turn's first request with.
  let pendingCall = null;

  before(async () => {
    local = await startChatServer({
      name: 'local',
      text: 'local says hi',
      refuse: (entry) => entry.raw.includes(OVERFLOW_WORD),
      toolCall: (entry) => {
        const last = entry.json?.messages?.at(-1);
        return last?.role === 'user' ? pendingCall : null;
      },
      usage: { promptTokens: 6100, completionTokens: 7 },
    });
    remote = await startResponsesServer({ name: 'remote', headers: REMOTE_RATE_LIMIT,
                                          usage: { inputTokens: 9100, outputTokens: 11 } });
    keelgard = await startKeelgard({
      localEndpoint: `${local.base}/v1/chat/completions`,
      localModel: LOCAL_MODEL,
      upstreamUrl: `${remote.base}/v1`,
      // Codex's instructions (and, for its default model, its tool
      // definitions) count against the local budget: its requests go local
      // from a max_context of about 12,700 (a model it does not know),
      // 17,300 (gpt-5.5) or 32,200 (its default model). 65536 leaves room for
      // the conversation of a turn.
      maxContext: 65536,
    });
  });

  after(async () => {
    await keelgard?.stop();
    await local?.close();
    await remote?.close();
    assert.deepEqual(keelgard?.sanitizerReports() ?? [], []);
  });

  // Runs one turn and gives what each side received during it.
  async function turn(prompt, model) {
    const before = [local, remote].map((server) => server.received.length);
    const result = await runCodex({ baseUrl: `${keelgard.base}/v1`, prompt, apiKey: CLIENT_KEY, model });
    try {
      assert.equal(result.code, 0, `codex failed: ${result.stdout}\n${result.stderr}\n${keelgard.output}`);
      const [atLocal, atRemote] = [local, remote].map((server, i) => server.received.slice(before[i]));
      return { ...result, atLocal, atRemote };
    } catch (err) {
      await result.cleanup();
      throw err;
    }
  }

  for (const shape of SHAPES) {
    test(`a shell prompt is answered by the local model through translation, streamed: ${shape.label}`, async () => {
      const prompt = 'list the files in this directory';
      const counted = (await keelgard.stats()).per_model[LOCAL_MODEL]?.input_tokens ?? 0;
      const { stdout, atLocal, atRemote, cleanup } = await turn(prompt, shape.model);
      await cleanup();

      assert.equal(stdout.trim(), 'local says hi');
      assert.equal(atRemote.length, 0);
      assert.equal(atLocal.length, 1);
      const [sent] = atLocal;
      assert.equal(sent.url, '/v1/chat/completions');
      assert.equal(sent.json.model, LOCAL_MODEL);
      assert.equal(sent.json.stream, true);
      assert.equal(sent.headers.authorization, undefined);
      // Codex's instructions come as developer items: they reach the local
      // model as system text, and the user's words as the last message.
      assert.match(systemText(sent.json), /<permissions instructions>/);
      assert.deepEqual(sent.json.messages.at(-1), { role: 'user', content: prompt });
      // The shell is among the tools; hosted ones the local model cannot run are not.
      const tools = sent.json.tools ?? [];
      assert.ok(tools.some((tool) => tool.function?.name === shape.shellTool),
                `no ${shape.shellTool} among ${tools.map((tool) => tool.function?.name)}`);
      assert.deepEqual(tools.filter((tool) => tool.type !== 'function'), []);

      const stats = await keelgard.stats();
      assert.equal(stats.per_model[LOCAL_MODEL].input_tokens, counted + 6100);
    });
  }

  test('a prompt the local model cannot fit falls back to the remote side, which gets Codex\'s request', async () => {
    const model = 'gpt-5.5';
    const { stdout, atLocal, atRemote, cleanup } = await turn(`list the files of the ${OVERFLOW_WORD} directory`, model);
    await cleanup();

    assert.equal(stdout.trim(), 'remote says hi');
    assert.equal(atLocal.length, 1);
    assert.equal(atRemote.length, 1);
    const [sent] = atRemote;
    assert.equal(sent.url, '/v1/responses');
    assert.equal(sent.headers.authorization, `Bearer ${CLIENT_KEY}`);
    assert.equal(sent.json.model, model);
    assert.equal(sent.json.stream, true);
    // Codex's own fields and items, which no translation carries back: the
    // request arrived as Codex wrote it.
    assert.ok(sent.json.prompt_cache_key);
    assert.deepEqual(sent.json.include, ['reasoning.encrypted_content']);
    assert.ok(sent.json.input.every((item) => item.type === 'message' && item.id), 'every item keeps its id');
    assert.ok(sent.json.tools.some((tool) => tool.type === 'web_search'), 'hosted tools stay in');
    assert.deepEqual(sent.json.input.at(-1).content, [{ type: 'input_text',
                                                        text: `list the files of the ${OVERFLOW_WORD} directory` }]);

    await keelgard.waitForLog(new RegExp(`Context overflow — falling back to remote for model=${model}`));
    const stats = await keelgard.stats();
    assert.equal(stats.per_model[model].input_tokens, 9100);
    assert.equal(stats.per_model[model].output_tokens, 11);
    assert.equal(stats.per_model[model].rate_limits['x-ratelimit-remaining-requests'], '77');
  });

  for (const shape of SHAPES.slice(0, 2)) {
    test(`the local model's shell call is run by Codex and its output sent back: ${shape.label}`, async () => {
      const token = `e2e-marker-${process.pid}-${shape.shellTool}`;
      const args = JSON.stringify(shape.shellArguments(`printf %s ${token} > marker.txt && echo printed-${token}`));
      pendingCall = { id: CALL_ID, name: shape.shellTool, args };
      const outcome = await turn('run the marker command', shape.model).finally(() => {
        pendingCall = null;
      });
      try {
        assert.equal(await readFile(path.join(outcome.workDir, 'marker.txt'), 'utf8'), token);
      } finally {
        await outcome.cleanup();
      }
      const { stdout, atLocal, atRemote } = outcome;
      assert.equal(stdout.trim(), 'local says hi');
      assert.equal(atRemote.length, 0);
      assert.equal(atLocal.length, 2, 'one request for the call, one carrying its output');

      // The second request holds the call as the local model made it and the
      // command's output under the same id.
      const messages = atLocal[1].json.messages;
      const toolAt = messages.findIndex((message) => message.role === 'tool');
      assert.ok(toolAt > 0, `no tool message in ${JSON.stringify(messages.map((m) => m.role))}`);
      assert.equal(messages[toolAt].tool_call_id, CALL_ID);
      assert.match(messages[toolAt].content, new RegExp(`printed-${token}`));
      const [call] = messages[toolAt - 1].tool_calls;
      assert.equal(call.id, CALL_ID);
      assert.equal(call.function.name, shape.shellTool);
      assert.deepEqual(JSON.parse(call.function.arguments), JSON.parse(args));
      assert.deepEqual(messages[toolAt - 2], { role: 'user', content: 'run the marker command' });
    });
  }
});
