// Runs one operation of an independent JWT (jose) or bcrypt (bcryptjs)
// implementation for the interoperability tests. The request is a JSON file
// named on the command line; the answer is one JSON value on stdout.
import { readFileSync } from 'node:fs';
import * as jose from 'jose';
import bcrypt from 'bcryptjs';

const input = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const key = (secret) => new TextEncoder().encode(secret);

async function run(req) {
  switch (req.op) {
    case 'jwt-verify': {
      try {
        const { payload, protectedHeader } = await jose.jwtVerify(req.token, key(req.secret), {
          issuer: req.issuer,
          audience: req.audience,
          algorithms: ['HS256'],
        });
        return { ok: true, payload, header: protectedHeader };
      } catch (err) {
        return { ok: false, error: String(err.code || err.message) };
      }
    }
    case 'jwt-sign': {
      const token = await new jose.SignJWT(req.payload)
        .setProtectedHeader({ alg: req.alg, typ: 'JWT' })
        .sign(key(req.secret));
      return { token };
    }
    case 'jwt-unsecured':
      return { token: new jose.UnsecuredJWT(req.payload).encode() };
    case 'jwt-sign-asymmetric': {
      const { publicKey, privateKey } = await jose.generateKeyPair(req.alg, { modulusLength: 2048 });
      const token = await new jose.SignJWT(req.payload)
        .setProtectedHeader({ alg: req.alg, typ: 'JWT' })
        .sign(privateKey);
      return { token, publicKey: await jose.exportSPKI(publicKey) };
    }
    case 'bcrypt-compare':
      return { match: bcrypt.compareSync(req.password, req.hash) };
    case 'bcrypt-hash':
      return { hash: bcrypt.hashSync(req.password, req.cost) };
    default:
      throw new Error(`unknown op ${req.op}`);
  }
}

// One request, or a list of them answered in order (node starts slowly).
const output = Array.isArray(input) ? await Promise.all(input.map(run)) : await run(input);
process.stdout.write(JSON.stringify(output) + '\n');
