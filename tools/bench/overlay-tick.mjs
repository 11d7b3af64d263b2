// What an overlay window costs while it sits above the game, and what the main window's
// tooltip-and-reminder check costs, in the browser build of Svelte over jsdom:
//   - one second of an overlay page (the store's clock tick, then the redraw): time, and DOM
//     mutation records per second (only the countdown text should change);
//   - one edit seen by the overlay (a "progress" frame for the user's own task, then the redraw);
//   - one run of the desktop integration's check with a signed-in user and 20 stored keys.
//
//   node tools/bench/overlay-tick.mjs            (from the repository root, after npm ci)
//
// Baselines printed beside each figure: the same store work with no view mounted, and for
// the check, the two section counts it needs (the floor any implementation pays).
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';
import { build } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

const root = fileURLToPath(new URL('../..', import.meta.url));
const out = await mkdtemp(join(tmpdir(), 'overlay-bench-'));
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
				overlay: join(root, 'ui/overlay/Overlay.svelte'),
				desktop: join(root, 'ui/overlay/trayReminders.ts'),
				store: join(root, 'ui/sync/LegionStore.svelte.ts'),
				fakes: join(root, 'ui/testing/fakeLegion.ts'),
				model: join(root, 'ui/model/index.ts'),
				svelte: join(root, 'node_modules/svelte/src/index-client.js'),
			},
			formats: ['es'],
		},
	},
});

const dom = new JSDOM('<!doctype html><html><body><div id="app"></div></body></html>', {
	pretendToBeVisual: true,
});
for (const key of [
	'window',
	'document',
	'navigator',
	'Node',
	'Element',
	'HTMLElement',
	'SVGElement',
	'Text',
	'Comment',
	'Event',
	'MouseEvent',
	'MutationObserver',
	'getComputedStyle',
	'requestAnimationFrame',
	'customElements',
	'HTMLButtonElement',
]) {
	Object.defineProperty(globalThis, key, {
		value: key === 'window' ? dom.window : dom.window[key],
		configurable: true,
		writable: true,
	});
}

const { default: Overlay } = await import(join(out, 'overlay.js'));
const { startDesktopIntegration } = await import(join(out, 'desktop.js'));
const { LegionStore, TOKEN_KEY } = await import(join(out, 'store.js'));
const { FakeNetwork, MemoryStorage } = await import(join(out, 'fakes.js'));
const { TASKS, periodKey } = await import(join(out, 'model.js'));
const { mount, unmount, flushSync } = await import(join(out, 'svelte.js'));
await rm(out, { recursive: true, force: true });

const TICKS = 2000;
const EDITS = 2000;
const CHECKS = 20_000;
// Tuesday 11:00 in Paris: the weekly reset is 18 h away, so the countdown shows seconds.
const start = Date.UTC(2025, 2, 4, 10, 0, 0);

/** A signed-in store with a 30-member legion, its clock under the bench's control. */
function readyStore() {
	let now = start;
	const net = new FakeNetwork();
	const storage = new MemoryStorage();
	storage.setItem(TOKEN_KEY, 'tok');
	storage.setItem(
		'tavrell.notified',
		JSON.stringify(Array.from({ length: 20 }, (_, i) => `d:2024-12-${i + 10}@3600000`)),
	);
	const store = new LegionStore({
		WebSocket: net.Socket,
		url: 'ws://bench/ws',
		storage,
		clock: () => now,
		timers: { setTimeout: () => 0, clearTimeout: () => {}, setInterval: () => 0 },
		watchToken: () => {},
		watchVisible: () => {},
	});
	const members = Array.from({ length: 30 }, (_, i) => ({
		id: i + 1,
		name: `Joueur ${i + 1}`,
		classes: ['cleric'],
		registered: true,
		officer: false,
	}));
	const progress = members.flatMap((m) =>
		TASKS.map((t) => ({
			member: m.id,
			task: t.id,
			period: periodKey(t.freq, start),
			value: (m.id + t.target) % (t.target + 1),
		})),
	);
	net.last.open();
	net.last.receive({ type: 'hello', serverTime: start, me: 1, members, progress, online: [] });
	return {
		store,
		storage,
		socket: net.last,
		advance(ms) {
			now += ms;
			store.tick();
		},
	};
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
const us = (ms, n) => `${((ms * 1000) / n).toFixed(2)} µs`;
const row = (name, value, base) =>
	console.log(`${name.padEnd(52)} ${value.padStart(12)}   baseline ${base}`);

// ---- one second of an overlay ------------------------------------------------------------------
const bare = readyStore();
const tickBare = time(() => {
	for (let i = 0; i < TICKS; i++) {
		bare.advance(1000);
		flushSync();
	}
});

const shown = readyStore();
const target = document.getElementById('app');
const view = mount(Overlay, {
	target,
	props: { freq: 'weekly', store: shown.store, desktop: false, isVisible: () => false },
});
flushSync();
let mutations = 0;
const observer = new MutationObserver(() => {});
observer.observe(target, { subtree: true, childList: true, characterData: true, attributes: true });
const tickView = time(() => {
	for (let i = 0; i < TICKS; i++) {
		shown.advance(1000);
		flushSync();
		mutations += observer.takeRecords().length;
	}
});
const perTick = mutations / (TICKS * 7);
row('overlay, one second (tick + redraw)', us(tickView, TICKS), `${us(tickBare, TICKS)} (no view)`);
row('overlay, DOM mutation records per second', perTick.toFixed(2), '1 (the countdown text)');

// ---- one edit seen by the overlay -----------------------------------------------------------
const weekly = TASKS.filter((t) => t.freq === 'weekly' && t.target > 1);
const frame = (k) =>
	JSON.stringify({
		type: 'progress',
		member: 1,
		task: weekly[k % weekly.length].id,
		period: periodKey('weekly', start),
		value: k % 14,
	});
const frames = Array.from({ length: EDITS }, (_, k) => frame(k));
const editBare = time(() => {
	for (const f of frames) {
		bare.socket.receive(f);
		flushSync();
	}
});
observer.takeRecords();
mutations = 0;
const editView = time(() => {
	for (const f of frames) {
		shown.socket.receive(f);
		flushSync();
		mutations += observer.takeRecords().length;
	}
});
row(
	'overlay, one own edit received (apply + redraw)',
	us(editView, EDITS),
	`${us(editBare, EDITS)} (no view)`,
);
row('overlay, DOM mutation records per edit', (mutations / (EDITS * 7)).toFixed(2), 'one row');
observer.disconnect();
unmount(view);

// ---- the desktop integration's check ------------------------------------------------------------
const main = readyStore();
let check = () => {};
startDesktopIntegration(main.store, {
	storage: main.storage,
	setTooltip: async () => {},
	isPermissionGranted: async () => true,
	requestPermission: async () => 'granted',
	notify: async () => {},
	timers: { setTimeout: (fn) => (check = fn), setInterval: () => 0, clearInterval: () => {} },
});
const checkTime = time(() => {
	for (let i = 0; i < CHECKS; i++) check();
});
const countsTime = time(() => {
	for (let i = 0; i < CHECKS; i++) {
		main.store.done(1, 'daily');
		main.store.done(1, 'weekly');
	}
});
row('tooltip and reminder check', us(checkTime, CHECKS), `${us(countsTime, CHECKS)} (2 counts)`);
