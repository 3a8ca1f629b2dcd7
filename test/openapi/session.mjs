// A scripted session against the korvane binary that calls every route of
// its complete description at least once (the successes and the main
// refusals) and checks every answer against the description: the status
// must be described for the operation, the content type must be one it
// lists, and the body must validate (ajv) against the schema given for that
// status and type; event stream events are validated one by one.
//
// The script starts the binary itself (standalone mode, on a free loopback
// port) beside two stand-ins of its own: an image provider, and a
// notification service that keeps the e-mails sent, whose codes and link
// tokens the session then uses. Input: a JSON file named on the command
// line, {"binary": "<path of korvane>"}. Output: one JSON value on stdout:
// {"calls": n, "exit": <the binary's exit status>, "failures": [...], "uncovered": [...]},
// where uncovered lists the operations that never answered with a success.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import Ajv from 'ajv';
import addFormats from 'ajv-formats';

const { binary } = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const api = '/api/korvane';
const failures = [];
const succeeded = new Set();
let calls = 0;

// A local HTTP server on a free port; `answer` gets the method, the URL and the body.
function listen(answer) {
  return new Promise((resolve) => {
    const server = createServer((req, res) => {
      let body = '';
      req.on('data', (chunk) => { body += chunk; });
      req.on('end', () => answer(req.method, req.url, body, res));
    });
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

const mails = [];
const notify = await listen((method, url, body, res) => {
  if (method === 'POST' && url === '/email') {
    mails.push(JSON.parse(body));
    res.writeHead(202, { 'Content-Type': 'application/json' });
    res.end('{"message_id":"msg_1","status":"queued"}');
  } else {
    res.writeHead(404).end();
  }
});
const png = Buffer.from('\x89PNG description check').toString('base64');
const relay = await listen((method, url, body, res) => {
  if (url.includes('image') && url.includes(':generateContent')) {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ candidates: [{ content: { parts: [{ inlineData: { mimeType: 'image/png', data: png } }] } }] }));
  } else {
    res.writeHead(404).end();
  }
});
const probe = await listen(() => {});
const port = probe.address().port;
await new Promise((resolve) => probe.close(resolve));
const base = `http://127.0.0.1:${port}`;
let serverOutput = '';
const server = spawn(binary, [], {
  stdio: ['ignore', 'pipe', 'pipe'],
  env: {
    SERVER_HOST: '127.0.0.1',
    SERVER_PORT: String(port),
    METRICS_ADDR: '127.0.0.1:0',
    APP_ENVIRONMENT: 'production',
    JWT_SECRET: 'description-check-secret-0123456789abcdef',
    LAOZHANG_API_KEY: 'relay-key',
    LAOZHANG_BASE_URL: `http://127.0.0.1:${relay.address().port}/v1`,
    STORAGE_BASE_URL: `${base}/storage`,
    NOTIFY_URL: `http://127.0.0.1:${notify.address().port}`,
    NOTIFY_API_KEY: 'nk_description_check',
    NOTIFY_FROM: 'noreply@korvane.test',
    APP_URL: 'https://app.korvane.test',
  },
});
server.stdout.on('data', (chunk) => { serverOutput += chunk; });
server.stderr.on('data', (chunk) => { serverOutput += chunk; });
const exited = new Promise((resolve) => server.on('exit', (code, signal) => resolve(code ?? 128)));
for (let i = 0; i < 200; i += 1) {
  try {
    if ((await fetch(`${base}/health`)).ok) break;
  } catch {
    // not listening yet
  }
  await new Promise((resolve) => setTimeout(resolve, 100));
}

const described = await (await fetch(base + api + '/openapi.json')).json();
const ajv = new Ajv({ strict: false, allErrors: true, validateSchema: false });
addFormats(ajv);
ajv.addFormat('binary', true);
ajv.addSchema(described, 'doc');
const validators = new Map();

// The newest e-mail to `address` sent after `after` mails, matched by
// `pattern` (its first group is the answer); waits for it a while.
async function mailed(address, after, pattern) {
  for (let i = 0; i < 100; i += 1) {
    for (const mail of mails.slice(after).reverse()) {
      if (!JSON.stringify(mail.to).includes(address)) continue;
      const match = `${mail.content?.text ?? ''} ${mail.content?.html ?? ''}`.match(pattern);
      if (match) return decodeURIComponent(match[1]);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  failures.push(`no e-mail to ${address} matching ${pattern}`);
  return '';
}

function pointer(...segments) {
  return 'doc#/' + segments.map((s) => encodeURIComponent(String(s).replaceAll('~', '~0').replaceAll('/', '~1'))).join('/');
}

function validate(ref, value, where) {
  if (!validators.has(ref)) validators.set(ref, ajv.compile({ $ref: ref }));
  const check = validators.get(ref);
  if (!check(value)) {
    failures.push(`${where}: ${ajv.errorsText(check.errors)}; body ${JSON.stringify(value).slice(0, 300)}`);
  }
}

// Checks one answer of the operation (path template, method) against the description.
function check(template, method, answer) {
  const where = `${method.toUpperCase()} ${template} -> ${answer.status}`;
  const op = described.paths?.[template]?.[method];
  if (!op) return failures.push(`${where}: no such operation in the description`);
  const response = op.responses?.[String(answer.status)];
  if (!response) return failures.push(`${where}: status not described; body ${answer.text.slice(0, 200)}`);
  if (answer.status >= 200 && answer.status < 300) succeeded.add(`${method} ${template}`);
  if (!response.content) {
    if (answer.text.length > 0) failures.push(`${where}: described without a body, got ${answer.text.slice(0, 100)}`);
    return;
  }
  const type = (answer.contentType ?? '').split(';')[0].trim();
  const key = type in response.content ? type : ('*/*' in response.content ? '*/*' : null);
  if (key === null) return failures.push(`${where}: content type "${type}" not described`);
  const ref = pointer('paths', template, method, 'responses', String(answer.status), 'content', key, 'schema');
  if (key === 'application/json') {
    let body;
    try {
      body = JSON.parse(answer.text);
    } catch {
      return failures.push(`${where}: not JSON: ${answer.text.slice(0, 100)}`);
    }
    validate(ref, body, where);
  } else if (key === 'text/event-stream') {
    for (const event of answer.events ?? []) validate(ref, JSON.parse(event), `${where} event ${event.slice(0, 60)}`);
  } else if (key === 'text/plain') {
    validate(ref, answer.text, where);
  }
}

// One request; the answer is checked against the operation `template`.
// The client address the service sees (the peer is loopback, a trusted
// proxy); each part of the session takes its own, so that the per-address
// limits are crossed only where the session means to.
let clientAddress = '198.51.100.1';

async function call(method, template, { path, token, body, raw, contentType, query } = {}) {
  calls += 1;
  const headers = { 'X-Forwarded-For': clientAddress };
  if (token) headers.Authorization = `Bearer ${token}`;
  let payload;
  if (raw !== undefined) {
    payload = raw;
    if (contentType) headers['Content-Type'] = contentType;
  } else if (body !== undefined) {
    payload = JSON.stringify(body);
    headers['Content-Type'] = 'application/json';
  }
  const url = (path?.startsWith('http') ? '' : base) + (path ?? template) + (query ?? '');
  const res = await fetch(url, { method: method.toUpperCase(), headers, body: payload });
  const answer = { status: res.status, contentType: res.headers.get('content-type'), text: await res.text() };
  check(template, method, answer);
  try {
    answer.json = JSON.parse(answer.text);
  } catch {
    answer.json = null;
  }
  return answer;
}

// Opens an event stream (with a bearer token, or a stream ticket in the
// query as a browser's EventSource does) and keeps its events until stopped.
function follow(channel, token, ticket) {
  const controller = new AbortController();
  const answer = { status: 0, contentType: '', text: '', events: [] };
  let buffer = '';
  const reading = (async () => {
    const headers = token ? { Authorization: `Bearer ${token}` } : {};
    const query = `channel=${encodeURIComponent(channel)}${ticket ? `&ticket=${encodeURIComponent(ticket)}` : ''}`;
    const res = await fetch(`${base}${api}/events?${query}`,
      { headers, signal: controller.signal });
    answer.status = res.status;
    answer.contentType = res.headers.get('content-type');
    const reader = res.body.getReader();
    const decoder = new TextDecoder();
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      buffer += decoder.decode(value, { stream: true });
      for (let end; (end = buffer.indexOf('\n\n')) >= 0; buffer = buffer.slice(end + 2)) {
        for (const line of buffer.slice(0, end).split('\n')) {
          if (line.startsWith('data: ')) answer.events.push(line.slice(6));
        }
      }
    }
  })().catch((err) => {
    if (err.name !== 'AbortError') failures.push(`stream ${channel}: ${err}`);
  });
  return {
    answer,
    async stop() {
      controller.abort();
      await reading;
      calls += 1;
      check(`${api}/events`, 'get', answer);
      return answer;
    },
  };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const expect = (condition, what) => { if (!condition) failures.push(`expected ${what}`); };

// Health and this description.
await call('get', '/health');
await call('get', '/ready');
await call('get', `${api}/health`);
await call('get', `${api}/openapi.json`);

// Accounts.
const email = `ann.${Date.now()}@example.com`;
const password = 'Correct-Horse-7';
const registered = await call('post', `${api}/auth/register`, { body: { email, password, name: 'Ann' } });
expect(registered.status === 201, `register 201, got ${registered.status}`);
let token = registered.json?.data?.token;
const userId = registered.json?.data?.user?.id;
await call('post', `${api}/auth/register`, { body: { email, password } });
await call('post', `${api}/auth/register`, { body: { email: 'not an address', password: 'short' } });
await call('post', `${api}/auth/register`, { raw: '', contentType: 'application/json' });
await call('post', `${api}/auth/login`, { body: { email, password } });
await call('post', `${api}/auth/login`, { body: { email, password: 'Wrong-Horse-7' } });

let sent = mails.length;
await call('post', `${api}/auth/otp/send`, { body: { email } });
const code = await mailed(email, sent, /\b(\d{6})\b/);
await call('post', `${api}/auth/otp/verify`, { body: { email, code: code === '000000' ? '111111' : '000000' } });
await call('post', `${api}/auth/otp/verify`, { body: { email, code: '1' } });
await call('post', `${api}/auth/otp/verify`, { body: { email, code } });

clientAddress = '198.51.100.2';
sent = mails.length;
await call('post', `${api}/auth/magic-link`, { body: { email } });
const link = await mailed(email, sent, /auth\/verify\?token=([^&"\s]+)/);
await call('post', `${api}/auth/magic-link/verify`, { body: { email, token: 'not-the-token' } });
await call('post', `${api}/auth/magic-link/verify`, { body: { email, token: link } });

sent = mails.length;
await call('post', `${api}/auth/forgot-password`, { body: { email } });
const reset = await mailed(email, sent, /auth\/reset\?token=([^&"\s]+)/);
const newPassword = 'Another-Horse-8';
await call('post', `${api}/auth/reset-password`, { body: { email, token: 'not-the-token', newPassword } });
await call('post', `${api}/auth/reset-password`, { body: { email, token: reset, newPassword } });

clientAddress = '198.51.100.3';
token = (await call('post', `${api}/auth/login`, { body: { email, password: newPassword } })).json?.data?.token;
const other = (await call('post', `${api}/auth/login`, { body: { email, password: newPassword } })).json?.data?.token;
const refreshed = await call('post', `${api}/auth/refresh`, { token });
token = refreshed.json?.data?.token ?? token;
await call('post', `${api}/auth/refresh`);
await call('get', `${api}/auth/me`, { token });
await call('get', `${api}/auth/me`);
await call('put', `${api}/auth/me`, { token, body: { name: 'Ann B', avatarUrl: 'https://example.com/ann.png' } });
await call('put', `${api}/auth/me`, { token, body: { avatarUrl: 'ftp://example.com/ann.png' } });

// The address is verified by the sign-in code above; a second account asks for its own verification.
const bobEmail = `bob.${Date.now()}@example.com`;
const bob = (await call('post', `${api}/auth/register`, { body: { email: bobEmail, password } })).json?.data?.token;
sent = mails.length;
await call('post', `${api}/auth/verify-email/send`, { token: bob });
const verification = await mailed(bobEmail, sent, /\b(\d{6})\b/);
await call('post', `${api}/auth/verify-email`, { token: bob, body: { code: verification === '000000' ? '111111' : '000000' } });
await call('post', `${api}/auth/verify-email`, { token: bob, body: { code: '1' } });
await call('post', `${api}/auth/verify-email`, { token: bob, body: { code: verification } });

const sessions = await call('get', `${api}/auth/sessions`, { token });
const notCurrent = (sessions.json?.data ?? []).find((session) => !session.isCurrent)?.id ?? 'none';
await call('delete', `${api}/auth/sessions/{id}`, { path: `${api}/auth/sessions/${notCurrent}`, token });
await call('delete', `${api}/auth/sessions/{id}`, { path: `${api}/auth/sessions/ses_00000000000000000000000000000000`, token });
await call('post', `${api}/auth/change-password`, { token, body: { currentPassword: 'Wrong-Horse-7', newPassword: 'Third-Horse-9' } });
await call('post', `${api}/auth/change-password`, { token, body: { currentPassword: newPassword, newPassword: 'Third-Horse-9' } });
await call('delete', `${api}/auth/sessions`, { token });
await call('get', `${api}/auth/me`, { token: other });

// Event streams: the user's own, the chat channel and the persona channel.
const streams = [follow(`user:${userId}`, token), follow('channel:general', token), follow('channel:personas', token)];
await call('get', `${api}/events`, { token });
await call('get', `${api}/events`, { token, query: '?channel=user:someone-else' });
await call('get', `${api}/events`, { query: '?channel=channel:general' });
// A stream ticket, and the stream it opens without the header.
const streamTicket = await call('post', `${api}/events/ticket`, { token, body: { channel: 'channel:general' } });
expect(streamTicket.status === 201, `stream ticket 201, got ${streamTicket.status}`);
await call('post', `${api}/events/ticket`, { token, body: { channel: 'user:someone-else' } });
await call('post', `${api}/events/ticket`, { token, body: { channel: 'general' } });
await call('post', `${api}/events/ticket`, { body: { channel: 'channel:general' } });
streams.push(follow('channel:general', null, streamTicket.json?.data?.ticket));
await call('get', `${api}/events`, { query: '?channel=channel:general&ticket=0123456789abcdef0123456789abcdef' });
await sleep(300);

// Generation and jobs.
const image = await call('post', `${api}/generate/image`, { token, body: { prompt: 'a red fox in the snow', count: 1 } });
await call('post', `${api}/generate/image`, { token, body: { count: 2 } });
await call('post', `${api}/generate/video`, { token, body: { prompt: 'waves', aspectRatio: '16:9' } });
await call('post', `${api}/generate/video`, { token, body: { prompt: 'waves', aspectRatio: '1:1' } });
await call('post', `${api}/generate/text`, { token, body: { prompt: 'a haiku about foxes', maxTokens: 100 } });
const jobPath = `${api}/generate/jobs/${image.json?.data?.jobId}`;
for (let i = 0; i < 50; i += 1) {
  const job = await call('get', `${api}/generate/jobs/{id}`, { path: jobPath, token });
  if (['completed', 'failed'].includes(job.json?.data?.status)) break;
  await sleep(200);
}
await call('get', `${api}/generate/jobs/{id}`, { path: `${api}/generate/jobs/00000000-0000-4000-8000-000000000000`, token });

// Chat.
await call('post', `${api}/chat/messages`, { token, body: { content: 'Hello from the description check' } });
await call('post', `${api}/chat/messages`, { token, body: { content: '' } });

// Media and the store's own files.
const ticket = await call('post', `${api}/media/upload/init`, { token, body: { filename: 'fox.png', contentType: 'image/png', size: 4 } });
await call('post', `${api}/media/upload/init`, { token, body: { filename: 'fox.exe', contentType: 'application/x-msdownload' } });
const upload = ticket.json?.data ?? {};
const storagePath = upload.uploadURL ? new URL(upload.uploadURL).pathname : '/storage/none';
await call('put', '/storage/{objectPath}', { path: upload.uploadURL, raw: '\x89PNG', contentType: 'image/png' });
await call('put', '/storage/{objectPath}', { path: storagePath, query: '?signature=bad&expires=1', raw: 'x', contentType: 'image/png' });
await call('get', '/storage/{objectPath}', { path: storagePath });
await call('get', '/storage/{objectPath}', { path: '/storage/media/nobody/nothing.png' });
const recorded = await call('post', `${api}/media/upload/complete`, { token, body: { objectPath: upload.objectPath, filename: 'fox.png', contentType: 'image/png', size: 4 } });
await call('post', `${api}/media/upload/complete`, { token, body: { objectPath: 'media/someone-else/x/fox.png' } });
await call('get', `${api}/media`, { token, query: '?type=image/&limit=10' });
const mediaPath = `${api}/media/${recorded.json?.data?.id}`;
await call('get', `${api}/media/{id}`, { path: mediaPath, token });
await call('get', `${api}/media/{id}/url`, { path: `${mediaPath}/url`, token });
await call('delete', `${api}/media/{id}`, { path: mediaPath, token });
await call('get', `${api}/media/{id}`, { path: mediaPath, token });
await call('get', `${api}/media/{id}/url`, { path: `${mediaPath}/url`, token });
await call('delete', `${api}/media/{id}`, { path: mediaPath, token });

// Personas.
const persona = await call('post', `${api}/personas`, { token, body: { description: 'a painter who lives by the sea', gender: 'woman' } });
await call('post', `${api}/personas`, { token, body: { description: 'a painter', gender: 'female' } });
await call('get', `${api}/personas`, { token, query: '?limit=5' });
await call('get', `${api}/personas/{id}`, { path: `${api}/personas/${persona.json?.data?.id}`, token });
await call('get', `${api}/personas/{id}`, { path: `${api}/personas/00000000-0000-4000-8000-000000000000`, token });

// Albums.
await call('get', `${api}/albums`, { token });
const shots = [{ label: 'Front', direction: 'front view' }];
const album = await call('post', `${api}/albums`, { token, body: { name: 'Fox', subjectDesc: 'a red fox', shots, templateSet: 'portrait' } });
await call('post', `${api}/albums`, { token, body: { name: 'Fox', subjectDesc: 'a red fox', shots, templateSet: 'wedding' } });
const albumPath = `${api}/albums/${album.json?.data?.id}`;
await call('get', `${api}/albums/{id}`, { path: albumPath, token });
await call('get', `${api}/albums/{id}`, { path: `${api}/albums/alb_00000000000000000000000000000000`, token });
await call('post', `${api}/albums/{id}/shots`, { path: `${albumPath}/shots`, token });
await call('post', `${api}/albums/{id}/shots/{index}`, { path: `${albumPath}/shots/0`, token });
await call('post', `${api}/albums/{id}/shots/{index}`, { path: `${albumPath}/shots/x`, token });
await call('delete', `${api}/albums/{id}/shots/{index}`, { path: `${albumPath}/shots/0`, token });
await call('delete', `${api}/albums/{id}/shots/{index}`, { path: `${albumPath}/shots/99`, token });
await call('post', `${api}/albums/{id}/anchor`, { path: `${albumPath}/anchor`, token });
await call('post', `${api}/albums/{id}/anchor`, { path: `${api}/albums/alb_00000000000000000000000000000000/anchor`, token });
for (let i = 0; i < 50; i += 1) {
  const current = await call('get', `${api}/albums/{id}`, { path: albumPath, token });
  if (current.json?.data?.anchorUrl) break;
  await sleep(200);
}
await call('post', `${api}/albums/{id}/shots`, { path: `${albumPath}/shots`, token });
// Shot 1 is in the batch (409 while its job is unfinished); a reset frees it.
await call('post', `${api}/albums/{id}/shots/{index}`, { path: `${albumPath}/shots/1`, token });
await call('delete', `${api}/albums/{id}/shots/{index}`, { path: `${albumPath}/shots/1`, token });
await call('post', `${api}/albums/{id}/shots/{index}`, { path: `${albumPath}/shots/1`, token });
await call('delete', `${api}/albums/{id}`, { path: albumPath, token });
await call('delete', `${api}/albums/{id}`, { path: albumPath, token });

// Examples.
const exampleName = `Example ${Date.now()}`;
await call('get', `${api}/examples`);
const example = await call('post', `${api}/examples`, { body: { name: exampleName, description: 'a sample' } });
await call('post', `${api}/examples`, { body: { name: exampleName } });
await call('post', `${api}/examples`, { body: { name: '' } });
const examplePath = `${api}/examples/${example.json?.data?.id}`;
await call('get', `${api}/examples/{id}`, { path: examplePath });
await call('get', `${api}/examples/{id}`, { path: `${api}/examples/x` });
await call('put', `${api}/examples/{id}`, { path: examplePath, body: { name: `${exampleName} renamed` } });
await call('put', `${api}/examples/{id}`, { path: `${api}/examples/00000000-0000-4000-8000-000000000000`, body: { name: 'x' } });
await call('delete', `${api}/examples/{id}`, { path: examplePath });
await call('delete', `${api}/examples/{id}`, { path: examplePath });

// The live events seen meanwhile.
await sleep(500);
const seen = new Set();
for (const stream of streams) {
  const answer = await stream.stop();
  for (const event of answer.events) seen.add(JSON.parse(event).type);
}
for (const type of ['connected', 'generation_started', 'generation_complete', 'chat', 'persona_updated']) {
  expect(seen.has(type), `a ${type} event, saw ${[...seen].join(', ')}`);
}

// The limits' answers last, from a fresh address: code sends, sign-in
// attempts, then generation and chat posts per user.
clientAddress = '198.51.100.9';
for (let i = 0; i < 6; i += 1) {
  if ((await call('post', `${api}/auth/otp/send`, { body: { email } })).status === 429) break;
}
for (let i = 0; i < 21; i += 1) {
  if ((await call('post', `${api}/auth/login`, { body: { email, password: 'Wrong-Horse-7' } })).status === 429) break;
}
for (let i = 0; i < 40; i += 1) {
  if ((await call('post', `${api}/chat/messages`, { token, body: { content: `message ${i}` } })).status === 429) break;
}
await call('post', `${api}/auth/logout`, { token });
await call('get', `${api}/auth/me`, { token });

const uncovered = [];
for (const [template, item] of Object.entries(described.paths)) {
  for (const method of Object.keys(item)) {
    if (!succeeded.has(`${method} ${template}`)) uncovered.push(`${method.toUpperCase()} ${template}`);
  }
}
server.kill('SIGTERM');
const exit = await Promise.race([exited, new Promise((resolve) => setTimeout(() => resolve('still running'), 20000))]);
if (exit === 'still running') server.kill('SIGKILL');
notify.close();
relay.close();
if (failures.length > 0 || uncovered.length > 0) failures.push(`the server said: ${serverOutput.slice(-3000)}`);
console.log(JSON.stringify({ calls, exit, failures, uncovered }));
process.exit(0);
