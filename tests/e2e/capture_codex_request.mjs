// Records what the pinned Codex command line sends for a `codex exec` turn in
// which the model runs one shell command, so the Responses translation can be
// checked against every item and tool kind a real client uses:
//   node tests/e2e/capture_codex_request.mjs [output directory]
// Codex shapes its request by the model it asks for, so there is one turn per
// shape: its default model (tools in an `additional_tools` input item, the
// shell reached through the JavaScript `exec` custom tool), a model of its
// catalogue without that mode (function tools, a custom `apply_patch`, a
// client-run `tool_search`, hosted `web_search`), and a model it does not know
// (function and namespace tools), as a local model's name would be.
// Writes tests/fixtures/responses/codex_exec_request.json (the default
// model's first request) and, per shape, the request carrying the command's
// output back, which holds everything the first one did plus the reasoning
// item, the call and its output. Prints every request Codex made. Run it again
// after changing the pinned version.
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { runCodex } from './support/codex.mjs';
import { carriesToolOutput, responseToolCallEvents, startResponsesServer } from './support/responses_servers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const outDir = process.argv[2] ?? path.resolve(here, '..', 'fixtures', 'responses');
const PROMPT = 'list the files in this directory';

const shapes = [
  {
    model: undefined,
    call: { name: 'exec', input: 'const r = await tools.exec_command({ cmd: "ls -la" });\ntext(r.output);' },
    files: ['codex_exec_request.json', 'codex_exec_tool_output_request.json'],
  },
  {
    model: 'gpt-5.5',
    call: { name: 'exec_command', args: JSON.stringify({ cmd: 'ls -la' }) },
    files: [null, 'codex_exec_catalogue_model_tool_output_request.json'],
  },
  {
    model: 'qwen3-coder-30b',
    call: { name: 'exec_command', args: JSON.stringify({ cmd: 'ls -la' }) },
    files: [null, 'codex_exec_unknown_model_tool_output_request.json'],
  },
];

for (const { model, call, files } of shapes) {
  const server = await startResponsesServer({
    name: 'capture',
    text: 'The listing is done.',
    events: (entry) => (carriesToolOutput(entry.json) ? null
      : responseToolCallEvents(entry.json.model, { callId: 'call_capture_1', ...call })),
  });
  try {
    const result = await runCodex({ baseUrl: `${server.base}/v1`, prompt: PROMPT, apiKey: 'sk-capture', model });
    await result.cleanup();
    assert.equal(result.code, 0, `codex failed:\n${result.stdout}\n${result.stderr}`);
    console.log(`model ${model ?? '(Codex default)'}:`);
    for (const entry of server.received) console.log(`  ${entry.method} ${entry.url} (${entry.raw.length} bytes)`);
    assert.deepEqual(server.received.map((entry) => `${entry.method} ${entry.url}`),
                     ['POST /v1/responses', 'POST /v1/responses'], 'one request for the command, one with its output');
    for (const [i, name] of files.entries()) {
      if (!name) continue;
      await writeFile(path.join(outDir, name), `${JSON.stringify(server.received[i].json, null, 2)}\n`);
      console.log(`  wrote ${name}`);
    }
  } finally {
    await server.close();
  }
}
