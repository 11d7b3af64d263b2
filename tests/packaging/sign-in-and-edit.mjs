// A member signs in through the dev provider of the server at TAVRELL_TEST_BASE and ticks a
// task: the edit is acknowledged (so committed to the service's database) and reaches a second
// connection. Exits non-zero on any failure.
import assert from 'node:assert/strict';
import { Client, ticketFor } from '../../e2e/server-harness.mjs';

const base = process.env.TAVRELL_TEST_BASE;
const server = { base, ws: base.replace(/^http/, 'ws') + '/ws' };
const page = await (await fetch(`${base}/auth/discord?client=desktop`)).text();
const members = [...page.matchAll(/name="member" value="([^"]+)"/g)].map((m) => m[1]);
assert.ok(members.length > 0, 'the roster of the environment file is listed');
const member = members[0];
const ticket = await ticketFor(server, member);
const a = await Client.open(server.ws, { ticket });
const { token } = await a.next('session');
await a.next('hello');
const b = await Client.open(server.ws, { token });
await b.next('hello');
a.send({ type: 'set', task: 'daily.nightmare', value: 1, seq: 1 });
assert.equal((await a.next('progress')).ack, 1);
assert.equal((await b.next((m) => m.type === 'progress' && m.task === 'daily.nightmare')).value, 1);
await Promise.all([a.close(), b.close()]);
console.log('signed in as', member, 'and edited');
