// Upgrades, as the legions live them: for every release's database fixture
// (tests/fixtures/legion-<version>.sqlite3, written by that release's server), this server
// starts on a copy at the fixture's date and must answer what that release answered: the same
// roster, values, last-seen times and history, the same sessions valid (and the logged-out one
// refused), the reminder opt-outs kept. The fixture itself is never touched.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { serverBinary } from './server-harness.mjs';
import { Session, snapshot, startAt } from '../tests/fixtures/legion-fixture.mjs';

const fixtures = resolve(import.meta.dirname, '../tests/fixtures');
const releases = readdirSync(fixtures)
	.filter((f) => /^legion-.+\.sqlite3$/.test(f))
	.map((f) => f.replace(/\.sqlite3$/, ''));

test('there is a fixture for at least one release', () => {
	assert.ok(releases.length > 0);
});

/** The member's own last-seen time is the connection just opened: not the fixture's. */
function withoutOwnPresence(snap) {
	const members = snap.members.map((m) => {
		if (m.id !== snap.me) return m;
		const { lastOnline: _ignored, ...rest } = m;
		return rest;
	});
	return { ...snap, members };
}

for (const release of releases) {
	test(`a database written by ${release.replace('legion-', '')} upgrades with everything in it`, async () => {
		const fixture = join(fixtures, `${release}.sqlite3`);
		const recorded = JSON.parse(readFileSync(join(fixtures, `${release}.json`), 'utf8'));
		const digest = () => createHash('sha256').update(readFileSync(fixture)).digest('hex');
		const before = digest();
		const dir = mkdtempSync(join(tmpdir(), 'tavrell-upgrade-'));
		mkdirSync(join(dir, 'data'));
		copyFileSync(fixture, join(dir, 'data', 'legion.sqlite3'));
		const server = await startAt(serverBinary(), recorded.at, [
			'--data-dir',
			join(dir, 'data'),
			'--provider',
			'dev',
		]);
		try {
			const me = recorded.expected.me;
			const s = await Session.open(server, { token: recorded.tokens[me] });
			const hello = await s.next('hello');
			const history = {};
			for (const id of Object.keys(recorded.expected.history)) history[id] = await s.history(id);
			assert.deepEqual(
				withoutOwnPresence(snapshot(hello, history)),
				withoutOwnPresence(recorded.expected),
			);
			await s.close();

			for (const [id, token] of Object.entries(recorded.tokens)) {
				const other = await Session.open(server, { token });
				const greeting = await other.next('hello');
				assert.equal(greeting.me, id);
				assert.equal(greeting.reminders, !recorded.remindersOff.includes(id), id);
				await other.close();
			}
			const refused = await Session.open(server, { token: recorded.loggedOut });
			assert.deepEqual(await refused.closed, { code: 4001, reason: 'logout' });
		} finally {
			assert.equal(await server.stop(), 0);
		}
		const check = execFileSync(serverBinary(), ['--data-dir', join(dir, 'data'), '--check-data']);
		assert.equal(check.toString(), 'ok\n');
		assert.equal(digest(), before, 'the committed fixture is left as it was');
		rmSync(dir, { recursive: true, force: true });
	});
}
