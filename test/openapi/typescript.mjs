// Generates TypeScript types from an OpenAPI document with openapi-typescript
// and type-checks client.ts against them with `tsc --strict`. The document is
// a JSON file named on the command line; the answer is one JSON value on
// stdout: {"ok": true} or {"ok": false, "output": "<the generator's or tsc's complaints>"}.
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import openapiTS, { astToString } from 'openapi-typescript';

const here = dirname(fileURLToPath(import.meta.url));
const work = mkdtempSync(join(tmpdir(), 'korvane-ts-'));
try {
  const document = JSON.parse(readFileSync(process.argv[2], 'utf8'));
  writeFileSync(join(work, 'api.d.ts'), astToString(await openapiTS(document)));
  copyFileSync(join(here, 'client.ts'), join(work, 'client.ts'));
  const tsc = spawnSync(join(here, 'node_modules', '.bin', 'tsc'),
    ['--strict', '--noEmit', '--target', 'es2022', '--module', 'esnext', '--moduleResolution', 'bundler',
     '--lib', 'es2022,dom', 'client.ts'],
    { cwd: work, encoding: 'utf8' });
  const output = `${tsc.stdout ?? ''}${tsc.stderr ?? ''}`;
  console.log(JSON.stringify(tsc.status === 0 ? { ok: true } : { ok: false, output }));
} catch (err) {
  console.log(JSON.stringify({ ok: false, output: String(err?.stack ?? err) }));
} finally {
  rmSync(work, { recursive: true, force: true });
}
