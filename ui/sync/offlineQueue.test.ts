// Unsent edits across page lives: windows of one program share a storage and the Web Locks;
// each harness stands for one page, with its own fake socket.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { taskById, type TaskDef } from '../model';
import { createHarness, FakeLocks, MemoryStorage, type Harness } from '../testing/fakeLegion';
import { expiredEditsText, valueKey } from './LegionStore.svelte';
import { LIFE_LOCK_PREFIX, QUEUE_PREFIX, decodeRecord } from './offlineQueue';

function task(id: string): TaskDef {
	const t = taskById(id);
	if (!t) throw new Error(`no task ${id}`);
	return t;
}
const duty = task('daily.duty');
const shugo = task('daily.shugo');
const odyle = task('weekly.odyle-bought');
const orbs = task('once.orb-chests');

// Tuesday 26 March 2024, 11:00 in Paris: daily d:2024-03-26, weekly w:2024-03-20.
const T0 = Date.UTC(2024, 2, 26, 10, 0, 0);
const DAY = 'd:2024-03-26';
const WEEK = 'w:2024-03-20';

let storage: MemoryStorage;
let locks: FakeLocks;

beforeEach(() => {
	vi.useFakeTimers();
	vi.setSystemTime(T0);
	storage = new MemoryStorage();
	locks = new FakeLocks();
});
afterEach(() => {
	vi.useRealTimers();
});

/** A page of the program; its life lock is granted before the test goes on. */
async function page(id: string, adoptEdits = true): Promise<Harness> {
	const h = createHarness({ storage, locks, pageId: id, adoptEdits });
	await vi.waitUntil(() => locks.held.has(LIFE_LOCK_PREFIX + id), { interval: 1 });
	return h;
}

/** The page is closed, reloaded or killed: the engine frees its lock. */
function gone(id: string): void {
	locks.release(LIFE_LOCK_PREFIX + id);
}

/** The page's socket opens and gets "hello"; resolves once its take-over is done. */
async function ready(h: Harness, me: string | number = 1, serverTime = Date.now()) {
	// After a loss, on to the next attempt.
	for (let i = 0; i < 100 && h.net.last.readyState !== 0; i++) vi.advanceTimersByTime(500);
	const s = h.ready(me, { serverTime });
	await h.store.adoption;
	return s;
}

const stored = (id: string) => decodeRecord(storage.getItem(QUEUE_PREFIX + id));
const records = () => [...storage.data.keys()].filter((k) => k.startsWith(QUEUE_PREFIX));
const setsOn = (h: Harness) =>
	h.net.sockets.flatMap((s) => s.messages()).filter((m) => m.type === 'set');

function ack(h: Harness, me: number, t: TaskDef, value: number, period = DAY): void {
	const set = setsOn(h)
		.filter((m) => m.task === t.id)
		.at(-1);
	h.net.last.receive({ type: 'progress', member: me, task: t.id, period, value, ack: set?.seq });
}

describe('unsent edits kept across page lives', () => {
	it('are stored as they are made, with their period, and forgotten once acknowledged', async () => {
		const a = await page('a');
		await ready(a);
		const at = Date.now();
		a.store.set(duty, 1);
		expect(stored('a')).toEqual({
			member: 1,
			edits: [{ task: duty.id, value: 1, period: DAY, at }],
		});
		vi.advanceTimersByTime(80);
		ack(a, 1, duty, 1);
		expect(records()).toEqual([]);
	});

	it('a page started after a close sends what the gone page left, once, and never again after the ack', async () => {
		const a = await page('a');
		const sa = await ready(a);
		sa.drop(); // the link is down
		a.store.set(shugo, 2);
		a.store.set(odyle, 7);
		gone('a');

		const b = await page('b');
		await ready(b);
		expect(b.store.value(1, shugo)).toBe(2);
		vi.advanceTimersByTime(0);
		expect(setsOn(b).map((m) => [m.task, m.value])).toEqual([
			[shugo.id, 2],
			[odyle.id, 7],
		]);
		expect(records()).toEqual([QUEUE_PREFIX + 'b']);
		ack(b, 1, shugo, 2);
		ack(b, 1, odyle, 7, WEEK);
		expect(records()).toEqual([]);

		// Yet another page life after that one: nothing is left to send.
		gone('b');
		const c = await page('c');
		await ready(c);
		vi.advanceTimersByTime(80);
		expect(setsOn(c)).toEqual([]);
	});

	it('drops the edits of an ended period and says how many, once', async () => {
		vi.setSystemTime(Date.UTC(2024, 2, 25, 10, 0, 0)); // Monday: the next day is in the same week
		const a = await page('a');
		const sa = await ready(a);
		sa.drop();
		for (const [t, v] of [
			[duty, 1],
			[shugo, 1],
			[odyle, 3],
			[orbs, 4],
		] as const)
			a.store.set(t, v);
		gone('a');

		// The next day after the daily reset.
		const b = await page('b');
		await ready(b, 1, Date.UTC(2024, 2, 26, 8, 0, 0));
		vi.advanceTimersByTime(0);
		expect(setsOn(b).map((m) => m.task)).toEqual([odyle.id, orbs.id]);
		expect(b.store.error).toBe(expiredEditsText(2));
		expect(b.store.values.has(valueKey(1, duty.id, DAY))).toBe(false);

		vi.advanceTimersByTime(5000);
		expect(b.store.error).toBeNull();
		b.net.last.drop();
		await ready(b, 1, Date.now());
		expect(b.store.error).toBeNull();
	});

	it.each([
		[1, '1 modification hors ligne non envoyée : la période est terminée'],
		[2, '2 modifications hors ligne non envoyées : la période est terminée'],
		[17, '17 modifications hors ligne non envoyées : la période est terminée'],
	])('tells %s dropped edits as "%s"', (n, text) => {
		expect(expiredEditsText(n)).toBe(text);
	});

	it('two windows starting together take a gone page’s edits once between them', async () => {
		const a = await page('a');
		(await ready(a)).drop();
		a.store.set(duty, 1);
		gone('a');

		const b = await page('b');
		const c = await page('c');
		b.net.last.open();
		c.net.last.open();
		b.net.last.receive({
			type: 'hello',
			serverTime: T0,
			me: 1,
			members: [],
			progress: [],
			online: [],
		});
		c.net.last.receive({
			type: 'hello',
			serverTime: T0,
			me: 1,
			members: [],
			progress: [],
			online: [],
		});
		await Promise.all([b.store.adoption, c.store.adoption]);
		vi.advanceTimersByTime(0);
		expect([...setsOn(b), ...setsOn(c)]).toEqual([
			expect.objectContaining({ task: duty.id, value: 1 }),
		]);
	});

	it('leaves a live page’s edits to it, whatever it takes to send them', async () => {
		const a = await page('a', false); // an overlay window
		const sa = await ready(a);
		sa.drop();
		a.store.set(duty, 1);

		const b = await page('b');
		await ready(b);
		vi.advanceTimersByTime(0);
		expect(setsOn(b)).toEqual([]);
		expect(stored('a')?.edits).toHaveLength(1);

		// The overlay leaves nothing of the main window's either, once it is gone.
		b.store.set(shugo, 1);
		b.net.last.drop();
		gone('b');
		await ready(a);
		vi.advanceTimersByTime(80);
		expect(setsOn(a).map((m) => m.task)).toEqual([duty.id]);
		expect(stored('b')?.edits).toHaveLength(1);
	});

	it('keeps another member’s edits for when that member signs in again', async () => {
		const a = await page('a');
		(await ready(a, 1)).drop();
		a.store.set(duty, 1);
		gone('a');

		const b = await page('b');
		await ready(b, 2);
		vi.advanceTimersByTime(80);
		expect(setsOn(b)).toEqual([]);
		expect(b.store.error).toBeNull();
		expect(stored('a')?.member).toBe(1);

		gone('b');
		const c = await page('c');
		await ready(c, 1);
		vi.advanceTimersByTime(0);
		expect(setsOn(c).map((m) => [m.task, m.value])).toEqual([[duty.id, 1]]);
	});

	it('lets the newest edit of a task win when a gone page’s edits meet this page’s', async () => {
		const a = await page('a');
		const b = await page('b');
		(await ready(a)).drop();
		(await ready(b)).drop();
		b.store.set(odyle, 5);
		a.store.set(shugo, 1);
		vi.advanceTimersByTime(1000);
		a.store.set(odyle, 9); // newer than b's
		b.store.set(shugo, 2); // newer than a's
		gone('a');

		await ready(b);
		vi.advanceTimersByTime(0);
		// b's own edits go out at its hello, a's newer one right after: the last "set" per task
		// is what the server keeps.
		const last = new Map(setsOn(b).map((m) => [m.task, m.value]));
		expect(Object.fromEntries(last)).toEqual({ [odyle.id]: 9, [shugo.id]: 2 });
		expect(b.store.value(1, odyle)).toBe(9);
	});

	it('drops a record it cannot read, and keeps nothing without Web Locks', async () => {
		storage.setItem(QUEUE_PREFIX + 'x', '{"member":1,"edits":[{"task":"daily.duty"}]}');
		const b = await page('b');
		await ready(b);
		expect(records()).toEqual([]);
		expect(b.store.error).toBeNull();

		const plain = createHarness({ storage: new MemoryStorage() });
		plain.ready(1);
		plain.store.set(duty, 1);
		expect([...plain.storage.data.keys()].some((k) => k.startsWith(QUEUE_PREFIX))).toBe(false);
	});

	it('forgets the edits on sign-out and on a sign-in in another window', async () => {
		const a = await page('a');
		(await ready(a)).drop();
		a.store.set(duty, 1);
		a.store.logout();
		expect(records()).toEqual([]);

		const b = await page('b');
		(await ready(b)).drop();
		b.store.set(duty, 1);
		b.otherWindow('tok2');
		expect(records()).toEqual([]);
	});
});
