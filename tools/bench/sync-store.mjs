// Cost of the LegionStore as a window pays it, in the browser build of Svelte (the reactive
// one, as in the pages):
//   - a "hello" of 300 members × 19 tasks × 3 periods (17,100 values) from the raw frame;
//   - then 10,000 "progress" frames, each decoded and applied (per-message cost);
//   - `done` of all three sections for every member of the 300-member roster, as a roster
//     redraw calls it, outside and inside an effect.
//
//   node tools/bench/sync-store.mjs            (from the repository root, after npm ci)
//
// Baselines printed beside each figure: the same work done with JSON.parse and a plain Map
// (no validation, no reactivity), i.e. the floor any implementation pays.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

const root = fileURLToPath(new URL('../..', import.meta.url));
const out = await mkdtemp(join(tmpdir(), 'sync-bench-'));
await build({
	configFile: false,
	root,
	logLevel: 'silent',
	plugins: [svelte({ compilerOptions: { dev: false } })],
	resolve: { conditions: ['browser', 'import', 'module', 'default'] },
	define: { 'import.meta.env.TAVRELL_SERVER_BASE': '"http://127.0.0.1:8787"' },
	build: {
		outDir: out,
		minify: false,
		target: 'es2022',
		lib: {
			entry: {
				store: join(root, 'ui/sync/LegionStore.svelte.ts'),
				protocol: join(root, 'ui/sync/protocol.ts'),
				fakes: join(root, 'ui/testing/fakeLegion.ts'),
				model: join(root, 'ui/model/index.ts'),
				// The effects of the views must run on the store's own Svelte runtime: built together,
				// the entries share it.
				track: join(root, 'ui/testing/track.svelte.ts'),
				svelte: join(root, 'node_modules/svelte/src/index-client.js'),
			},
			formats: ['es'],
		},
	},
});
const { FakeNetwork, MemoryStorage } = await import(join(out, 'fakes.js'));
const { LegionStore, TOKEN_KEY } = await import(join(out, 'store.js'));
const { TASKS, FREQS, periodKey } = await import(join(out, 'model.js'));
const { decodeServerMessage } = await import(join(out, 'protocol.js'));
const { flushSync } = await import(join(out, 'svelte.js'));
const { track } = await import(join(out, 'track.js'));
await rm(out, { recursive: true, force: true });

const MEMBERS = 300;
const MESSAGES = 10_000;
const now = Date.UTC(2024, 2, 26, 10, 0, 0);
const periods = { daily: periodKey('daily', now), weekly: periodKey('weekly', now), once: 'once' };
const weekAgo = {
	daily: periodKey('daily', now - 86_400_000),
	weekly: periodKey('weekly', now - 7 * 86_400_000),
	once: 'once',
};

function helloFrame() {
	const members = [];
	const progress = [];
	for (let i = 1; i <= MEMBERS; i++) {
		members.push({
			id: i,
			name: `Joueur ${i}`,
			classes: ['cleric'],
			registered: true,
			officer: i % 50 === 0,
		});
		for (const t of TASKS) {
			// Three periods per task: the current one, the previous one and (for once) a stray.
			progress.push({
				member: i,
				task: t.id,
				period: periods[t.freq],
				value: (i + t.target) % (t.target + 1),
			});
			progress.push({
				member: i,
				task: t.id,
				period: weekAgo[t.freq] === periods[t.freq] ? 'x:old' : weekAgo[t.freq],
				value: 1,
			});
			progress.push({ member: i, task: t.id, period: 'w:2020-01-01', value: 1 });
		}
	}
	return JSON.stringify({
		type: 'hello',
		serverTime: now,
		me: 1,
		members,
		progress,
		online: members.slice(0, 120).map((m) => m.id),
	});
}

function progressFrames() {
	const frames = [];
	for (let k = 0; k < MESSAGES; k++) {
		const t = TASKS[k % TASKS.length];
		frames.push(
			JSON.stringify({
				type: 'progress',
				member: 2 + (k % (MEMBERS - 1)),
				task: t.id,
				period: periods[t.freq],
				value: k % (t.target + 1),
			}),
		);
	}
	return frames;
}

function newStore() {
	const net = new FakeNetwork();
	const storage = new MemoryStorage();
	storage.setItem(TOKEN_KEY, 'tok');
	const store = new LegionStore({
		WebSocket: net.Socket,
		url: 'ws://bench/ws',
		storage,
		clock: () => now,
		timers: { setTimeout: () => 0, clearTimeout: () => {}, setInterval: () => 0 },
		watchToken: () => {},
		watchVisible: () => {},
	});
	net.last.open();
	return { store, socket: net.last };
}

function median(xs) {
	const s = [...xs].sort((a, b) => a - b);
	return s[Math.floor(s.length / 2)];
}
function time(fn, rounds = 7) {
	const ms = [];
	for (let r = 0; r < rounds; r++) {
		const t0 = performance.now();
		fn(r);
		ms.push(performance.now() - t0);
	}
	return median(ms);
}
const fmt = (ms) => `${ms.toFixed(2)} ms`;
const us = (ms, n) => `${((ms * 1000) / n).toFixed(2)} µs`;
const row = (name, value, base) =>
	console.log(`${name.padEnd(58)} ${value.padStart(12)}   baseline ${base}`);

const hello = helloFrame();
const frames = progressFrames();

// ---- hello -------------------------------------------------------------------------------
const helloStore = time(() => {
	const { store, socket } = newStore();
	socket.receive(hello);
	if (store.status !== 'ready' || store.members.size !== MEMBERS)
		throw new Error('hello not applied');
});
const helloDecode = time(() => {
	if (decodeServerMessage(hello) === null) throw new Error('hello refused');
});
const helloParse = time(() => JSON.parse(hello));
const helloPlain = time(() => {
	const m = JSON.parse(hello);
	const values = new Map();
	const members = new Map();
	for (const x of m.members) members.set(x.id, x);
	for (const e of m.progress) values.set(`${e.member}|${e.task}|${e.period}`, e.value);
});

// ---- progress ------------------------------------------------------------------------------
const { store, socket } = newStore();
socket.receive(hello);
const progressStore = time(() => {
	for (const f of frames) socket.receive(f);
});
const progressPlain = time(() => {
	const values = new Map();
	for (const f of frames) {
		const e = JSON.parse(f);
		values.set(`${e.member}|${e.task}|${e.period}`, e.value);
	}
});

// Same stream with 300 views each reading one member's counts, as a roster would.
const views = [...store.members.keys()].map((id) =>
	track(() => FREQS.map((f) => store.done(id, f).done)),
);
const redrawsBefore = views.reduce((n, v) => n + v.runs.length, 0);
const progressWithViews = time(() => {
	for (const f of frames) {
		socket.receive(f);
		flushSync();
	}
}, 3);
const redraws = views.reduce((n, v) => n + v.runs.length, 0) - redrawsBefore;
for (const v of views) v.stop();

// Early in a day most values are missing: a member's first tick of a task inserts a new key.
const fresh = newStore();
const sparse = JSON.parse(hello);
sparse.progress = sparse.progress.filter((e, i) => e.period !== periods.daily || i % 5 === 0);
fresh.socket.receive(JSON.stringify(sparse));
const freshViews = [...fresh.store.members.keys()].map((id) =>
	track(() => FREQS.map((f) => fresh.store.done(id, f).done)),
);
const freshBefore = freshViews.reduce((n, v) => n + v.runs.length, 0);
const dailyTasks = TASKS.filter((t) => t.freq === 'daily');
const insertFrames = [];
for (let k = 0; k < 2000; k++) {
	const t = dailyTasks[k % dailyTasks.length];
	const m = 2 + ((k * 7) % (MEMBERS - 1));
	insertFrames.push(
		JSON.stringify({ type: 'progress', member: m, task: t.id, period: periods.daily, value: 1 }),
	);
}
const progressInserting = time(() => {
	for (const f of insertFrames) {
		fresh.socket.receive(f);
		flushSync();
	}
}, 1);
const freshRuns = freshViews.reduce((n, v) => n + v.runs.length, 0) - freshBefore;
for (const v of freshViews) v.stop();

// ---- done for a whole roster -------------------------------------------------------------------
const ids = [...store.members.keys()];
const doneStore = time(() => {
	for (let k = 0; k < 10; k++) for (const id of ids) for (const f of FREQS) store.done(id, f);
});
const plainValues = new Map(store.values);
const doneFloor = time(() => {
	for (let k = 0; k < 10; k++)
		for (const id of ids)
			for (const f of FREQS) {
				let done = 0;
				for (const t of TASKS)
					if (
						t.freq === f &&
						(plainValues.get(`${id}|${t.id}|${periods[t.freq]}`) ?? 0) >= t.target
					)
						done++;
			}
});

console.log(`LegionStore, browser build of Svelte; node ${process.version}; median of runs\n`);
row(
	`hello: ${MEMBERS} members × ${TASKS.length} tasks × 3 periods (${(hello.length / 1e6).toFixed(1)} MB)`,
	fmt(helloStore),
	`JSON.parse + Map ${fmt(helloPlain)}`,
);
row(
	'hello: decoding and checking the frame alone',
	fmt(helloDecode),
	`JSON.parse ${fmt(helloParse)}`,
);
row(
	`progress: ${MESSAGES} frames, total`,
	fmt(progressStore),
	`JSON.parse + Map ${fmt(progressPlain)}`,
);
row('progress: per message', us(progressStore, MESSAGES), `${us(progressPlain, MESSAGES)}`);
row(
	`progress with ${ids.length} roster effects, flush per message`,
	us(progressWithViews, MESSAGES),
	`(${redraws} effect runs)`,
);
row(
	`progress inserting new keys, ${ids.length} roster effects`,
	us(progressInserting, insertFrames.length),
	`(${freshRuns} effect runs for ${insertFrames.length} frames)`,
);
row(
	`done × 3 sections for ${ids.length} members (one roster redraw)`,
	fmt(doneStore / 10),
	`plain Map walk ${fmt(doneFloor / 10)}`,
);
row(
	'done: per member and section',
	us(doneStore / 10, ids.length * 3),
	us(doneFloor / 10, ids.length * 3),
);
