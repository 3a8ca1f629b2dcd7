// Drives the browser example (examples/browser) in the machine's headless
// Chromium, as a front-end developer would try it: the page is served from
// an origin of its own (a loopback port of this script's), signs in to the
// service, follows channel:general and its user channel with stream
// tickets through the native EventSource, and posts a chat message.
//
// Input: a JSON file named on the command line,
//   {"api": "http://127.0.0.1:<port>", "page": "<examples/browser>",
//    "chromium": "/usr/bin/chromium", "email": "...", "password": "..."}.
// Output: one JSON value on stdout:
//   {"connected": [channels greeted], "chat": <the posted text arrived>,
//    "reuse": {"eventSource": "refused" | "opened" | ..., "status": <HTTP status>},
//    "failures": [...]}
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';

const input = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const failures = [];
const out = { connected: [], chat: false, reuse: {}, failures };

// The example's folder, read-only, on a free loopback port.
const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8' };
const site = createServer((req, res) => {
  const path = normalize(new URL(req.url, 'http://x').pathname).replace(/^(\.\.[/\\])+/, '');
  try {
    const body = readFileSync(join(input.page, path === '/' ? 'index.html' : path));
    res.writeHead(200, { 'Content-Type': types[extname(path)] ?? 'application/octet-stream' }).end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${site.address().port}`;

const profile = mkdtempSync(join(tmpdir(), 'korvane-browser-'));
let context;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: input.chromium,
    headless: true,
    chromiumSandbox: false,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const page = context.pages()[0] ?? await context.newPage();
  page.on('pageerror', (err) => failures.push(`page error: ${err.message}`));
  const streams = [];
  page.on('request', (request) => {
    if (request.resourceType() === 'eventsource') streams.push(request.url());
  });

  await page.goto(`${origin}/index.html?api=${encodeURIComponent(input.api)}`);
  await page.fill('#email', input.email);
  await page.fill('#password', input.password);
  await page.click('#sign-in-button');
  await page.waitForSelector('body[data-user]', { timeout: 20000 });
  const user = await page.getAttribute('body', 'data-user');
  for (const channel of ['channel:general', `user:${user}`]) {
    try {
      await page.waitForSelector(`#events li[data-channel="${channel}"][data-type="connected"]`, { timeout: 20000 });
      out.connected.push(channel);
    } catch {
      failures.push(`no "connected" on ${channel}; status: ${await page.textContent('#status')}`);
    }
  }

  const text = `hello from Chromium ${Date.now()}`;
  await page.fill('#message', text);
  await page.click('#send');
  try {
    await page.waitForFunction(
      (wanted) => [...document.querySelectorAll('#events li[data-channel="channel:general"][data-type="chat"]')]
        .some((item) => item.textContent.includes(wanted)),
      text, { timeout: 20000 });
    out.chat = true;
  } catch {
    failures.push(`the chat event did not arrive; events: ${await page.textContent('#events')}`);
  }

  // The first stream's URL once more, with its ticket spent: the native
  // EventSource is refused and gives up, and the answer is 401.
  const spent = streams.find((url) => url.includes('channel%3Ageneral') || url.includes('channel:general'));
  if (!spent) {
    failures.push(`no EventSource request seen: ${JSON.stringify(streams)}`);
  } else {
    out.reuse = await page.evaluate((url) => new Promise((resolve) => {
      const source = new EventSource(url);
      const done = (eventSource) => {
        source.close();
        fetch(url, { signal: AbortSignal.timeout(5000) }).then((res) => resolve({ eventSource, status: res.status }), () => resolve({ eventSource, status: 0 }));
      };
      source.onopen = () => done('opened');
      source.onerror = () => done(source.readyState === EventSource.CLOSED ? 'refused' : 'retrying');
    }), spent);
  }
} catch (err) {
  failures.push(`browser: ${err.message}`);
} finally {
  await context?.close().catch(() => {});
  site.close();
  rmSync(profile, { recursive: true, force: true });
}
process.stdout.write(JSON.stringify(out));
