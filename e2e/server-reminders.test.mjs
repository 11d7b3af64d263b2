// Discord reminders before the resets, against the fake Discord: the message for a known state,
// the opt-out, the split over 2,000 characters, a 429 waited out, a failed post tried again,
// and silence when everyone is done or nothing is configured.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { FakeDiscord } from './discord-fake.mjs';
import { signIn, startServer, tempDir } from './server-harness.mjs';

const BOT_TOKEN = 'bot-token-Rm4.reminders';
const CHANNEL = '930000000000000077';
const DAILY = ['daily.duty', 'daily.shugo', 'daily.nightmare', 'daily.odyle-dungeons'];
const TARGET = {
	'daily.duty': 1,
	'daily.shugo': 2,
	'daily.nightmare': 2,
	'daily.odyle-dungeons': 1,
};

const id = (n) => String(118034250000000000n + BigInt(n));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A daily reset hour (UTC) and lead so that the reminder falls `seconds` from now. */
function schedule(seconds) {
	const now = Date.now();
	let reset = Math.ceil((now + 1) / 3600_000) * 3600_000;
	let lead = Math.floor((reset - now) / 1000) - seconds;
	if (lead < 1) {
		reset += 3600_000;
		lead += 3600;
	}
	return { hour: new Date(reset).getUTCHours(), lead, at: reset - lead * 1000 };
}

async function start(fake, roster, { channel = CHANNEL, when }) {
	const dataDir = tempDir('tavrell-reminders-');
	const file = join(dataDir, 'bot-token');
	writeFileSync(file, BOT_TOKEN + '\n');
	chmodSync(file, 0o600);
	const args = ['--discord-api', `${fake.base}/api`, '--discord-bot-token-file', file];
	if (channel) args.push('--discord-reminder-channel', channel);
	args.push('--time-zone', 'UTC', '--daily-hour', String(when.hour));
	args.push('--reminder-daily-lead', `${when.lead}s`);
	return startServer({ dataDir, roster, args });
}

async function waitUntil(check, ms, what) {
	const end = Date.now() + ms;
	while (Date.now() < end) {
		if (check()) return;
		await sleep(50);
	}
	assert.fail(`${what} never happened`);
}

/** Signs the member in and sets the given daily values; resolves once all are acknowledged. */
async function tick(server, member, values) {
	const { client } = await signIn(server, member);
	let seq = 0;
	for (const [task, value] of Object.entries(values)) {
		client.send({ type: 'set', task, value, seq: ++seq });
		await client.next((m) => m.type === 'progress' && m.task === task && 'ack' in m);
	}
	return client;
}

const allDone = Object.fromEntries(DAILY.map((t) => [t, TARGET[t]]));

describe('Discord reminders', { timeout: 120000 }, () => {
	const cleanup = [];
	after(async () => {
		for (const f of cleanup.reverse()) await f();
	});
	async function fakeDiscord() {
		const fake = await new FakeDiscord({ clientSecret: 'unused', botToken: BOT_TOKEN }).start();
		cleanup.push(() => fake.stop());
		return fake;
	}
	function keep(server) {
		cleanup.push(async () => {
			await server.stop();
			server.cleanup();
		});
		return server;
	}

	test('one message names who is behind, most first, leaves out the opted-out and waits out a 429', async () => {
		const fake = await fakeDiscord();
		const roster = [
			{ id: id(1), name: 'Aelis', registered: true }, // everything done
			{ id: id(2), name: 'Brennor', registered: true }, // two tasks left
			{ id: id(3), name: 'Caïra', registered: true }, // turned the reminders off
			{ id: id(4), name: 'Dorvan', registered: false }, // never signed up
			{ id: id(5), name: 'Eloi', registered: true }, // nothing done
			{ id: 'm-6', name: 'Fenn', registered: true }, // a roster not from Discord
		];
		const when = schedule(8);
		const server = keep(await start(fake, roster, { when }));
		const clients = [
			await tick(server, id(1), allDone),
			await tick(server, id(2), { 'daily.duty': 1, 'daily.shugo': 2, 'daily.nightmare': 1 }),
			await tick(server, 'm-6', { 'daily.duty': 1, 'daily.shugo': 2, 'daily.nightmare': 2 }),
		];
		const caira = (await signIn(server, id(3))).client;
		caira.send({ type: 'reminders', enabled: false });
		assert.deepEqual(await caira.next('reminders'), { type: 'reminders', enabled: false });
		fake.limits.push({
			match: (p, m) => m === 'POST' && p.includes('/channels/'),
			retryAfter: 0.8,
		});
		assert.ok(Date.now() < when.at - 500, 'the set-up took longer than the lead allows');

		await waitUntil(() => fake.messages.length > 0, 20000, 'the reminder');
		const posts = fake.seen(`/api/channels/${CHANNEL}/messages`, 'POST');
		assert.equal(posts.length, 2);
		assert.equal(posts[0].status, 429);
		assert.ok(posts[1].at - posts[0].at >= 800, 'posted again before retry_after');
		assert.ok(posts[0].at >= when.at - 100, 'posted before its time');
		assert.equal(posts[1].auth, `Bot ${BOT_TOKEN}`);
		await sleep(500);
		assert.equal(fake.messages.length, 1);
		const [first, ...lines] = fake.messages[0].content.split('\n');
		assert.match(first, /^\*\*Reset quotidien dans \d+ (h|min)( \d\d)?\*\* · encore à faire :$/);
		assert.deepEqual(lines, [
			`<@${id(5)}> · 4 tâches`,
			`<@${id(2)}> · 2 tâches`,
			'@Fenn · 1 tâche',
		]);
		assert.deepEqual(fake.messages[0].allowedMentions, { parse: ['users'] });
		assert.ok(!server.output().includes(BOT_TOKEN));
		for (const c of [...clients, caira]) c.close();
	});

	test('a long list is split under 2,000 characters, and a failed post is tried once more', async () => {
		const fake = await fakeDiscord();
		const roster = Array.from({ length: 90 }, (_, i) => ({
			id: id(100 + i),
			name: `Membre ${i}`,
			registered: true,
		}));
		const when = schedule(5);
		const server = keep(await start(fake, roster, { when }));
		fake.failures.push({ match: (p, m) => m === 'POST' && p.includes('/channels/'), status: 500 });

		await waitUntil(() => fake.messages.length >= 2, 25000, 'two reminder messages');
		await sleep(1000);
		const contents = fake.messages.map((m) => m.content);
		assert.ok(contents.length >= 2);
		for (const c of contents) assert.ok([...c].length <= 2000, `${c.length} characters`);
		const mentions = contents.join('\n').match(/<@\d+>/g);
		assert.equal(mentions.length, 90);
		assert.equal(new Set(mentions).size, 90);
		const posts = fake.seen(`/api/channels/${CHANNEL}/messages`, 'POST');
		assert.equal(posts[0].status, 500);
		assert.equal(posts.length, contents.length + 1); // the failed one, then each message once
		assert.match(server.output(), /rappel Discord non envoyé \(HTTP 500\), nouvel essai/);
	});

	test('nothing is posted when everyone is done, nor without a channel', async () => {
		const fake = await fakeDiscord();
		const roster = [
			{ id: id(1), name: 'Aelis', registered: true },
			{ id: id(2), name: 'Brennor', registered: false },
		];
		const when = schedule(6);
		const done = keep(await start(fake, roster, { when }));
		const silent = keep(await start(fake, roster, { when, channel: null }));
		(await tick(done, id(1), allDone)).close();
		await sleep(Math.max(0, when.at - Date.now()) + 2500);
		assert.deepEqual(fake.seen('/api/channels/'), []);
		assert.match(done.output(), /rappels Discord dans le salon/);
		assert.doesNotMatch(silent.output(), /rappels Discord/);
	});
});
