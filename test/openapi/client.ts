// A small client of the korvane API written against the TypeScript types
// that openapi-typescript makes from the complete description
// (GET /api/korvane/openapi.json). The test suite generates ./api.d.ts and
// type-checks this file under `tsc --strict`; it is not run. The lines
// marked as expected errors hold the description to its enumerations: each
// is a value the API refuses, and tsc fails if the types accept it.
import type { components, paths } from './api';

type Schemas = components['schemas'];
type Failure = Schemas['ErrorEnvelope'];

type Register = paths['/api/korvane/auth/register']['post'];
type Login = paths['/api/korvane/auth/login']['post'];
type Me = paths['/api/korvane/auth/me']['get'];
type AskImage = paths['/api/korvane/generate/image']['post'];
type ReadJob = paths['/api/korvane/generate/jobs/{id}']['get'];
type StartUpload = paths['/api/korvane/media/upload/init']['post'];
type ListMedia = paths['/api/korvane/media']['get'];
type CreatePersona = paths['/api/korvane/personas']['post'];

const API = 'http://localhost:8001';

async function send<T>(method: 'GET' | 'POST' | 'PUT' | 'DELETE', path: string, token?: string,
                       body?: unknown): Promise<T> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (token !== undefined) headers['Authorization'] = `Bearer ${token}`;
  const answer = await fetch(API + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  return (await answer.json()) as T;
}

export async function quickStart(): Promise<string[]> {
  const registration: Register['requestBody']['content']['application/json'] = {
    email: 'ann@example.com', password: 'Correct-Horse-7', name: 'Ann',
  };
  const registered = await send<Register['responses'][201]['content']['application/json']>(
    'POST', '/api/korvane/auth/register', undefined, registration);
  const firstToken: string = registered.data.token;

  const refused = await send<Register['responses'][400]['content']['application/json']>(
    'POST', '/api/korvane/auth/register', undefined, { email: 'not an address' });
  const badFields: string[] = (refused.error.details ?? []).map((detail) => detail.field);

  const credentials: Login['requestBody']['content']['application/json'] = {
    email: registration.email, password: registration.password,
  };
  const signedIn = await send<Login['responses'][200]['content']['application/json']>(
    'POST', '/api/korvane/auth/login', undefined, credentials);
  const token: string = signedIn.data.token;

  const me = await send<Me['responses'][200]['content']['application/json']>('GET', '/api/korvane/auth/me', token);
  const verified: boolean = me.data.emailVerified;
  const name: string | undefined = me.data.name;
  const when: string = me.meta.timestamp;

  const ask: AskImage['requestBody']['content']['application/json'] = { prompt: 'a red fox in the snow', count: 1 };
  const accepted = await send<AskImage['responses'][202]['content']['application/json']>(
    'POST', '/api/korvane/generate/image', token, ask);
  const job = await send<ReadJob['responses'][200]['content']['application/json']>(
    'GET', `/api/korvane/generate/jobs/${accepted.data.jobId}`, token);
  const status: 'pending' | 'running' | 'completed' | 'failed' = job.data.status;
  const finished: string | undefined = job.data.completedAt;
  const busy = await send<AskImage['responses'][429]['content']['application/json']>(
    'POST', '/api/korvane/generate/image', token, ask);
  const busyCode: Failure['error']['code'] = busy.error.code;

  const upload: StartUpload['requestBody']['content']['application/json'] = {
    filename: 'fox.png', contentType: 'image/png', size: 4,
  };
  const ticket = await send<StartUpload['responses'][200]['content']['application/json']>(
    'POST', '/api/korvane/media/upload/init', token, upload);
  const put = await fetch(ticket.data.uploadURL, {
    method: ticket.data.method, headers: ticket.data.headers, body: new Uint8Array([0x89, 0x50, 0x4e, 0x47]),
  });

  const page = await send<ListMedia['responses'][200]['content']['application/json']>(
    'GET', '/api/korvane/media?type=image/&limit=10', token);
  const files: string[] = page.data.items.map((item) => `${item.filename} (${item.size} bytes)`);

  const persona: CreatePersona['requestBody']['content']['application/json'] = {
    description: 'a painter who lives by the sea', gender: 'non_binary',
  };
  const created = await send<CreatePersona['responses'][202]['content']['application/json']>(
    'POST', '/api/korvane/personas', token, persona);
  const personaStatus: 'pending' | 'generating' | 'complete' | 'failed' = created.data.status;
  const spec: { [key: string]: unknown } | undefined = created.data.spec_json;

  return [firstToken, ...badFields, String(verified), name ?? '', when, status, finished ?? '', busyCode,
          String(put.status), ...files, personaStatus, String(spec !== undefined)];
}

// Values the API refuses, which the types must refuse too.
export const refusedByTheTypes: unknown[] = [
  // @ts-expect-error: gender is woman, man or non_binary
  { description: 'a painter', gender: 'female' } satisfies Schemas['CreatePersonaRequest'],
  // @ts-expect-error: a template set is portrait, product or character
  { name: 'a', subjectDesc: 'b', shots: [{ label: 'c', direction: 'd' }], templateSet: 'wedding' } satisfies Schemas['CreateAlbumRequest'],
  // @ts-expect-error: uploads take only the allowed content types
  { filename: 'x.exe', contentType: 'application/x-msdownload' } satisfies Schemas['InitUploadRequest'],
  // @ts-expect-error: a persona's status is pending, generating, complete or failed
  'ready' satisfies Schemas['Persona']['status'],
];
