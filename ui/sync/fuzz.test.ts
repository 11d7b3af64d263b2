// Random and mutated frames against the decoder and against a store in every status: nothing
// throws, and a frame that is not a valid message changes nothing at all.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { taskById } from '../model';
import { createHarness, hello, member, type Harness } from '../testing/fakeLegion';
import type { Status } from './LegionStore.svelte';
import { decodeServerMessage, encodeMessage, type ServerMessage } from './protocol';

/** Small seeded generator, so a failure can be replayed. */
function rng(seed: number) {
	let a = seed >>> 0;
	const next = () => {
		a = (a + 0x6d2b79f5) >>> 0;
		let t = a;
		t = Math.imul(t ^ (t >>> 15), t | 1);
		t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
		return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
	};
	const int = (n: number) => Math.floor(next() * n);
	const pick = <T>(xs: readonly T[]): T => xs[int(xs.length)]!;
	return { next, int, pick };
}
type Rng = ReturnType<typeof rng>;

const TASKS = ['daily.duty', 'daily.shugo', 'weekly.odyle-bought', 'once.orb-chests', 'nope'];
const ODD_NUMBERS = [0, -1, 1.5, 1e300, -0, 2 ** 53, NaN, 3];

function randomValue(r: Rng, depth = 0): unknown {
	switch (r.int(depth > 2 ? 6 : 8)) {
		case 0:
			return null;
		case 1:
			return r.next() < 0.5;
		case 2:
			return r.pick(ODD_NUMBERS);
		case 3:
			return r.pick(['', 'x', 'hello', '1', '__proto__', 'é…', ...TASKS]);
		case 4:
			return r.int(5);
		case 5:
			return r.pick(TYPES);
		case 6:
			return Array.from({ length: r.int(4) }, () => randomValue(r, depth + 1));
		default: {
			const o: Record<string, unknown> = {};
			for (let i = r.int(5); i > 0; i--) {
				o[r.pick(['type', 'id', 'me', 'member', 'value', 'task', 'x', 'online', 'members'])] =
					randomValue(r, depth + 1);
			}
			return o;
		}
	}
}

/** Valid samples of every message the server sends, by type: the type checker asks for a
 * sample of each new kind, so the fuzzing cannot leave one out. */
const SAMPLES: {
	readonly [K in ServerMessage['type']]: readonly Extract<ServerMessage, { type: K }>[];
} = {
	session: [{ type: 'session', token: 'tok2' }, { type: 'session' }],
	hello: [
		hello(1, {
			members: [member(1), member(2)],
			progress: [{ member: 2, task: 'daily.duty', period: 'once', value: 1 }],
			online: [2],
			resets: { timeZone: 'UTC', dailyHour: 5, weeklyDay: 3, weeklyHour: 5 },
			legionTasks: [{ id: 'legion-1', freq: 'weekly', label: 'Raid', target: 1 }],
		}),
	],
	'legion-tasks': [
		{
			type: 'legion-tasks',
			tasks: [
				{ id: 'legion-2', freq: 'daily', label: 'Dons', detail: 'Coffre', target: 3 },
				{ id: 'legion-3', freq: 'once', label: 'Siège', target: 1 },
			],
		},
	],
	progress: [
		{ type: 'progress', member: 1, task: 'daily.shugo', period: 'd:2024-03-26', value: 2, ack: 1 },
		{ type: 'progress', member: 2, task: 'weekly.odyle-bought', period: 'w:2024-03-20', value: 7 },
	],
	member: [{ type: 'member', member: member(3, 'Trois', { officer: true }) }],
	'member-removed': [{ type: 'member-removed', id: 2 }],
	presence: [{ type: 'presence', id: 2, online: false }],
	seen: [
		{ type: 'seen', id: 2, lastOnline: 1711447200000, lastEdit: 1711443600000 },
		{ type: 'seen', id: 1 },
	],
	reminders: [
		{ type: 'reminders', enabled: true },
		{ type: 'reminders', enabled: false },
	],
	error: [{ type: 'error', message: 'Trop de requêtes' }],
	history: [
		{
			type: 'history',
			member: 2,
			days: [{ period: 'd:2024-03-26', done: 3, total: 4 }],
			weeks: [{ period: 'w:2024-03-20', done: 9, total: 9 }],
			streak: { days: 0, weeks: 1 },
		},
		{ type: 'history', member: 2, refused: 'rate-limited' },
	],
};
const TYPES = Object.keys(SAMPLES);
const validMessages: readonly ServerMessage[] = Object.values(SAMPLES).flat();

/** A valid message damaged in one place (which sometimes leaves it valid). */
function mutate(r: Rng, msg: ServerMessage): unknown {
	const o = JSON.parse(encodeMessage(msg)) as Record<string, unknown>;
	const keys = Object.keys(o);
	switch (r.int(6)) {
		case 0:
			delete o[r.pick(keys)];
			return o;
		case 1:
			o[r.pick(keys)] = randomValue(r);
			return o;
		case 2:
			o.type = r.pick([...TYPES, 'Hello', 'hello ', 'set', 'auth', '', 7]);
			return o;
		case 3: {
			// Damage one level down: a member, an entry, a list element.
			const k = r.pick(keys);
			const v = o[k];
			if (Array.isArray(v) && v.length > 0) v[r.int(v.length)] = randomValue(r);
			else if (typeof v === 'object' && v !== null) {
				const inner = v as Record<string, unknown>;
				inner[r.pick(Object.keys(inner).concat('id'))] = randomValue(r);
			} else o[k] = [v];
			return o;
		}
		case 4:
			return [o];
		default:
			return { ...o, extra: randomValue(r) };
	}
}

function randomFrame(r: Rng): unknown {
	const k = r.int(10);
	if (k < 5) return JSON.stringify(mutate(r, r.pick(validMessages)));
	if (k < 8) return JSON.stringify(randomValue(r));
	if (k < 9) {
		const s = encodeMessage(r.pick(validMessages));
		return s.slice(0, r.int(s.length)); // truncated, mostly broken JSON
	}
	return r.pick<unknown>([new ArrayBuffer(2), undefined, null, 5, '', '\u0000', '{"type":']);
}

/** Everything a frame could touch, observed or not. */
function snapshot(h: Harness) {
	const s = h.store;
	return JSON.stringify({
		status: s.status,
		error: s.error,
		me: s.me,
		members: [...s.members],
		online: [...s.online],
		values: [...s.values],
		resets: s.resets ?? 'absent',
		now: s.now,
		offset: s.offset,
		retry: s.retry,
		seq: s.seq,
		ticket: s.pendingTicket,
		pending: [...s.pending],
		ws: s.ws === null ? null : h.net.sockets.indexOf(s.ws as never),
		sent: h.net.sockets.map((x) => x.sent.length),
		token: h.storage.token,
		timers: vi.getTimerCount(),
	});
}

// Tuesday 26 March 2024, 11:00 in Paris.
beforeEach(() => {
	vi.useFakeTimers();
	vi.setSystemTime(Date.UTC(2024, 2, 26, 10, 0, 0));
});
afterEach(() => vi.useRealTimers());

/** A store brought to `status`, with roster, values and an edit in flight where it can. */
function storeIn(status: Status): Harness {
	const h = createHarness();
	const s = h.ready(1, {
		members: [member(1), member(2)],
		progress: [{ member: 2, task: 'daily.duty', period: 'd:2024-03-26', value: 1 }],
		online: [2],
	});
	h.store.set(taskById('daily.shugo')!, 1);
	vi.advanceTimersByTime(80);
	if (status === 'reconnecting') {
		s.drop();
		vi.advanceTimersByTime(1000);
		h.net.last.open(); // authenticated again, "hello" not yet there
	} else if (status === 'connecting') {
		h.otherWindow('other');
		h.net.last.open();
	} else if (status === 'login') {
		h.store.logout(); // frames now arrive only on a detached socket
	}
	expect(h.store.status).toBe(status);
	return h;
}

/** The types every field of an accepted message must really have. */
function wellTyped(m: ServerMessage): boolean {
	const id = (v: unknown) => typeof v === 'string' || (typeof v === 'number' && Number.isFinite(v));
	const count = (v: unknown) => Number.isSafeInteger(v) && (v as number) >= 0;
	const mem = (v: Record<string, unknown>) =>
		id(v.id) &&
		typeof v.name === 'string' &&
		Array.isArray(v.classes) &&
		v.classes.every((c) => typeof c === 'string') &&
		typeof v.registered === 'boolean' &&
		typeof v.officer === 'boolean';
	const entry = (v: Record<string, unknown>) =>
		id(v.member) && typeof v.task === 'string' && typeof v.period === 'string' && count(v.value);
	const legionTask = (t: { id: string; freq: string; label: string; target: number }) =>
		typeof t.id === 'string' &&
		['daily', 'weekly', 'once'].includes(t.freq) &&
		typeof t.label === 'string' &&
		count(t.target) &&
		t.target >= 1;
	switch (m.type) {
		case 'session':
			return m.token === undefined || typeof m.token === 'string';
		case 'hello':
			return (
				Number.isFinite(m.serverTime) &&
				id(m.me) &&
				m.members.every((x) => mem(x as never)) &&
				m.progress.every((x) => entry(x as never)) &&
				m.online.every(id) &&
				(m.legionTasks === undefined || m.legionTasks.every(legionTask))
			);
		case 'progress':
			return entry(m as never);
		case 'member':
			return mem(m.member as never);
		case 'member-removed':
			return id(m.id);
		case 'presence':
			return id(m.id) && typeof m.online === 'boolean';
		case 'seen':
			return id(m.id) && [m.lastOnline, m.lastEdit].every((t) => t === undefined || count(t));
		case 'reminders':
			return typeof m.enabled === 'boolean';
		case 'error':
			return typeof m.message === 'string';
		case 'legion-tasks':
			return m.tasks.every(legionTask);
		case 'history': {
			const mark = (x: { done: number; total: number; period: string }) =>
				typeof x.period === 'string' && count(x.done) && count(x.total) && x.done <= x.total;
			if (!id(m.member)) return false;
			if (m.refused !== undefined) return typeof m.refused === 'string';
			return (
				!!m.days?.every(mark) &&
				!!m.weeks?.every(mark) &&
				count(m.streak?.days) &&
				count(m.streak?.weeks)
			);
		}
	}
}

describe('fuzzed frames', () => {
	it('the decoder never throws and only lets well-typed messages through', () => {
		const r = rng(1);
		let accepted = 0;
		for (let i = 0; i < 5000; i++) {
			const frame = randomFrame(r);
			const msg = decodeServerMessage(frame);
			if (msg === null) continue;
			accepted += 1;
			expect(wellTyped(msg), String(frame)).toBe(true);
			expect(decodeServerMessage(encodeMessage(msg))).toEqual(msg);
		}
		// The mutations must leave a fair share valid, or the test would show little.
		expect(accepted).toBeGreaterThan(500);
	});

	it.each(['login', 'connecting', 'ready', 'reconnecting'] as const)(
		'a store in "%s" ignores every frame that is not a valid message',
		(status) => {
			const h = storeIn(status);
			const socket = h.net.last;
			const r = rng(status.length * 7919);
			let tried = 0;
			while (tried < 1500) {
				const frame = randomFrame(r);
				if (decodeServerMessage(frame) !== null) continue;
				tried += 1;
				const before = snapshot(h);
				expect(() => socket.onmessage?.({ data: frame })).not.toThrow();
				expect(snapshot(h), String(frame)).toBe(before);
			}
		},
	);

	it('a ready store fed a mix of valid and broken frames never throws and stays sound', () => {
		const h = storeIn('ready');
		const r = rng(42);
		for (let i = 0; i < 3000; i++) {
			const frame = randomFrame(r);
			const valid = decodeServerMessage(frame) !== null;
			const before = snapshot(h);
			expect(() => h.net.last.onmessage?.({ data: frame })).not.toThrow();
			if (!valid) expect(snapshot(h)).toBe(before);
			for (const v of h.store.values.values()) expect(Number.isSafeInteger(v) && v >= 0).toBe(true);
			expect(h.store.status).toBe('ready');
			expect(Number.isFinite(h.store.now)).toBe(true);
			expect(h.store.dailyKey).toMatch(/^d:\d{4}-\d\d-\d\d$/);
		}
		// 3,000 frames with a snapshot each: seconds on a busy machine, not a hang.
	}, 30_000);
});
