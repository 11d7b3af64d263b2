// The Legion server's protocol, spoken by an independent WebSocket client against the real
// binary: sign-in, snapshot, edits and their fan-out, presence, logout, roster changes and
// the connection limits.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { Client, ROSTER, serverBinary, signIn, startServer, ticketFor } from './server-harness.mjs';

const AELIS = '118034250000000000';
const BRENNOR = '118034250000000001';
const CAIRA = '118034250000000002';
const DORVAN = '42';

describe('Legion server over HTTP', () => {
	let server;
	before(async () => (server = await startServer()));
	after(async () => {
		await server.stop();
		server.cleanup();
	});

	test('the version: --version, and /healthz keeps "ok" with the version beside it', async () => {
		const version = readFileSync(new URL('../VERSION', import.meta.url), 'utf8').trim();
		const printed = execFileSync(serverBinary(), ['--version'], { encoding: 'utf8' });
		assert.equal(printed, `tavrell-legion-server ${version}\n`);
		const plain = await fetch(`${server.base}/healthz`);
		assert.equal(await plain.text(), 'ok\n');
		assert.equal(plain.headers.get('x-tavrell-version'), version);
		const json = await fetch(`${server.base}/healthz`, { headers: { accept: 'application/json' } });
		assert.match(json.headers.get('content-type'), /^application\/json/);
		assert.deepEqual(await json.json(), { status: 'ok', version });
	});

	test('health check and the page set with its policy, unknown paths giving the entry page', async () => {
		const health = await fetch(`${server.base}/healthz`);
		assert.equal(health.status, 200);
		const root = await fetch(`${server.base}/`);
		const index = await fetch(`${server.base}/index.html`);
		const deep = await fetch(`${server.base}/some/unknown/path?x=1`);
		const body = await root.text();
		assert.match(body, /<html/);
		for (const res of [root, index, deep]) {
			assert.equal(res.status, 200);
			assert.match(res.headers.get('content-type'), /^text\/html/);
			assert.match(
				res.headers.get('content-security-policy'),
				/default-src 'self'.*connect-src 'self' ws: wss:/,
			);
		}
		assert.equal(await index.text(), body);
		assert.equal(await deep.text(), body);
		const script = /src="\.?(\/assets\/[^"]+\.js)"/.exec(body)[1];
		const js = await fetch(`${server.base}${script}?v=2`);
		assert.match(js.headers.get('content-type'), /^text\/javascript/);
		assert.equal(js.headers.get('content-security-policy'), null);
	});

	test('paths that try to leave the page set get the entry page, never a file outside it', async () => {
		for (const path of [
			'/../../etc/passwd',
			'/%2e%2e/%2e%2e/etc/passwd',
			'/..%2fserver%2fmain.cpp',
		]) {
			const res = await fetch(`${server.base}${path}`);
			assert.equal(res.status, 200);
			assert.match(await res.text(), /<html/);
		}
	});

	test('the dev sign-in page lists the roster in French, names escaped', async () => {
		const res = await fetch(`${server.base}/auth/discord?client=desktop`);
		const html = await res.text();
		assert.equal(res.status, 200);
		assert.match(html, /lang="fr"/);
		assert.match(html, /Aelis · Officier/);
		assert.match(html, /Brennor · Pas encore inscrit/);
		assert.match(html, /Caïra &lt;b&gt;/);
		assert.doesNotMatch(html, /Caïra <b>/);
		assert.match(html, /name="client" value="desktop"/);
	});

	test('choosing a member sends the browser to the page set and the desktop to the URL scheme', async () => {
		for (const [client, prefix] of [
			['browser', `${server.base}/?ticket=`],
			['desktop', 'tavrell-checklist://login?ticket='],
		]) {
			const res = await fetch(`${server.base}/auth/discord/callback`, {
				method: 'POST',
				body: new URLSearchParams({ member: AELIS, client }),
				redirect: 'manual',
			});
			assert.equal(res.status, 303);
			const location = new URL(res.headers.get('location'), server.base).href;
			assert.ok(location.startsWith(prefix), location);
			assert.ok(new URL(location).searchParams.get('ticket').length >= 22);
		}
	});

	test('a member who is not in the roster gets no ticket', async () => {
		const res = await fetch(`${server.base}/auth/discord/callback`, {
			method: 'POST',
			body: new URLSearchParams({ member: '999', client: 'browser' }),
			redirect: 'manual',
		});
		assert.equal(res.status, 403);
		assert.equal(res.headers.get('location'), null);
	});
});

describe('Legion server protocol', () => {
	let server;
	before(async () => (server = await startServer()));
	after(async () => {
		await server.stop();
		server.cleanup();
	});

	test('a ticket gives session then hello with the whole state; member ids are strings everywhere', async () => {
		const ticket = await ticketFor(server, AELIS);
		const c = await Client.open(server.ws, { ticket });
		const [first, second] = [await c.next(() => true), await c.next(() => true)];
		assert.equal(first.type, 'session');
		assert.equal(second.type, 'hello');
		const hello = second;
		assert.equal(typeof first.token, 'string');
		assert.ok(first.token.length >= 22);
		assert.ok(Math.abs(hello.serverTime - Date.now()) < 5000);
		assert.deepEqual(hello.resets, {
			timeZone: 'Europe/Paris',
			dailyHour: 5,
			weeklyDay: 3,
			weeklyHour: 5,
		});
		assert.equal(hello.me, AELIS);
		assert.deepEqual(
			hello.members.map((m) => m.id),
			ROSTER.map((m) => String(m.id)),
		);
		const byId = Object.fromEntries(hello.members.map((m) => [m.id, m]));
		assert.deepEqual(byId[BRENNOR].classes, ['gladiator', 'spiritmaster']);
		assert.deepEqual(byId[CAIRA].classes, ['spiritmaster', 'bard']);
		assert.equal(byId[AELIS].officer, true);
		assert.equal(byId[BRENNOR].registered, false);
		assert.ok(hello.online.includes(AELIS));
		assert.ok(hello.online.every((id) => typeof id === 'string'));
		await c.close();
	});

	test('a ticket is accepted once; a token is accepted again and gets hello without session', async () => {
		const ticket = await ticketFor(server, DORVAN);
		const first = await Client.open(server.ws, { ticket });
		const { token } = await first.next('session');
		await first.next('hello');
		const replay = await Client.open(server.ws, { ticket });
		const closed = await replay.closed;
		assert.equal(closed.code, 4001);
		assert.notEqual(closed.reason, 'departed');
		assert.notEqual(closed.reason, 'logout');
		const again = await Client.open(server.ws, { token });
		const hello = await again.next(() => true);
		assert.equal(hello.type, 'hello');
		assert.equal(hello.me, DORVAN);
		await Promise.all([first.close(), again.close()]);
	});

	test('tickets and tokens are kept only as hashes in the data folder', async () => {
		const ticket = await ticketFor(server, AELIS);
		const c = await Client.open(server.ws, { ticket });
		const { token } = await c.next('session');
		await c.next('hello');
		for (const name of readdirSync(server.dataDir)) {
			const bytes = readFileSync(join(server.dataDir, name));
			assert.equal(bytes.includes(ticket), false, `ticket in ${name}`);
			assert.equal(bytes.includes(token), false, `token in ${name}`);
		}
		await c.close();
	});

	test('unknown tokens and tickets, and an auth without either, are closed with 4001', async () => {
		for (const auth of [{ token: 'nope' }, { ticket: 'nope' }, {}]) {
			const c = await Client.open(server.ws, auth);
			const closed = await c.closed;
			assert.equal(closed.code, 4001, JSON.stringify(auth));
			assert.ok(!['departed', 'logout'].includes(closed.reason));
		}
	});

	test('50 concurrent redemptions of one ticket give exactly one session', async () => {
		const ticket = await ticketFor(server, DORVAN);
		const clients = await Promise.all(Array.from({ length: 50 }, () => Client.open(server.ws)));
		for (const c of clients) c.send({ type: 'auth', ticket });
		const outcomes = await Promise.all(
			clients.map((c) =>
				Promise.race([c.next('session', 5000).then(() => 'session'), c.closed.then((x) => x.code)]),
			),
		);
		assert.equal(outcomes.filter((o) => o === 'session').length, 1);
		assert.equal(outcomes.filter((o) => o === 4001).length, 49);
		await Promise.all(clients.map((c) => c.close()));
	});

	test('a set is acknowledged to its sender only and fanned out to every other connection', async () => {
		const a1 = await signIn(server, AELIS);
		const a2 = await Client.open(server.ws, { token: a1.token });
		await a2.next('hello');
		const d = await signIn(server, DORVAN);
		a1.client.send({ type: 'set', task: 'daily.nightmare', value: 1, seq: 7 });
		const own = await a1.client.next('progress');
		assert.equal(own.ack, 7);
		assert.equal(own.member, AELIS);
		assert.equal(own.value, 1);
		assert.match(own.period, /^d:\d{4}-\d{2}-\d{2}$/);
		for (const other of [a2, d.client]) {
			const p = await other.next('progress');
			assert.deepEqual(p, {
				type: 'progress',
				member: AELIS,
				task: 'daily.nightmare',
				period: own.period,
				value: 1,
			});
		}
		// The sender's other window edits too: the first window sees it, acked only on the second.
		a2.send({ type: 'set', task: 'weekly.odyle-bought', value: 5, seq: 1 });
		assert.equal((await a2.next('progress')).ack, 1);
		const seen = await a1.client.next('progress');
		assert.equal(seen.value, 5);
		assert.equal('ack' in seen, false);
		assert.match(seen.period, /^w:/);
		await Promise.all([a1.client.close(), a2.close(), d.client.close()]);
	});

	test('values are clamped to 0…target and filed under the server period; a new hello carries them', async () => {
		const a = await signIn(server, AELIS);
		const cases = [
			['daily.shugo', 99, 2],
			['daily.duty', -3, 0],
			['weekly.fissure-tickets', 2.5, 3],
			['weekly.instant-clear', 1.4, 1],
			['once.orb-chests', 10, 10],
		];
		for (const [task, value, stored] of cases) {
			a.client.send({ type: 'set', task, value, seq: 1 });
			const p = await a.client.next((m) => m.type === 'progress' && m.task === task);
			assert.equal(p.value, stored, task);
			if (task.startsWith('once.')) assert.equal(p.period, 'once');
		}
		const again = await Client.open(server.ws, { token: a.token });
		const hello = await again.next('hello');
		for (const [task, , stored] of cases) {
			const entry = hello.progress.find((e) => e.member === AELIS && e.task === task);
			assert.equal(entry?.value, stored, task);
		}
		await Promise.all([a.client.close(), again.close()]);
	});

	test('an unknown task or a value that is no number gives a French error and stores nothing', async () => {
		const a = await signIn(server, CAIRA);
		const d = await signIn(server, DORVAN);
		a.client.send({ type: 'set', task: 'daily.nope', value: 1, seq: 1 });
		assert.match((await a.client.next('error')).message, /Tâche inconnue/);
		a.client.send({ type: 'set', task: 'daily.duty', value: 'x', seq: 2 });
		assert.match((await a.client.next('error')).message, /Valeur invalide/);
		assert.ok(await d.client.none('progress'));
		const again = await signIn(server, CAIRA);
		assert.equal(again.hello.progress.filter((e) => e.member === CAIRA).length, 0);
		await Promise.all([a.client.close(), d.client.close(), again.client.close()]);
	});

	test('presence on a member’s first connection and after their last one closes', async () => {
		const watcher = await signIn(server, AELIS);
		const b1 = await signIn(server, CAIRA);
		assert.deepEqual(await watcher.client.next('presence'), {
			type: 'presence',
			id: CAIRA,
			online: true,
		});
		const b2 = await Client.open(server.ws, { token: b1.token });
		await b2.next('hello');
		assert.ok(await watcher.client.none('presence'));
		await b1.client.close();
		assert.ok(await watcher.client.none('presence'));
		await b2.close();
		assert.deepEqual(await watcher.client.next('presence'), {
			type: 'presence',
			id: CAIRA,
			online: false,
		});
		await watcher.client.close();
	});

	test('logout closes the session’s other connections with 4001 "logout" and its token is refused', async () => {
		const other = await signIn(server, DORVAN); // another session of the same member stays
		const a = await signIn(server, DORVAN);
		const a2 = await Client.open(server.ws, { token: a.token });
		await a2.next('hello');
		a.client.send({ type: 'logout' });
		assert.deepEqual(await a2.closed, { code: 4001, reason: 'logout' });
		const refused = await Client.open(server.ws, { token: a.token });
		assert.deepEqual(await refused.closed, { code: 4001, reason: 'logout' });
		const still = await Client.open(server.ws, { token: other.token });
		assert.equal((await still.next('hello')).me, DORVAN);
		await Promise.all([other.client.close(), still.close(), a.client.closed]);
	});

	test('first sign-in registers a member and tells everyone', async () => {
		const watcher = await signIn(server, AELIS);
		await signIn(server, BRENNOR);
		const m = await watcher.client.next((x) => x.type === 'member' && x.member.id === BRENNOR);
		assert.equal(m.member.registered, true);
		await watcher.client.close();
	});

	test('an oversized frame closes the connection with 1009', async () => {
		const a = await signIn(server, AELIS);
		a.client.send({
			type: 'set',
			task: 'daily.duty',
			value: 1,
			seq: 1,
			pad: 'x'.repeat(70 * 1024),
		});
		assert.equal((await a.client.closed).code, 1009);
	});

	test('a first message that is not auth closes the connection', async () => {
		const c = await Client.open(server.ws);
		c.send({ type: 'set', task: 'daily.duty', value: 1, seq: 1 });
		assert.equal((await c.closed).code, 1008);
	});
});

describe('Legion server roster changes', () => {
	let server;
	before(async () => (server = await startServer()));
	after(async () => {
		await server.stop();
		server.cleanup();
	});

	test('a reloaded roster sends member and member-removed and closes departed members with 4001 "departed"', async () => {
		const watcher = await signIn(server, AELIS);
		const leaving = await signIn(server, CAIRA);
		await watcher.client.next('presence');
		server.writeRoster([
			{ ...ROSTER[0], name: 'Aelis la Grande' },
			ROSTER[1],
			ROSTER[3],
			{ id: '7', name: 'Nouvelle', classes: ['cleric'] },
		]);
		server.proc.kill('SIGHUP');
		assert.deepEqual(await leaving.client.closed, { code: 4001, reason: 'departed' });
		assert.deepEqual(await watcher.client.next('member-removed'), {
			type: 'member-removed',
			id: CAIRA,
		});
		const changed = [await watcher.client.next('member'), await watcher.client.next('member')];
		assert.deepEqual(changed.map((m) => m.member.name).sort(), ['Aelis la Grande', 'Nouvelle']);
		// A presence for someone no longer in the roster is never sent.
		assert.ok(await watcher.client.none((m) => m.type === 'presence' && m.id === CAIRA));
		const again = await Client.open(server.ws, { token: leaving.token });
		assert.deepEqual(await again.closed, { code: 4001, reason: 'departed' });
		await watcher.client.close();
	});
});

describe('Legion server limits', () => {
	let server;
	before(
		async () =>
			(server = await startServer({
				args: ['--max-send-queue', '64', '--message-rate', '5000', '--auth-timeout-ms', '300'],
			})),
	);
	after(async () => {
		await server.stop();
		server.cleanup();
	});

	test('a connection that does not authenticate in time is closed', async () => {
		const c = await Client.open(server.ws);
		assert.equal((await c.closed).code, 1008);
	});

	test('a reader that stops reading is dropped while the others keep receiving', async () => {
		const writer = await signIn(server, AELIS);
		const reader = await signIn(server, DORVAN);
		const slow = await signIn(server, CAIRA);
		slow.client.socket._socket.pause(); // stops reading: the kernel buffers fill, then our queue
		const edits = 3000;
		let received = 0;
		reader.client.socket.on('message', () => received++);
		for (let round = 0; round < edits / 50; round++) {
			for (let i = 0; i < 50; i++) {
				const n = round * 50 + i;
				writer.client.send({ type: 'set', task: 'weekly.fissure-tickets', value: n % 22, seq: n });
			}
			for (let i = 0; i < 50; i++)
				await writer.client.next((m) => m.type === 'progress' && 'ack' in m);
		}
		writer.client.send({ type: 'set', task: 'daily.duty', value: 1, seq: edits });
		await reader.client.next((m) => m.type === 'progress' && m.task === 'daily.duty');
		assert.ok(received >= edits + 1, `the other reader got ${received} of ${edits + 1}`);
		// Reading again, the slow one finds its connection cut, short of the messages.
		slow.client.socket._socket.resume();
		assert.equal((await slow.client.closed).code, 1006);
		const got = slow.client.messages.filter((m) => m.type === 'progress').length;
		assert.ok(got < edits, `slow reader got ${got}`);
		await Promise.all([writer.client.close(), reader.client.close()]);
	});
});

describe('Legion server message rate', () => {
	test('a client that floods the server is closed with 4008', async () => {
		const server = await startServer({ args: ['--message-rate', '20'] });
		try {
			const a = await signIn(server, AELIS);
			for (let i = 0; i < 200; i++)
				a.client.send({ type: 'set', task: 'daily.duty', value: i % 2, seq: i });
			assert.equal((await a.client.closed).code, 4008);
		} finally {
			await server.stop();
			server.cleanup();
		}
	});
});

describe('Legion server start-up', () => {
	test('a sign-in sent the moment the server says it listens gets its ticket', async () => {
		// A long roster makes its first commit slow enough to be caught in the act.
		const roster = Array.from({ length: 50000 }, (_, i) => ({
			id: String(900000000000000000n + BigInt(i)),
			name: `Membre ${i}`,
		}));
		const server = await startServer({ roster });
		try {
			const ticket = await ticketFor(server, roster.at(-1).id);
			assert.ok(ticket);
		} finally {
			await server.stop();
			server.cleanup();
		}
	});
});

describe('Legion server demo mode', () => {
	test('a demo legion has thirty varied members, progress and a few members online', async () => {
		const server = await startServer({ roster: null, args: ['--demo'] });
		try {
			const ticket = await ticketFor(server, '1180342500000000000');
			const c = await Client.open(server.ws, { ticket });
			const hello = await c.next('hello');
			assert.equal(hello.members.length, 30);
			assert.ok(hello.members.some((m) => m.classes.length === 0));
			assert.ok(hello.members.some((m) => m.classes.length > 1));
			assert.ok(hello.members.some((m) => m.classes[0] === 'bard')); // a first key the client does not know
			assert.ok(hello.members.filter((m) => m.officer).length >= 2);
			assert.ok(hello.members.filter((m) => !m.registered).length >= 3);
			assert.ok(hello.progress.length > 50);
			assert.ok(hello.online.length >= 3, `online: ${hello.online}`);
			await c.close();
		} finally {
			await server.stop();
			server.cleanup();
		}
	});
});

describe('Legion server shutdown', () => {
	test('SIGTERM closes every connection with 1001 and exits cleanly; the data stays', async () => {
		const server = await startServer();
		try {
			const a = await signIn(server, AELIS);
			a.client.send({ type: 'set', task: 'daily.duty', value: 1, seq: 1 });
			await a.client.next('progress');
			const [closed, exit] = await Promise.all([a.client.closed, server.stop('SIGTERM')]);
			assert.equal(closed.code, 1001);
			assert.deepEqual(exit, { code: 0, signal: null });
			const again = await startServer({ dataDir: server.dataDir });
			const b = await signIn(again, AELIS);
			assert.equal(b.hello.progress.find((e) => e.task === 'daily.duty')?.value, 1);
			await b.client.close();
			await again.stop();
		} finally {
			server.cleanup();
		}
	});
});
