// The officer's view of the Discord set-up, against the fake Discord: `--check-discord` (one
// broken setting per case, each named with what to fix; never a secret), and the running
// server's own account of it: the roster sync's log line and /healthz, and the page a member
// reads when the legion's settings, not the member, are at fault.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { CLIENT_ID, FakeDiscord, GUILD } from './discord-fake.mjs';
import { spawnListening } from './helpers.mjs';
import { serverBinary } from './server-harness.mjs';

const CLIENT_SECRET = 'client-secret-Hq4tR9';
const BOT_TOKEN = 'bot-token-Wm3xP7.def';
const REDIRECT = 'https://carnet.example.org/auth/discord/callback';
const CHANNEL = '600000000000000001';
const MEMBER = '100000000000000001';
const VIEW_AND_SEND = String((1 << 10) | (1 << 11));

function legionFake() {
	const fake = new FakeDiscord({ clientSecret: CLIENT_SECRET, botToken: BOT_TOKEN });
	fake.roles = [
		{ id: GUILD, name: '@everyone', position: 0, permissions: VIEW_AND_SEND },
		{ id: '800000000000000010', name: 'Officier', position: 5, permissions: '0' },
	];
	fake.addMember({ id: MEMBER, username: 'aelis', global_name: 'Aélis' });
	fake.addMember(fake.botUser);
	fake.channels.set(CHANNEL, {
		id: CHANNEL,
		guild_id: GUILD,
		name: 'rappels',
		type: 0,
		permission_overwrites: [],
	});
	return fake;
}

/** The service's settings, as an officer writes them in the environment file. */
function settings(fake, change = {}) {
	return {
		TAVRELL_PROVIDER: 'discord',
		TAVRELL_BROWSER_RETURN: 'https://carnet.example.org/',
		TAVRELL_DISCORD_CLIENT_ID: CLIENT_ID,
		TAVRELL_DISCORD_GUILD_ID: GUILD,
		TAVRELL_DISCORD_REDIRECT_URI: REDIRECT,
		TAVRELL_DISCORD_OFFICER_ROLES: 'officier',
		TAVRELL_DISCORD_CLIENT_SECRET: CLIENT_SECRET,
		TAVRELL_DISCORD_BOT_TOKEN: BOT_TOKEN,
		TAVRELL_DISCORD_REMINDER_CHANNEL: CHANNEL,
		TAVRELL_REMINDER_DAILY_LEAD: '2h',
		TAVRELL_DISCORD_API: `${fake.base}/api`,
		TAVRELL_DISCORD_AUTHORIZE: `${fake.base}/oauth2/authorize`,
		...change,
	};
}

/** Runs the server binary to its end; resolves with its exit code and output. */
function run(args, env = {}) {
	return new Promise((resolve, reject) => {
		const proc = spawn(serverBinary(), args, {
			stdio: ['ignore', 'pipe', 'pipe'],
			env: { PATH: process.env.PATH, ...env },
		});
		let output = '';
		proc.stdout.on('data', (d) => (output += d));
		proc.stderr.on('data', (d) => (output += d));
		const timer = setTimeout(() => proc.kill('SIGKILL'), 60000);
		proc.on('error', reject);
		proc.on('exit', (code) => {
			clearTimeout(timer);
			resolve({ code, output });
		});
	});
}

function assertNoSecret(output) {
	for (const secret of [CLIENT_SECRET, BOT_TOKEN]) assert.ok(!output.includes(secret), output);
}

describe('--check-discord', { timeout: 120_000 }, () => {
	let fake;
	let dir;
	before(async () => {
		fake = await legionFake().start();
		dir = mkdtempSync(join(tmpdir(), 'tavrell-check-'));
	});
	after(async () => {
		await fake.stop();
		rmSync(dir, { recursive: true, force: true });
	});

	test('a sound set-up, read from the environment file, passes every item and exits 0', async () => {
		const file = join(dir, 'environment');
		const lines = Object.entries(settings(fake)).map(([k, v]) => `${k}=${v}`);
		writeFileSync(file, ['# as shipped', ...lines, ''].join('\n'));
		chmodSync(file, 0o600);
		const from = fake.log.length;
		const { code, output } = await run(['--env-file', file, '--check-discord']);
		assert.equal(code, 0, output);
		for (const item of [
			/^✓ Connexion : par Discord/m,
			/^✓ Jeton du bot : valide \(bot « legion-bot »/m,
			/^✓ Serveur Discord : le bot est membre du serveur/m,
			/^✓ Rôle d'officier « officier » : trouvé/m,
			/^✓ Salon des rappels : le bot peut écrire dans « #rappels »/m,
			/^✓ Identifiant d'application et secret client : acceptés/m,
			/^✓ Adresse de retour : https:\/\/carnet\.example\.org\/auth\/discord\/callback/m,
			/^Tout est en ordre\.$/m,
		]) {
			assert.match(output, item);
		}
		assert.doesNotMatch(output, /^✗/m);
		assertNoSecret(output);
		// Once per item: the bot, its membership, the roles, the channel, the token endpoint.
		assert.equal(fake.log.length - from, 5);
	});

	// Each case breaks one thing; the checklist names it with what to fix, and exits 1.
	const cases = [
		[
			'a refused bot token',
			{ TAVRELL_DISCORD_BOT_TOKEN: 'bot-token-revoked' },
			null,
			/^✗ Jeton du bot : refusé par Discord .*TAVRELL_DISCORD_BOT_TOKEN/m,
		],
		[
			'a wrong guild id',
			{ TAVRELL_DISCORD_GUILD_ID: '900000000000000777' },
			null,
			/^✗ Serveur Discord : le bot n'est pas dans le serveur 900000000000000777 .*TAVRELL_DISCORD_GUILD_ID.*invite le bot/m,
		],
		[
			'a bot not invited',
			{},
			(f) => f.removeMember(f.botUser.id),
			/^✗ Serveur Discord : le bot n'est pas dans le serveur/m,
		],
		[
			'an officer role that does not exist',
			{ TAVRELL_DISCORD_OFFICER_ROLES: 'Officier,Conseil' },
			null,
			/^✗ Rôle d'officier « Conseil » : aucun rôle de ce nom .*TAVRELL_DISCORD_OFFICER_ROLES \(rôles du serveur : Officier\)/m,
		],
		[
			'an unknown reminder channel',
			{ TAVRELL_DISCORD_REMINDER_CHANNEL: '600000000000000999' },
			null,
			/^✗ Salon des rappels : salon 600000000000000999 introuvable .*TAVRELL_DISCORD_REMINDER_CHANNEL/m,
		],
		[
			'a channel where the bot may not post',
			{},
			(f) =>
				f.channels
					.get(CHANNEL)
					.permission_overwrites.push({ id: GUILD, type: 0, allow: '0', deny: String(1 << 11) }),
			/^✗ Salon des rappels : le bot ne peut pas écrire dans « #rappels » .*Envoyer des messages/m,
		],
		[
			'reminders without a bot',
			{ TAVRELL_DISCORD_BOT_TOKEN: '' },
			null,
			/^✗ Rappels : un salon est réglé mais il faut un bot/m,
		],
		[
			'a wrong client secret',
			{ TAVRELL_DISCORD_CLIENT_SECRET: 'not-the-secret' },
			null,
			/^✗ Identifiant d'application et secret client : refusés par Discord .*TAVRELL_DISCORD_CLIENT_SECRET/m,
		],
		[
			'a plain http redirect on another path',
			{ TAVRELL_DISCORD_REDIRECT_URI: 'http://carnet.example.org/callback' },
			null,
			/^✗ Adresse de retour .*pas en https.*doit finir par \/auth\/discord\/callback/m,
		],
		[
			'a redirect on another name than the members use',
			{ TAVRELL_DISCORD_REDIRECT_URI: 'https://old.example.org/auth/discord/callback' },
			null,
			/^✗ Adresse de retour .*ni celui de TAVRELL_BROWSER_RETURN \(carnet\.example\.org\) ni dans TAVRELL_ALLOWED_HOSTS/m,
		],
		[
			'the dev provider',
			{ TAVRELL_PROVIDER: 'dev' },
			null,
			/^✗ Connexion : le fournisseur « dev » .*TAVRELL_PROVIDER=discord/m,
		],
	];
	for (const [name, change, arrange, expected] of cases) {
		test(`${name} is named with what to fix`, async () => {
			const fresh = await legionFake().start();
			try {
				arrange?.(fresh);
				const { code, output } = await run(['--check-discord'], settings(fresh, change));
				assert.equal(code, 1, output);
				assert.match(output, expected);
				assert.equal(output.match(/^✗/gm).length, 1, output);
				assert.match(output, /^1 point à corriger\.$/m);
				assertNoSecret(output);
			} finally {
				await fresh.stop();
			}
		});
	}
});

/** Starts the server with these settings; resolves once it listens. */
async function startServer(env) {
	const dir = mkdtempSync(join(tmpdir(), 'tavrell-setup-'));
	const { proc, port, exited, output } = await spawnListening(
		serverBinary(),
		['--port', '0', '--data-dir', dir, '--discord-sync-interval', '1'],
		{ env: { PATH: process.env.PATH, ...env } },
	);
	return {
		base: `http://127.0.0.1:${port}`,
		output,
		async waitForOutput(pattern, ms = 10000) {
			const end = Date.now() + ms;
			while (Date.now() < end) {
				if (pattern.test(output())) return;
				await new Promise((r) => setTimeout(r, 20));
			}
			throw new Error(`no ${pattern} in ${output()}`);
		},
		async stop() {
			proc.kill('SIGTERM');
			await exited;
			rmSync(dir, { recursive: true, force: true });
		},
	};
}

/** A member's whole sign-in through the fake; resolves with the callback's response. */
async function signIn(server, fake, userId) {
	const begun = await fetch(`${server.base}/auth/discord`, { redirect: 'manual' });
	const state = new URL(begun.headers.get('location')).searchParams.get('state');
	const cookie = begun.headers.get('set-cookie').split(';')[0];
	const query = new URLSearchParams({ code: fake.codeFor(userId), state });
	return fetch(`${server.base}/auth/discord/callback?${query}`, {
		headers: { cookie },
		redirect: 'manual',
	});
}

async function health(server, json) {
	const res = await fetch(`${server.base}/healthz`, {
		headers: json ? { accept: 'application/json' } : {},
	});
	return json ? res.json() : res.text();
}

describe('the server says what is wrong', { timeout: 120_000 }, () => {
	let fake;
	before(async () => (fake = await legionFake().start()));
	after(() => fake.stop());

	const serve = (change) =>
		startServer({
			...settings(fake, { TAVRELL_DISCORD_REDIRECT_URI: 'http://127.0.0.1/auth/discord/callback' }),
			TAVRELL_DISCORD_REMINDER_CHANNEL: '',
			...change,
		});

	test('a good sync is logged with its count and shown by /healthz as JSON; plain /healthz is unchanged', async () => {
		const server = await serve();
		try {
			await server.waitForOutput(/synchronisation Discord : 1 membre\n/);
			const before = Date.now();
			const doc = await health(server, true);
			assert.deepEqual(Object.keys(doc), ['status', 'version', 'lastSync']);
			assert.equal(doc.lastSync.outcome, 'ok');
			assert.ok(Math.abs(Date.parse(doc.lastSync.at) - before) < 10_000, doc.lastSync.at);
			assert.equal(await health(server, false), 'ok\n');
			assertNoSecret(JSON.stringify(doc) + server.output());
		} finally {
			await server.stop();
		}
	});

	test('a refused bot token: each sync logs the refusal with the setting, /healthz reports it', async () => {
		const server = await serve({ TAVRELL_DISCORD_BOT_TOKEN: 'bot-token-revoked' });
		try {
			await server.waitForOutput(
				/synchronisation Discord impossible : jeton du bot refusé par Discord \(HTTP 401.*\) : vérifie TAVRELL_DISCORD_BOT_TOKEN/,
			);
			const doc = await health(server, true);
			assert.equal(doc.lastSync.outcome, 'failed');
			assert.match(doc.lastSync.error, /TAVRELL_DISCORD_BOT_TOKEN/);
			assert.ok(!JSON.stringify(doc).includes('bot-token-revoked'));
		} finally {
			await server.stop();
		}
	});

	// A member refused because of the legion's settings is told so, and to tell an officer.
	for (const [name, change, logged] of [
		[
			'a wrong client secret',
			{ TAVRELL_DISCORD_CLIENT_SECRET: 'not-the-secret' },
			/Discord refuse l'identifiant d'application ou le secret client .*TAVRELL_DISCORD_CLIENT_SECRET/,
		],
		[
			'an unknown guild',
			{ TAVRELL_DISCORD_GUILD_ID: '900000000000000777' },
			/le bot n'a pas accès au serveur 900000000000000777 .*TAVRELL_DISCORD_GUILD_ID/,
		],
	]) {
		test(`${name}: logged at start, and the member reads that the set-up is at fault`, async () => {
			const server = await serve(change);
			try {
				await server.waitForOutput(logged);
				const res = await signIn(server, fake, MEMBER);
				assert.equal(res.status, 503);
				assert.equal(res.headers.get('location'), null);
				const html = await res.text();
				assert.match(html, /Le carnet de la légion est mal réglé/);
				assert.match(html, /Préviens un officier de la légion/);
				assert.doesNotMatch(html, /Réessaie|Recommencer/);
				assertNoSecret(html + server.output());
			} finally {
				await server.stop();
			}
		});
	}
});
