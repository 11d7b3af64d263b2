// A page of the release before the legion's own tasks, against today's server: its decoder, its
// catalogue and its store, taken from git as they were, take the frames the real server sends
// once an officer has added a task and a member has ticked it. The older page must keep the
// snapshot, drop the new message, never count the task it does not know and go on working.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { runnerImport } from 'vite';
import { signIn, startServer } from './server-harness.mjs';

const root = resolve(import.meta.dirname, '..');
const OFFICER = '118034250000000000';
const MEMBER = '118034250000000002';

const git = (...args) => execFileSync('git', args, { cwd: root, encoding: 'utf8' }).trim();

/** The pages' sources as they were just before the protocol learnt the legion's tasks, in a
 * folder inside the tree (so that their imports find its node_modules). */
function previousPages() {
	const first = git(
		'log',
		'--format=%H',
		'--reverse',
		'-S',
		"'legion-tasks'",
		'--',
		'ui/sync/protocol.ts',
	).split('\n')[0];
	assert.ok(first, 'the commit that added the legion tasks to the protocol');
	mkdirSync(join(root, 'build'), { recursive: true });
	const dir = mkdtempSync(join(root, 'build', 'previous-pages-'));
	const archive = execFileSync('git', ['archive', `${first}^`, 'ui'], { cwd: root });
	execFileSync('tar', ['-x', '-C', dir], { input: archive });
	return dir;
}

async function load(dir, path) {
	const { module } = await runnerImport(path, {
		configFile: false,
		root: dir,
		logLevel: 'silent',
		// The store is a Svelte module (runes): compiled as the pages' build compiles it.
		plugins: [svelte()],
	});
	return module;
}

let server;
let dir;
before(async () => {
	server = await startServer();
	dir = previousPages();
});
after(async () => {
	await server?.stop();
	server?.cleanup();
	if (dir) rmSync(dir, { recursive: true, force: true });
});

test("the previous release's pages keep working against a server with legion tasks", async () => {
	const frames = [];
	const toMember = [];
	const record = (c, also) =>
		c.socket.on('message', (d, binary) => {
			if (binary) return;
			frames.push(d.toString());
			also?.push(d.toString());
		});

	const officer = await signIn(server, OFFICER);
	const member = await signIn(server, MEMBER);
	record(officer.client);
	record(member.client, toMember);
	officer.client.send({
		type: 'legion-task-add',
		freq: 'weekly',
		label: 'Raid de légion',
		detail: 'Samedi 21 h',
		target: 3,
	});
	const told = await member.client.next('legion-tasks');
	const id = told.tasks[0].id;
	member.client.send({ type: 'set', task: id, value: 2, seq: 1 });
	await officer.client.next((m) => m.type === 'progress' && m.task === id);
	member.client.send({ type: 'legion-task-retire', id });
	await member.client.next('error');

	// A later window's snapshot carries the new field and the value of the legion task.
	const later = await signIn(server, MEMBER);
	assert.equal(later.hello.legionTasks[0].id, id);
	const raw = frames.find((f) => f.includes('"legion-tasks"'));
	const hello = JSON.stringify(later.hello);
	const progress = frames.find((f) => f.includes('"progress"') && f.includes(id));
	assert.ok(raw && progress);
	assert.ok(later.hello.progress.some((e) => e.task === id));

	const { decodeServerMessage } = await load(dir, '/ui/sync/protocol.ts');
	const { sectionCount, taskById } = await load(dir, '/ui/model/catalogue.ts');
	// The snapshot is kept whole, without the field it does not know.
	const old = decodeServerMessage(hello);
	assert.equal(old?.type, 'hello');
	assert.equal(old.legionTasks, undefined);
	assert.equal(old.members.length, later.hello.members.length);
	// The new message is dropped as an unknown type, as are no other frames of the exchange.
	assert.equal(decodeServerMessage(raw), null);
	assert.deepEqual(
		frames.filter((f) => decodeServerMessage(f) === null),
		frames.filter((f) => JSON.parse(f).type === 'legion-tasks'),
	);
	// The value of the unknown task reaches the older store, which files nothing under a task it
	// does not know and never counts it.
	assert.equal(decodeServerMessage(progress)?.task, id);
	assert.equal(taskById(id), undefined);
	const values = new Map(old.progress.map((e) => [e.task, e.value]));
	const counted = sectionCount('weekly', (t) => values.get(t.id));
	assert.equal(counted.done, 0);
	assert.equal(counted.total, sectionCount('weekly', () => 0).total);

	// The older store itself, fed what a member's window receives: it stays ready, files the
	// built-in values, shows the refusal and counts only the tasks it knows.
	const { LegionStore } = await load(dir, '/ui/sync/LegionStore.svelte.ts');
	const { FakeNetwork, MemoryStorage } = await load(dir, '/ui/testing/fakeLegion.ts');
	const net = new FakeNetwork();
	const storage = new MemoryStorage();
	storage.data.set('tavrell.token', later.token);
	const never = () => 0;
	const store = new LegionStore({
		WebSocket: net.Socket,
		url: 'ws://legion.test/ws',
		storage,
		locks: null,
		watchToken: () => {},
		watchVisible: () => {},
		// No timer ever fires: nothing here waits, and the test process can end.
		timers: { setTimeout: never, clearTimeout: () => {}, setInterval: never },
	});
	net.last.open();
	for (const frame of [hello, ...toMember]) net.last.receive(frame);
	assert.equal(store.status, 'ready');
	assert.equal(store.me, MEMBER);
	assert.ok(store.error?.length > 0, 'the refusal is shown');
	assert.equal([...store.values.keys()].filter((k) => k.includes(id)).length, 1);
	const weekly = store.done(MEMBER, 'weekly');
	assert.deepEqual(weekly, { done: 0, total: sectionCount('weekly', () => 0).total });
	assert.deepEqual(store.tally(MEMBER, 'weekly'), weekly);
	store.set(taskById('weekly.abyss-quests'), 1);
	store.flush();
	assert.deepEqual(JSON.parse(net.last.sent.at(-1)), {
		type: 'set',
		task: 'weekly.abyss-quests',
		value: 1,
		seq: 1,
	});

	for (const c of [officer.client, member.client, later.client]) await c.close();
});
