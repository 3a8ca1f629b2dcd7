// Validates an OpenAPI document with an independent validator
// (@apidevtools/swagger-parser: the OpenAPI 3.0 schema plus its semantic
// checks). The document is a JSON file named on the command line; the answer
// is one JSON value on stdout: {"ok": true, "version": ...} or
// {"ok": false, "error": ...}.
import { readFileSync } from 'node:fs';
import SwaggerParser from '@apidevtools/swagger-parser';

const document = JSON.parse(readFileSync(process.argv[2], 'utf8'));
try {
  const api = await SwaggerParser.validate(document);
  console.log(JSON.stringify({ ok: true, version: api.openapi }));
} catch (err) {
  console.log(JSON.stringify({ ok: false, error: String(err.message) }));
}
