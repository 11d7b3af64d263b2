// Durability: the server is killed with SIGKILL in the middle of a burst of edits, at several
// points; after a restart every value it acknowledged is there and the database is sound.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
	Client,
	COUNTERS,
	ROSTER,
	serverBinary,
	startServer,
	tempDir,
	ticketFor,
} from './server-harness.mjs';
import { rmSync } from 'node:fs';

const MEMBERS = ROSTER.map((m) => String(m.id));
const WINDOW = 8; // sets in flight per connection

async function burstUntilKilled(server, killAfter) {
	const sent = new Map(); // member|task → last value sent
	const acked = new Map(); // member|task → last value acknowledged
	let acks = 0;
	let killed = false;
	const clients = [];
	for (const member of MEMBERS) {
		const c = await Client.open(server.ws, { ticket: await ticketFor(server, member) });
		await c.next('hello');
		clients.push({ member, c });
	}
	const total = MEMBERS.length * COUNTERS.reduce((n, [, target]) => n + target, 0);
	const top = Math.max(...COUNTERS.map(([, target]) => target));
	await new Promise((done) => {
		for (const { member, c } of clients) {
			// Every task counts up from 1 to its target: a later value is always larger.
			const queue = [];
			for (let v = 1; v <= top; v++) {
				for (const [task, target] of COUNTERS) if (v <= target) queue.push([task, v]);
			}
			let seq = 0;
			const pump = () => {
				while (!killed && queue.length && seq - countAcked < WINDOW) {
					const [task, value] = queue.shift();
					sent.set(`${member}|${task}`, value);
					c.send({ type: 'set', task, value, seq: ++seq });
				}
			};
			let countAcked = 0;
			c.socket.on('message', (data) => {
				const m = JSON.parse(data.toString());
				if (m.type !== 'progress' || !('ack' in m) || killed) return;
				acked.set(`${m.member}|${m.task}`, m.value);
				countAcked++;
				if (++acks >= killAfter) {
					killed = true;
					server.proc.kill('SIGKILL');
					done();
					return;
				}
				pump();
			});
			c.closed.then(done);
			pump();
		}
	});
	await server.stop();
	return { sent, acked, acks, total };
}

test('acknowledged values survive kill -9 in the middle of a burst, at several points', async () => {
	for (const killAfter of [3, 90, 400]) {
		const dataDir = tempDir('tavrell-durable-');
		try {
			const first = await startServer({ dataDir, args: ['--message-rate', '100000'] });
			const { sent, acked, acks, total } = await burstUntilKilled(first, killAfter);
			assert.ok(acks < total, `the kill came after the burst (${acks} of ${total})`);

			const second = await startServer({ dataDir });
			const c = await Client.open(second.ws, { ticket: await ticketFor(second, MEMBERS[0]) });
			const hello = await c.next('hello');
			const stored = new Map(hello.progress.map((e) => [`${e.member}|${e.task}`, e.value]));
			for (const [key, value] of acked) {
				const have = stored.get(key) ?? 0;
				assert.ok(
					have >= value,
					`${key}: acknowledged ${value}, found ${have} (kill after ${killAfter})`,
				);
				assert.ok(
					have <= sent.get(key),
					`${key}: found ${have}, never sent above ${sent.get(key)}`,
				);
			}
			await c.close();
			await second.stop();
			const check = execFileSync(serverBinary(), [
				'--check-data',
				'--data-dir',
				dataDir,
			]).toString();
			assert.equal(check.trim(), 'ok');
		} finally {
			rmSync(dataDir, { recursive: true, force: true });
		}
	}
});
