// The page's logic: sign in with a password, then follow two channels with
// the browser's own EventSource. EventSource cannot send an Authorization
// header, so each stream is opened with a single-use stream ticket asked for
// with the token (POST /events/ticket). A stream that ends cannot be resumed
// with its spent ticket: the page asks for a new ticket and opens a new one.
'use strict';

const base = (new URLSearchParams(location.search).get('api') || 'http://localhost:8001').replace(/\/+$/, '');
const api = `${base}/api/korvane`;
const session = { token: '', user: null, streams: new Map() };

const $ = (id) => document.getElementById(id);
const status = (text) => { $('status').textContent = text; };

// One JSON call; the envelope's data, or an Error with the service's message.
async function call(method, path, body) {
  const headers = {};
  if (session.token) headers.Authorization = `Bearer ${session.token}`;
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const res = await fetch(api + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const answer = await res.json().catch(() => null);
  if (!res.ok) throw new Error(answer?.error?.message || `${method} ${path}: ${res.status}`);
  return answer?.data;
}

// A line for one event: its channel, its type and what it says.
function show(channel, event) {
  const item = document.createElement('li');
  item.dataset.channel = channel;
  item.dataset.type = event.type;
  let text = '';
  if (event.type === 'chat') text = `${event.result?.userName}: ${event.result?.content}`;
  else if (event.type === 'ai_chat_chunk') text = event.result?.text || '';
  else text = [event.message, event.progress ? `${event.progress}%` : '', event.error].filter(Boolean).join(' ');
  item.textContent = `${channel}  ${event.type}  ${text}`;
  $('events').append(item);
}

async function follow(channel) {
  const { ticket } = await call('POST', '/events/ticket', { channel });
  const source = new EventSource(`${api}/events?channel=${encodeURIComponent(channel)}&ticket=${ticket}`);
  session.streams.set(channel, source);
  source.onmessage = (e) => show(channel, JSON.parse(e.data));
  source.onerror = () => {
    // Left alone, EventSource would retry this URL with its spent ticket.
    source.close();
    if (session.streams.get(channel) !== source) return;
    status(`${channel}: the stream ended; opening a new one`);
    setTimeout(() => follow(channel).catch((err) => status(`${channel}: ${err.message}`)), 1000);
  };
}

async function start(path) {
  const data = await call('POST', path, { email: $('email').value, password: $('password').value });
  session.token = data.token;
  session.user = data.user;
  document.body.dataset.user = data.user.id;
  status(`Signed in as ${data.user.email}.`);
  $('chat').hidden = false;
  await Promise.all([follow('channel:general'), follow(`user:${data.user.id}`)]);
}

$('sign-in').addEventListener('submit', (e) => {
  e.preventDefault();
  start('/auth/login').catch((err) => status(`Sign-in failed: ${err.message}`));
});
$('register-button').addEventListener('click', () => {
  start('/auth/register').catch((err) => status(`Registration failed: ${err.message}`));
});
$('chat').addEventListener('submit', (e) => {
  e.preventDefault();
  const content = $('message').value;
  call('POST', '/chat/messages', { content })
    .then(() => { $('message').value = ''; })
    .catch((err) => status(`Not sent: ${err.message}`));
});
