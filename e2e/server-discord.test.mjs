// The Discord provider against a fake Discord on loopback: sign-in for the browser and the
// desktop, refusals (non-member, forged or replayed state, failed code exchange), the roster
// followed from the guild (roles → classes and officers, paging, departures) and rate limits.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { connect } from 'node:net';
import { join, resolve } from 'node:path';
import { CLIENT_ID, FakeDiscord, GUILD } from './discord-fake.mjs';
import { spawnListening, testCertificate } from './helpers.mjs';
import { Client } from './server-harness.mjs';

const root = resolve(import.meta.dirname, '..');
const CLIENT_SECRET = 'client-secret-Zq8wP3';
const BOT_TOKEN = 'bot-token-Kx7vN2.abc';
const REDIRECT = 'http://127.0.0.1/auth/discord/callback';

function serverBinary() {
	if (process.env.TAVRELL_SERVER_BIN) return process.env.TAVRELL_SERVER_BIN;
	const found = ['build/native', 'build/server', 'build/discord']
		.map((dir) => join(root, dir, 'server/tavrell-legion-server'))
		.filter((p) => existsSync(p));
	if (!found.length) throw new Error('tavrell-legion-server is not built');
	return found.sort((a, b) => statSync(b).mtimeMs - statSync(a).mtimeMs)[0];
}

/** Starts the server with the Discord provider; resolves once it listens. */
async function startServer(
	fake,
	{ args = [], env = {}, botFile = true, api = `${fake.base}/api`, dataDir } = {},
) {
	// A data folder passed in outlives the server (a restart); a fresh one goes with it.
	const dir = dataDir ?? mkdtempSync(join(tmpdir(), 'tavrell-discord-'));
	const flags = ['--port', '0', '--data-dir', dir, '--provider', 'discord'];
	flags.push('--discord-client-id', CLIENT_ID, '--discord-guild', GUILD);
	flags.push('--discord-redirect-uri', REDIRECT, '--discord-api', api);
	flags.push('--discord-authorize', `${fake.base}/oauth2/authorize`);
	if (botFile) {
		const file = join(dir, 'bot-token');
		writeFileSync(file, BOT_TOKEN + '\n');
		chmodSync(file, 0o600);
		flags.push('--discord-bot-token-file', file);
	}
	const { proc, port, exited, output } = await spawnListening(serverBinary(), [...flags, ...args], {
		env: { ...process.env, TAVRELL_DISCORD_CLIENT_SECRET: CLIENT_SECRET, ...env },
	});
	return {
		base: `http://127.0.0.1:${port}`,
		ws: `ws://127.0.0.1:${port}/ws`,
		output,
		async stop() {
			if (proc.exitCode === null) proc.kill('SIGTERM');
			const { code } = await exited;
			if (!dataDir) rmSync(dir, { recursive: true, force: true });
			return code;
		},
	};
}

/** /auth/discord as a browser opens it: Discord's address, the state and the cookie. */
async function begin(server, client = 'browser') {
	const res = await fetch(
		`${server.base}/auth/discord${client === 'desktop' ? '?client=desktop' : ''}`,
		{
			redirect: 'manual',
		},
	);
	assert.equal(res.status, 302);
	const to = new URL(res.headers.get('location'));
	const setCookie = res.headers.get('set-cookie');
	return {
		res,
		to,
		state: to.searchParams.get('state'),
		cookie: setCookie.split(';')[0],
		setCookie,
	};
}

/** Discord's redirect back to the server, as the browser follows it. */
function callback(server, query, cookie) {
	return fetch(`${server.base}/auth/discord/callback?${new URLSearchParams(query)}`, {
		headers: cookie ? { cookie } : {},
		redirect: 'manual',
	});
}

/** The whole sign-in of a user; resolves with the callback's response. */
async function signIn(server, fake, userId, client = 'browser') {
	const b = await begin(server, client);
	return callback(server, { code: fake.codeFor(userId), state: b.state }, b.cookie);
}

function ticketOf(res) {
	const location = res.headers.get('location');
	return location ? new URL(location, 'http://x').searchParams.get('ticket') : null;
}

const user = (id, username, global_name = null, extra = {}) => ({
	id,
	username,
	global_name,
	...extra,
});
const ROLE = {
	officer: { id: '800000000000000010', name: 'Officier', position: 9 },
	templar: { id: '800000000000000011', name: 'Templar', position: 6 },
	cleric: { id: '800000000000000012', name: 'cleric', position: 4 },
	elementalist: { id: '800000000000000013', name: 'Elementalist', position: 5 },
	raider: { id: '800000000000000014', name: 'Raideur', position: 8 },
	gladiator: { id: '800000000000000015', name: ' Gladiator ', position: 3 },
	council: { id: '800000000000000016', name: 'Conseil', position: 2 },
};
const AELIS = '100000000000000001';
const BRENNOR = '100000000000000002';
const CAIRA = '100000000000000003';
const DORVAN = '100000000000000004';
const ELOI = '100000000000000005';
const STRANGER = '100000000000000099';
const BOT = '100000000000000050';

function legionFake(tls = null) {
	const fake = new FakeDiscord({ clientSecret: CLIENT_SECRET, botToken: BOT_TOKEN, tls });
	fake.redirectUri = REDIRECT;
	fake.roles = [{ id: GUILD, name: '@everyone', position: 0 }, ...Object.values(ROLE)];
	// Roles listed lowest first on purpose: the order that counts is the roles' positions.
	fake.addMember(user(AELIS, 'aelis', 'Aélis la Grande'), {
		nick: 'Aelis',
		roles: [ROLE.cleric.id, ROLE.templar.id, ROLE.officer.id, ROLE.raider.id],
	});
	fake.addMember(user(BRENNOR, 'brennor', 'Brennor'), {
		roles: [ROLE.gladiator.id, ROLE.elementalist.id],
	});
	fake.addMember(user(CAIRA, 'caira'), { roles: [ROLE.council.id] });
	fake.addMember(user(DORVAN, 'dorvan', 'Dorvan'), { nick: 'Dorvan <b>' });
	fake.addMember(user(BOT, 'legion-bot', null, { bot: true }), { roles: [ROLE.officer.id] });
	fake.addUser(user(STRANGER, 'stranger', 'Un Inconnu'));
	return fake;
}

describe('Discord provider', { timeout: 180_000 }, () => {
	let fake;
	let server;
	before(async () => {
		fake = await legionFake().start();
		server = await startServer(fake, {
			args: [
				'--discord-officer-roles',
				`officier, ${ROLE.council.id}`,
				'--discord-page-size',
				'2',
				'--discord-sync-interval',
				'1',
			],
		});
		// The first sync has read its last page (the one after Dorvan: the bot alone) and had
		// a moment to become the roster.
		await fake.waitFor(
			(e) => e.path.endsWith('/members') && e.status === 200 && e.query.get('after') === DORVAN,
		);
		await new Promise((r) => setTimeout(r, 200));
	});
	after(async () => {
		await server?.stop();
		await fake?.stop();
	});

	test('/auth/discord sends the browser to Discord with the settings and a state bound to a cookie', async () => {
		const a = await begin(server);
		const b = await begin(server, 'desktop');
		assert.equal(a.to.origin + a.to.pathname, `${fake.base}/oauth2/authorize`);
		assert.equal(a.to.searchParams.get('client_id'), CLIENT_ID);
		assert.equal(a.to.searchParams.get('response_type'), 'code');
		assert.equal(a.to.searchParams.get('redirect_uri'), REDIRECT);
		assert.deepEqual(a.to.searchParams.get('scope').split(' ').sort(), [
			'guilds.members.read',
			'identify',
		]);
		assert.ok(a.state.length >= 22 && a.state !== b.state);
		assert.match(a.setCookie, /^tavrell_discord=[\w-]{22,};/);
		assert.match(a.setCookie, /HttpOnly/);
		assert.match(a.setCookie, /SameSite=Lax/);
		assert.match(a.setCookie, /Path=\/auth\/discord/);
		assert.notEqual(a.cookie.split('=')[1], a.state, 'the cookie is not the state itself');
		assert.notEqual(a.cookie, b.cookie);
	});

	test('a member signs in from the browser and from the desktop, and is registered', async () => {
		const browser = await signIn(server, fake, CAIRA);
		assert.equal(browser.status, 303);
		assert.match(browser.headers.get('location'), /^\/\?ticket=[\w-]{22,}$/);
		assert.match(browser.headers.get('set-cookie'), /tavrell_discord=;.*Max-Age=0/);
		const desktop = await signIn(server, fake, AELIS, 'desktop');
		assert.equal(desktop.status, 303);
		assert.match(
			desktop.headers.get('location'),
			/^tavrell-checklist:\/\/login\?ticket=[\w-]{22,}$/,
		);

		const c = await Client.open(server.ws, { ticket: ticketOf(browser) });
		const session = await c.next('session');
		const hello = await c.next('hello');
		assert.equal(hello.me, CAIRA);
		assert.equal(hello.members.find((m) => m.id === CAIRA).registered, true);
		const d = await Client.open(server.ws, { ticket: ticketOf(desktop) });
		await d.next('hello');
		assert.ok(session.token);
		await c.close();
		await d.close();
	});

	test('the roster follows the guild: names, classes by role position, officers, no bots, every page', async () => {
		const res = await signIn(server, fake, AELIS);
		const c = await Client.open(server.ws, { ticket: ticketOf(res) });
		const hello = await c.next('hello');
		const byId = Object.fromEntries(hello.members.map((m) => [m.id, m]));
		assert.deepEqual(Object.keys(byId).sort(), [AELIS, BRENNOR, CAIRA, DORVAN]);
		assert.deepEqual(
			[AELIS, BRENNOR, CAIRA, DORVAN].map((id) => [
				byId[id].name,
				byId[id].classes,
				byId[id].officer,
			]),
			[
				['Aelis', ['templar', 'cleric'], true], // nickname; the highest class role first
				['Brennor', ['spiritmaster', 'gladiator'], false], // global name; alias, spaces
				['caira', [], true], // user name; officer by role id
				['Dorvan <b>', [], false],
			],
		);
		assert.ok(fake.seen('/api/guilds/').every((e) => e.auth === `Bot ${BOT_TOKEN}`));
		assert.ok(fake.seen('/api/guilds/').every((e) => /^DiscordBot \(/.test(e.userAgent)));
		await c.close();
	});

	test('someone outside the guild gets a French page and no ticket', async () => {
		const res = await signIn(server, fake, STRANGER);
		assert.equal(res.status, 403);
		assert.equal(res.headers.get('location'), null);
		const html = await res.text();
		assert.match(html, /lang="fr"/);
		assert.match(html, /réservé aux membres du serveur Discord de la légion/);
		assert.doesNotMatch(html, /ticket/);
	});

	test('a forged, foreign, missing or replayed state is refused without a ticket', async () => {
		const a = await begin(server);
		const other = await begin(server);
		const cases = [
			[
				'unknown state',
				{ code: fake.codeFor(BRENNOR), state: 'forged-state-value-000000000' },
				a.cookie,
			],
			['no state', { code: fake.codeFor(BRENNOR) }, a.cookie],
			['cookie of another sign-in', { code: fake.codeFor(BRENNOR), state: a.state }, other.cookie],
			[
				'state already burnt by that attempt',
				{ code: fake.codeFor(BRENNOR), state: a.state },
				a.cookie,
			],
			['no cookie', { code: fake.codeFor(BRENNOR), state: other.state }, null],
		];
		for (const [name, query, cookie] of cases) {
			const res = await callback(server, query, cookie);
			assert.equal(res.status, 400, name);
			assert.equal(res.headers.get('location'), null, name);
			assert.match(await res.text(), /n'est plus valable/, name);
		}
		const fresh = await begin(server);
		const query = { code: fake.codeFor(BRENNOR), state: fresh.state };
		const first = await callback(server, query, fresh.cookie);
		assert.equal(first.status, 303);
		const replay = await callback(server, { ...query, code: fake.codeFor(BRENNOR) }, fresh.cookie);
		assert.equal(replay.status, 400, 'a state serves once');
		assert.equal(replay.headers.get('location'), null);
	});

	test('a flood of anonymous sign-in starts does not turn the next sign-in away', async () => {
		// 10,050 starts, pipelined on a few connections so that the flood costs the test little.
		const perSocket = 1005;
		const statuses = await Promise.all(
			Array.from(
				{ length: 10 },
				() =>
					new Promise((resolve, reject) => {
						const s = connect({ host: '127.0.0.1', port: Number(new URL(server.base).port) });
						let text = '';
						s.on('error', reject);
						s.on('data', (d) => {
							text += d.toString('latin1');
							const seen = text.match(/^HTTP\/1\.1 \d+/gm) ?? [];
							if (seen.length === perSocket) {
								s.destroy();
								resolve(new Set(seen));
							}
						});
						const host = new URL(server.base).host;
						s.write(`GET /auth/discord HTTP/1.1\r\nHost: ${host}\r\n\r\n`.repeat(perSocket));
					}),
			),
		);
		assert.deepEqual([...new Set(statuses.flatMap((set) => [...set]))], ['HTTP/1.1 302']);
		const res = await signIn(server, fake, BRENNOR);
		assert.equal(res.status, 303);
		assert.ok(ticketOf(res));
	});

	test('a failed code exchange or a refusal on Discord shows an error without a ticket', async () => {
		const b = await begin(server);
		const res = await callback(
			server,
			{ code: 'not-a-code-Discord-issued', state: b.state },
			b.cookie,
		);
		assert.equal(res.status, 502);
		assert.equal(res.headers.get('location'), null);
		assert.match(await res.text(), /Discord n'a pas confirmé la connexion/);
		const denied = await begin(server);
		const cancel = await callback(
			server,
			{ error: 'access_denied', state: denied.state },
			denied.cookie,
		);
		assert.equal(cancel.status, 403);
		assert.equal(cancel.headers.get('location'), null);
		assert.ok(fake.seen('/api/oauth2/token').every((e) => e.auth.startsWith('Basic ')));
	});

	test('changes in the guild go out as "member"; a member who leaves is closed with 4001 "departed"', async () => {
		const dorvan = await Client.open(server.ws, {
			ticket: ticketOf(await signIn(server, fake, DORVAN)),
		});
		const { token } = await dorvan.next('session');
		await dorvan.next('hello');
		const aelis = await Client.open(server.ws, {
			ticket: ticketOf(await signIn(server, fake, AELIS)),
		});
		await aelis.next('hello');

		fake.addMember(user(ELOI, 'eloi', 'Éloi'), { roles: [ROLE.templar.id] });
		fake.members.find((m) => m.user.id === BRENNOR).nick = 'Brennor le Rouge';
		const joined = await aelis.next((m) => m.type === 'member' && m.member.id === ELOI);
		assert.deepEqual(joined.member, {
			id: ELOI,
			name: 'Éloi',
			classes: ['templar'],
			registered: false,
			officer: false,
		});
		await aelis.next(
			(m) => m.type === 'member' && m.member.id === BRENNOR && m.member.name === 'Brennor le Rouge',
		);

		fake.removeMember(DORVAN);
		assert.deepEqual(await dorvan.closed, { code: 4001, reason: 'departed' });
		await aelis.next((m) => m.type === 'member-removed' && m.id === DORVAN);
		const again = await Client.open(server.ws, { token });
		assert.deepEqual(await again.closed, { code: 4001, reason: 'departed' });
		const retry = await signIn(server, fake, DORVAN);
		assert.equal(retry.status, 403);
		await aelis.close();
	});

	test('a 429 is waited out for its retry_after, during a sign-in and during a sync', async () => {
		fake.limits.push({ match: (p) => p === '/api/oauth2/token', retryAfter: 0.4, global: true });
		const started = Date.now();
		const res = await signIn(server, fake, BRENNOR);
		assert.equal(res.status, 303);
		const tokens = fake.seen('/api/oauth2/token').filter((e) => e.at >= started);
		assert.deepEqual(
			tokens.map((e) => e.status),
			[429, 200],
		);
		assert.ok(tokens[1].at - tokens[0].at >= 400, `waited ${tokens[1].at - tokens[0].at} ms`);

		const from = fake.log.length;
		fake.limits.push({ match: (p) => p.endsWith('/members'), retryAfter: 0.5, viaHeader: true });
		const limited = await fake.waitFor(
			(e, i) => i >= from && e.path.endsWith('/members') && e.status === 429,
		);
		const next = await fake.waitFor((e) => e.at > limited.at && e.path.endsWith('/members'));
		assert.ok(next.at - limited.at >= 500, `waited ${next.at - limited.at} ms`);
		assert.equal(next.query.get('after'), limited.query.get('after'), 'the same page asked again');
	});

	test('a response that says its bucket is spent holds the next call back until the reset', async () => {
		const from = fake.log.length;
		fake.spent.push({ match: (p) => p.endsWith('/members'), resetAfter: 0.6 });
		const spent = await fake.waitFor(
			(e, i) => i >= from && e.path.endsWith('/members') && e.status === 200,
		);
		const next = await fake.waitFor((e) => e.at > spent.at && e.path.endsWith('/members'));
		assert.ok(next.at - spent.at >= 600, `waited ${next.at - spent.at} ms`);
	});

	test('neither secret ever appears in the output', () => {
		assert.doesNotMatch(server.output(), new RegExp(CLIENT_SECRET));
		assert.doesNotMatch(server.output(), new RegExp(BOT_TOKEN.replace('.', '\\.')));
	});
});

describe('Discord provider settings', { timeout: 60000 }, () => {
	let fake;
	before(async () => (fake = await legionFake().start()));
	after(() => fake.stop());

	test('a bot token file that others may read is refused at start, without showing it', async () => {
		const dir = mkdtempSync(join(tmpdir(), 'tavrell-secret-'));
		const file = join(dir, 'bot');
		writeFileSync(file, BOT_TOKEN);
		chmodSync(file, 0o644);
		await assert.rejects(
			startServer(fake, { botFile: false, args: ['--discord-bot-token-file', file] }),
			(e) => e.code === 2 && /chmod 600/.test(e.output) && !e.output.includes(BOT_TOKEN),
		);
		rmSync(dir, { recursive: true, force: true });
	});

	test('with a key of its own, a state spent before a restart stays spent; an unused one still serves', async () => {
		const dataDir = mkdtempSync(join(tmpdir(), 'tavrell-discord-restart-'));
		const env = { TAVRELL_DISCORD_STATE_KEY: 'a key that outlives restarts' };
		let server = await startServer(fake, { env, dataDir });
		try {
			const used = await begin(server);
			const unused = await begin(server);
			const query = { code: fake.codeFor(BRENNOR), state: used.state };
			assert.equal((await callback(server, query, used.cookie)).status, 303);
			await server.stop();
			server = await startServer(fake, { env, dataDir });
			const replay = await callback(server, { ...query, code: fake.codeFor(BRENNOR) }, used.cookie);
			assert.equal(replay.status, 400, 'the spent state signed in again after the restart');
			assert.equal(ticketOf(replay), null);
			const later = await callback(
				server,
				{ code: fake.codeFor(BRENNOR), state: unused.state },
				unused.cookie,
			);
			assert.equal(later.status, 303, 'a sign-in under way survives the restart');
		} finally {
			await server.stop();
			rmSync(dataDir, { recursive: true, force: true });
		}
	});

	test('without a client secret the provider does not start', async () => {
		await assert.rejects(
			startServer(fake, { env: { TAVRELL_DISCORD_CLIENT_SECRET: '' } }),
			(e) => e.code === 2,
		);
	});

	test('the server stops cleanly while a call to Discord is still waiting for its answer', async () => {
		fake.hang = (p) => p.endsWith('/members');
		try {
			const server = await startServer(fake);
			await fake.waitFor((e) => e.path.endsWith('/members'));
			const pending = signIn(server, fake, AELIS).catch((e) => e);
			await fake.waitFor((e) => e.path === '/api/users/@me');
			assert.equal(await server.stop(), 0);
			await pending;
		} finally {
			fake.hang = null;
		}
	});

	test('a sync that read the guild before a newcomer signed in does not throw them out', async () => {
		// One page per sync here, so a sync's whole view of the guild is read at one instant.
		const server = await startServer(fake, { args: ['--discord-sync-interval', '1'] });
		const FRANCE = '100000000000000006';
		try {
			const from = fake.log.length;
			fake.delay = (p) => (p.endsWith('/members') ? 800 : 0);
			await fake.waitFor((e, i) => i >= from && e.path.endsWith('/members'));
			// That answer is on its way without the newcomer; they join and sign in before it lands.
			fake.addMember(user(FRANCE, 'france', 'France'), { roles: [ROLE.cleric.id] });
			const res = await signIn(server, fake, FRANCE);
			fake.delay = null;
			const c = await Client.open(server.ws, { ticket: ticketOf(res) });
			const hello = await c.next('hello');
			assert.ok(hello.members.some((m) => m.id === FRANCE));
			const outcome = await Promise.race([
				c.closed,
				new Promise((r) => setTimeout(() => r('still open'), 2500)),
			]);
			assert.equal(outcome, 'still open');
			await c.close();
		} finally {
			fake.delay = null;
			fake.removeMember(FRANCE);
			await server.stop();
		}
	});

	test('with a roster file and no bot, Discord proves membership and the file decides who is in', async () => {
		const dir = mkdtempSync(join(tmpdir(), 'tavrell-roster-'));
		const file = join(dir, 'roster.json');
		writeFileSync(
			file,
			JSON.stringify({ members: [{ id: AELIS, name: 'Aelis', classes: ['cleric'] }] }),
		);
		const server = await startServer(fake, { botFile: false, args: ['--roster', file] });
		try {
			const aelis = await signIn(server, fake, AELIS);
			assert.equal(aelis.status, 303);
			const brennor = await signIn(server, fake, BRENNOR); // in the guild, not in the file
			assert.equal(brennor.status, 403);
			assert.equal(ticketOf(brennor), null);
			const stranger = await signIn(server, fake, STRANGER);
			assert.equal(stranger.status, 403);
		} finally {
			await server.stop();
		}
		await assert.rejects(startServer(fake, { args: ['--roster', file] }), (e) => e.code === 2);
		rmSync(dir, { recursive: true, force: true });
	});

	test('without a bot, members sign in and join the roster as they come', async () => {
		const from = fake.log.length;
		const server = await startServer(fake, { botFile: false });
		try {
			const res = await signIn(server, fake, AELIS);
			const c = await Client.open(server.ws, { ticket: ticketOf(res) });
			const hello = await c.next('hello');
			assert.deepEqual(
				hello.members.map((m) => [m.id, m.name, m.registered]),
				[[AELIS, 'Aelis', true]],
			);
			assert.equal(fake.log.slice(from).filter((e) => e.path.startsWith('/api/guilds/')).length, 0);
			await c.close();
		} finally {
			await server.stop();
		}
	});
});

describe('Discord over TLS', { timeout: 60000 }, () => {
	let dir;
	let fake;
	before(async () => {
		dir = mkdtempSync(join(tmpdir(), 'tavrell-tls-'));
		const tls = testCertificate(dir, 'localhost');
		fake = await legionFake(tls).start();
	});
	after(async () => {
		await fake.stop();
		rmSync(dir, { recursive: true, force: true });
	});

	// Each case: the API address, whether the test's certificate is trusted, the outcome.
	for (const [name, host, trusted, status] of [
		['a trusted certificate for the host: signed in', 'localhost', true, 303],
		['a certificate nobody vouches for: refused', 'localhost', false, 502],
		['a trusted certificate for another name: refused', '127.0.0.1', true, 502],
	]) {
		test(name, async () => {
			const env = trusted
				? { SSL_CERT_FILE: join(dir, 'cert.pem') }
				: { SSL_CERT_FILE: join(dir, 'none.pem') };
			const server = await startServer(fake, {
				botFile: false,
				env,
				api: `https://${host}:${fake.port}/api`,
			});
			try {
				const res = await signIn(server, fake, AELIS);
				assert.equal(res.status, status);
				assert.equal(ticketOf(res) !== null, status === 303);
			} finally {
				await server.stop();
			}
		});
	}
});
