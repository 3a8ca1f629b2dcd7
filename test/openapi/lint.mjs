// Lints an OpenAPI document with Redocly's linter and its recommended rules
// (plus what redocly.yaml beside this file says). The document is a JSON
// file named on the command line; the answer is one JSON value on stdout:
// {"errors": n, "warnings": n, "problems": ["<severity> <rule> <where>: <message>", ...]}.
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const run = spawnSync(join(here, 'node_modules', '.bin', 'redocly'),
  ['lint', process.argv[2], '--format=json', '--config', join(here, 'redocly.yaml')],
  { cwd: here, encoding: 'utf8', env: { ...process.env, REDOCLY_TELEMETRY: 'off', REDOCLY_SUPPRESS_UPDATE_NOTICE: 'true' } });
let report;
try {
  report = JSON.parse(run.stdout);
} catch {
  console.log(JSON.stringify({ errors: -1, warnings: -1, problems: [String(run.stdout) + String(run.stderr)] }));
  process.exit(0);
}
const problems = (report.problems ?? []).map((p) =>
  `${p.severity} ${p.ruleId} ${(p.location ?? []).map((l) => l.pointer).join(',')}: ${p.message}`);
const count = (severity) => (report.problems ?? []).filter((p) => p.severity === severity).length;
console.log(JSON.stringify({ errors: count('error'), warnings: count('warn'), problems }));
