// The real Codex command line (pinned in the lock file) run once,
// non-interactively, against a Responses base URL, fully offline.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const e2eDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const codexBinary = path.join(e2eDir, 'node_modules', '.bin', 'codex');

// Generous: a turn takes a few seconds, longer on a loaded machine.
export const CODEX_TIMEOUT_MS = 90_000;

// The variable that carries the key to Codex; config.toml names it.
const KEY_VARIABLE = 'KEELGARD_E2E_API_KEY';

// A custom provider speaking the Responses dialect at baseUrl, as the README
// shows it, plus what keeps a run offline and its traffic countable: no
// retries (every request reaches a fake exactly once), no plugin or app
// catalogue sync (it fetches from GitHub), no analytics export.
function configToml({ baseUrl, model }) {
  return `${model ? `model = "${model}"\n` : ''}model_provider = "keelgard"
check_for_update_on_startup = false

[model_providers.keelgard]
name = "keelgard"
base_url = "${baseUrl}"
wire_api = "responses"
env_key = "${KEY_VARIABLE}"
request_max_retries = 0
stream_max_retries = 0

[features]
plugins = false
remote_plugin = false
apps = false

[analytics]
enabled = false
`;
}

// Runs `codex exec prompt` in a fresh working directory (or `cwd`) with a
// fresh home and CODEX_HOME. Commands the model asks for run without a
// sandbox and without approval: this container cannot nest one, and the
// working directory is a throw-away one. Gives the exit, both outputs and the
// working directory (kept until `cleanup()`), into which `files` are written
// first. Without `model`, Codex asks for its own default model.
export async function runCodex({ baseUrl, prompt, apiKey, model, files = {}, timeoutMs = CODEX_TIMEOUT_MS }) {
  const home = await mkdtemp(path.join(os.tmpdir(), 'keelgard-codex-'));
  const codexHome = path.join(home, '.codex');
  const workDir = path.join(home, 'work');
  // Codex's own temporary files stay in the throw-away home too; and with
  // CODEX_HOME outside its temporary directory it can set up its helper
  // commands instead of warning that it cannot.
  const tmpDir = path.join(home, 'tmp');
  await Promise.all([codexHome, workDir, tmpDir].map((dir) => mkdir(dir)));
  await writeFile(path.join(codexHome, 'config.toml'), configToml({ baseUrl, model }));
  await Promise.all(Object.entries(files).map(([name, text]) => writeFile(path.join(workDir, name), text)));
  const env = { PATH: process.env.PATH, HOME: home, CODEX_HOME: codexHome, TMPDIR: tmpDir, NO_COLOR: '1',
                [KEY_VARIABLE]: apiKey };
  const args = ['exec', '--strict-config', '--skip-git-repo-check', '--dangerously-bypass-approvals-and-sandbox',
                '--color', 'never', prompt];
  const child = spawn(codexBinary, args, { cwd: workDir, env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8').on('data', (t) => { stdout += t; });
  child.stderr.setEncoding('utf8').on('data', (t) => { stderr += t; });
  const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
  try {
    const [code, signal] = await once(child, 'close');
    return { code, signal, stdout, stderr, workDir, cleanup: () => rm(home, { recursive: true, force: true }) };
  } catch (err) {
    await rm(home, { recursive: true, force: true });
    throw err;
  } finally {
    clearTimeout(timer);
  }
}
