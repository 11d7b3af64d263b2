// `--backup FILE` against a server that is busy committing edits: every copy is sound, holds
// exactly one moment of the edit sequence (no edit missing before one that is there), is no
// older than what was acknowledged before it started, and a server started on it reads it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import {
	Client,
	COUNTERS,
	ROSTER,
	serverBinary,
	startServer,
	tempDir,
	ticketFor,
} from './server-harness.mjs';

const run = promisify(execFile);
const MEMBERS = ROSTER.map((m) => String(m.id));
// One fixed order of edits: each member's tasks count up 1, 2, … to their targets. A state
// that holds the first n edits and nothing else is "moment n"; a copy must be one of those.
const EDITS = MEMBERS.flatMap((member) =>
	COUNTERS.flatMap(([task, target]) =>
		Array.from({ length: target }, (_, i) => ({ member, task, value: i + 1 })),
	),
);
const PACE_MS = 4; // between an ack and the next edit, so the run lasts a few seconds

function momentOf(progress) {
	const have = new Map(progress.map((e) => [`${e.member}|${e.task}`, e.value]));
	let n = 0;
	while (
		n < EDITS.length &&
		(have.get(`${EDITS[n].member}|${EDITS[n].task}`) ?? 0) >= EDITS[n].value
	)
		n++;
	// Moment n holds exactly the first n edits: nothing further along may be there.
	const expected = new Map();
	for (const e of EDITS.slice(0, n)) expected.set(`${e.member}|${e.task}`, e.value);
	const exact =
		[...have].filter(([, v]) => v > 0).every(([k, v]) => expected.get(k) === v) &&
		[...expected].every(([k, v]) => have.get(k) === v);
	return exact ? n : -1;
}

/** Sends the edits one at a time, each after the previous ack, until the end or stopped. */
function editLoop(clients) {
	const state = { acked: 0, sent: 0, stopped: false };
	const next = () => {
		if (state.stopped || state.sent === EDITS.length) return;
		const { member, task, value } = EDITS[state.sent];
		state.sent++;
		clients.get(member).send({ type: 'set', task, value, seq: state.sent });
	};
	for (const c of clients.values()) {
		c.socket.on('message', (data) => {
			const m = JSON.parse(data.toString());
			if (m.type !== 'progress' || m.ack === undefined) return;
			state.acked = m.ack;
			setTimeout(next, PACE_MS);
		});
	}
	next();
	return state;
}

async function storedProgress(dataDir) {
	const server = await startServer({ dataDir });
	try {
		const c = await Client.open(server.ws, { ticket: await ticketFor(server, MEMBERS[0]) });
		const hello = await c.next('hello');
		await c.close();
		return hello.progress;
	} finally {
		await server.stop();
	}
}

test('backups taken while edits flow are consistent, current and restorable', async () => {
	const server = await startServer({ args: ['--message-rate', '100000'] });
	const out = tempDir('tavrell-backup-');
	try {
		const clients = new Map();
		for (const member of MEMBERS) {
			const c = await Client.open(server.ws, { ticket: await ticketFor(server, member) });
			await c.next('hello');
			clients.set(member, c);
		}
		const state = editLoop(clients);
		while (state.acked < 30) await new Promise((r) => setTimeout(r, 20));

		const copies = [];
		for (let i = 0; i < 3; i++) {
			const ackedBefore = state.acked;
			const file = join(out, `copy-${i}.sqlite3`);
			const { stdout } = await run(serverBinary(), [
				'--data-dir',
				server.dataDir,
				'--backup',
				file,
			]);
			assert.match(stdout, /sauvegarde écrite/);
			copies.push({ file, ackedBefore, sentAfter: state.sent });
			await new Promise((r) => setTimeout(r, 100));
		}
		const lastCopy = copies.at(-1);
		assert.ok(lastCopy.sentAfter < EDITS.length, 'edits were still flowing at the last copy');
		state.stopped = true;
		await Promise.all([...clients.values()].map((c) => c.close()));

		assert.deepEqual(
			readdirSync(out).filter((n) => !/^copy-\d\.sqlite3$/.test(n)),
			[],
			'one self-contained file per copy, nothing left beside them',
		);
		for (const { file, ackedBefore, sentAfter } of copies) {
			assert.equal(statSync(file).mode & 0o777, 0o600, 'members’ data stays private');
			const restored = tempDir('tavrell-restored-');
			try {
				copyFileSync(file, join(restored, 'legion.sqlite3'));
				const check = execFileSync(serverBinary(), ['--check-data', '--data-dir', restored]);
				assert.equal(check.toString().trim(), 'ok');
				const moment = momentOf(await storedProgress(restored));
				assert.ok(moment >= 0, `${file} is not one moment of the edit sequence`);
				// Nothing acknowledged before the copy started is missing; nothing unsent is there.
				assert.ok(
					moment >= ackedBefore && moment <= sentAfter,
					`moment ${moment} outside ${ackedBefore}…${sentAfter}`,
				);
			} finally {
				rmSync(restored, { recursive: true, force: true });
			}
		}
	} finally {
		await server.stop();
		server.cleanup();
		rmSync(out, { recursive: true, force: true });
	}
});

test('a backup of a folder without a database fails and leaves nothing behind', async () => {
	const empty = tempDir('tavrell-backup-empty-');
	try {
		const target = join(empty, 'out', 'copy.sqlite3');
		mkdirSync(join(empty, 'out'));
		await assert.rejects(
			run(serverBinary(), ['--data-dir', empty, '--backup', target]),
			(e) => e.code === 1 && /aucune base de données/.test(e.stderr),
		);
		assert.equal(existsSync(target), false);
		assert.deepEqual(readdirSync(join(empty, 'out')), []);
	} finally {
		rmSync(empty, { recursive: true, force: true });
	}
});
