import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_RESETS, taskById, type Freq, type TaskDef } from '../model';
import {
	createHarness,
	FakeNetwork,
	hello,
	member,
	MemoryStorage,
	type Harness,
} from '../testing/fakeLegion';
import {
	DEPARTED_TEXT,
	ACK_TIMEOUT,
	BACKOFF_BASE,
	EXPIRED_TEXT,
	FLUSH_DELAY,
	LegionStore,
	SNAPSHOT_DELAY,
	SNAPSHOT_KEY,
	TOKEN_KEY,
	valueKey,
} from './LegionStore.svelte';

function task(id: string): TaskDef {
	const t = taskById(id);
	if (!t) throw new Error(`no task ${id}`);
	return t;
}
const duty = task('daily.duty'); // target 1
const shugo = task('daily.shugo'); // target 2
const nightmare = task('daily.nightmare'); // target 2
const odyle = task('weekly.odyle-bought'); // target 20
const orbs = task('once.orb-chests'); // target 10

// Tuesday 26 March 2024, 11:00 in Paris (UTC+1): daily d:2024-03-26, weekly w:2024-03-20.
const T0 = Date.UTC(2024, 2, 26, 10, 0, 0);
const DAY = 'd:2024-03-26';

let h: Harness;

beforeEach(() => {
	vi.useFakeTimers();
	vi.setSystemTime(T0);
});
afterEach(() => {
	vi.useRealTimers();
});

/** Frames the store wrote on the current socket, parsed. */
const sent = () => h.net.last.messages();
const setsSent = () => sent().filter((m) => m.type === 'set');

describe('start-up', () => {
	it('without a stored token shows sign-in and opens nothing', () => {
		h = createHarness({ token: null });
		expect(h.store.status).toBe('login');
		const legionSent = () =>
			h.net.sockets.flatMap((x) => x.messages()).filter((m) => `${m.type}`.startsWith('legion-'));
		expect(legionSent()).toEqual([]);
	});

	it('with a token connects and authenticates with it as the first frame', () => {
		h = createHarness({ token: 'abc' });
		expect(h.store.status).toBe('connecting');
		expect(h.net.last.url).toBe('ws://legion.test/ws');
		h.net.last.open();
		expect(h.net.last.sent).toEqual(['{"type":"auth","token":"abc"}']);
	});

	it('starts its clock on the next whole second, then ticks every second', () => {
		// Every window's store ticks on the same instants, whenever it was made.
		for (const made of [T0 + 300, T0]) {
			vi.setSystemTime(made);
			h = createHarness({ token: null });
			const seen = () => h.store.now;
			expect(seen()).toBe(made);
			vi.advanceTimersByTime(T0 + 999 - made);
			expect(seen()).toBe(made);
			vi.advanceTimersByTime(1);
			expect(seen()).toBe(T0 + 1000);
			vi.advanceTimersByTime(2000);
			expect(seen()).toBe(T0 + 3000);
			vi.clearAllTimers();
		}
	});

	it('stops its clock while the window is hidden and starts it again on a whole second when it is shown', () => {
		vi.setSystemTime(T0);
		h = createHarness({ token: null });
		vi.advanceTimersByTime(1000);
		h.becomeHidden();
		vi.advanceTimersByTime(5300);
		expect(h.store.now).toBe(T0 + 1000);
		// Read outside the views (the tray's checks), the hidden window's time is today's.
		h.store.catchUp();
		expect(h.store.now).toBe(T0 + 6300);
		vi.advanceTimersByTime(2000);
		h.becomeVisible();
		expect(h.store.now).toBe(T0 + 8300);
		vi.advanceTimersByTime(699);
		expect(h.store.now).toBe(T0 + 8300);
		vi.advanceTimersByTime(1);
		expect(h.store.now).toBe(T0 + 9000);
		// Hidden twice, shown twice: still one clock, on the whole seconds.
		h.becomeHidden();
		h.becomeHidden();
		h.becomeVisible();
		h.becomeVisible();
		expect(vi.getTimerCount()).toBe(1);
		vi.advanceTimersByTime(1500);
		expect(h.store.now).toBe(T0 + 10_000);
		// A running clock stays on its second.
		h.store.catchUp();
		expect(h.store.now).toBe(T0 + 10_000);
		vi.clearAllTimers();
	});

	it('starts no clock in a window made hidden, until it is shown', () => {
		vi.setSystemTime(T0 + 200);
		h = createHarness({ token: null, visible: false });
		expect(vi.getTimerCount()).toBe(0);
		vi.advanceTimersByTime(3000);
		expect(h.store.now).toBe(T0 + 200);
		h.becomeVisible();
		expect(h.store.now).toBe(T0 + 3200);
		vi.advanceTimersByTime(800);
		expect(h.store.now).toBe(T0 + 4000);
		vi.clearAllTimers();
	});

	it('counts unreadable storage as no token', () => {
		const storage = new MemoryStorage();
		storage.failing = true;
		h = createHarness({ token: null, storage });
		expect(h.store.status).toBe('login');
	});

	it('closes a connection with neither ticket nor token without a word and goes to sign-in', () => {
		h = createHarness({ token: 'abc' });
		h.storage.data.delete(TOKEN_KEY); // gone without a storage event (e.g. cleared by hand)
		const s = h.net.last;
		s.open();
		expect(s.sent).toEqual([]);
		expect(s.closedByClient).toBe(true);
		expect(h.store.status).toBe('login');
		vi.advanceTimersByTime(60_000);
		expect(h.net.sockets).toHaveLength(1);
	});

	it('keeps its clock running every second', () => {
		h = createHarness({ token: null });
		expect(h.store.now).toBe(T0);
		vi.advanceTimersByTime(3000);
		expect(h.store.now).toBe(T0 + 3000);
	});
});

describe('status transitions', () => {
	it('goes connecting → ready on hello, ready → reconnecting on a loss, back on hello', () => {
		h = createHarness();
		const s = h.ready(7);
		expect(h.store.status).toBe('ready');
		expect(h.store.me).toBe(7);
		s.drop();
		expect(h.store.status).toBe('reconnecting');
		vi.advanceTimersByTime(1000);
		expect(h.net.sockets).toHaveLength(2);
		h.net.last.drop(); // fails again before opening: still reconnecting
		expect(h.store.status).toBe('reconnecting');
		vi.advanceTimersByTime(2000);
		h.ready(7);
		expect(h.store.status).toBe('ready');
	});

	it('stays connecting across losses before the first hello', () => {
		h = createHarness();
		h.net.last.drop();
		expect(h.store.status).toBe('connecting');
	});

	it('applies a repeated hello as a fresh snapshot', () => {
		h = createHarness();
		const s = h.ready(1, {
			members: [member(1), member(2)],
			progress: [{ member: 2, task: duty.id, period: DAY, value: 1 }],
		});
		s.receive(hello(1, { members: [member(3)], progress: [] }));
		expect([...h.store.members.keys()]).toEqual([3]);
		expect(h.store.value(2, duty)).toBe(0);
		expect(h.store.status).toBe('ready');
	});

	it('ignores every event of a connection that was replaced', () => {
		h = createHarness();
		const old = h.ready(1);
		h.becomeVisible(); // connected: only ticks
		h.store.loginWithTicket('t2');
		expect(h.net.sockets).toHaveLength(2);
		old.receive({ type: 'member', member: member(9) });
		old.drop(4001, 'departed');
		expect(h.store.members.has(9)).toBe(false);
		expect(h.store.status).toBe('connecting');
		expect(h.store.error).toBeNull();
	});
});

describe('set', () => {
	it('does nothing while connecting, before any hello, or after sign-out', () => {
		h = createHarness();
		h.store.set(duty, 1);
		expect(h.store.values.size).toBe(0);
		expect(h.store.pending.size).toBe(0);
		h.ready(1);
		h.store.logout();
		h.store.set(duty, 1);
		expect(h.store.values.size).toBe(0);
		expect(h.timeouts).not.toContain(FLUSH_DELAY);
	});

	it.each([
		[odyle, 25.6, 20],
		[odyle, -3, 0],
		[odyle, 2.5, 3],
		[odyle, 1.4, 1],
		[odyle, -0.4, 0],
		[odyle, Infinity, 20],
		[orbs, 9.5, 10],
		[duty, 0.5, 1],
	])('clamps and rounds %# (%s → %s)', (t, n, stored) => {
		h = createHarness();
		h.ready(1);
		h.store.set(t as TaskDef, n as number);
		expect(h.store.value(1, t as TaskDef)).toBe(stored);
		vi.advanceTimersByTime(80);
		if (stored === 0) {
			expect(setsSent()).toEqual([]); // equal to the (missing) stored value: nothing sent
		} else {
			expect(setsSent()).toEqual([{ type: 'set', task: (t as TaskDef).id, value: stored, seq: 1 }]);
		}
	});

	it('ignores NaN instead of storing it', () => {
		h = createHarness();
		h.ready(1);
		h.store.set(odyle, NaN);
		expect(h.store.values.size).toBe(0);
		expect(h.store.pending.size).toBe(0);
	});

	it('sends nothing and arms no timer for the value already stored', () => {
		h = createHarness();
		h.ready(1, { progress: [{ member: 1, task: shugo.id, period: DAY, value: 2 }] });
		h.timeouts.length = 0;
		h.store.set(shugo, 2);
		expect(h.timeouts).toEqual([]);
		expect(h.store.pending.size).toBe(0);
	});

	it('sends a burst once per task, 80 ms after its first edit, in first-edit order', () => {
		h = createHarness();
		h.ready(1);
		h.store.set(shugo, 1);
		vi.advanceTimersByTime(30);
		h.store.set(nightmare, 2);
		h.store.set(shugo, 2);
		vi.advanceTimersByTime(30);
		h.store.set(shugo, 1);
		expect(h.store.value(1, shugo)).toBe(1); // shown at once
		expect(setsSent()).toEqual([]);
		vi.advanceTimersByTime(20); // 80 ms after the first edit, not after the last
		expect(h.net.last.sent.slice(1)).toEqual([
			'{"type":"set","task":"daily.shugo","value":1,"seq":1}',
			'{"type":"set","task":"daily.nightmare","value":2,"seq":2}',
		]);
	});

	it('sends the return to the stored value when an edit is pending (0 → 1 → 0)', () => {
		h = createHarness();
		h.ready(1);
		h.store.set(duty, 1);
		h.store.set(duty, 0);
		vi.advanceTimersByTime(80);
		expect(setsSent()).toEqual([{ type: 'set', task: duty.id, value: 0, seq: 1 }]);
	});

	it('writes own values under the current period keys', () => {
		h = createHarness();
		h.ready('m-1');
		h.store.set(duty, 1);
		h.store.set(odyle, 5);
		h.store.set(orbs, 2);
		expect(h.store.values.get(valueKey('m-1', duty.id, DAY))).toBe(1);
		expect(h.store.values.get(valueKey('m-1', odyle.id, 'w:2024-03-20'))).toBe(5);
		expect(h.store.values.get(valueKey('m-1', orbs.id, 'once'))).toBe(2);
	});
});

describe('acknowledgements', () => {
	it('keeps the newest local value until every set in flight is answered', () => {
		h = createHarness();
		const s = h.ready(1);
		h.store.set(shugo, 1);
		vi.advanceTimersByTime(80);
		h.store.set(shugo, 2);
		vi.advanceTimersByTime(80);
		expect(setsSent().map((m) => [m.value, m.seq])).toEqual([
			[1, 1],
			[2, 2],
		]);
		expect(h.store.pending.get(shugo.id)).toEqual({ value: 2, dirty: false, inflight: 2 });

		s.receive({ type: 'progress', member: 1, task: shugo.id, period: DAY, value: 1, ack: 1 });
		expect(h.store.pending.get(shugo.id)?.inflight).toBe(1);
		expect(h.store.value(1, shugo)).toBe(2);

		s.receive({ type: 'progress', member: 1, task: shugo.id, period: DAY, value: 2, ack: 2 });
		expect(h.store.pending.has(shugo.id)).toBe(false);
		expect(h.store.value(1, shugo)).toBe(2);
	});

	it('stores the server value once the edit is acknowledged, even a different one', () => {
		h = createHarness();
		const s = h.ready(1);
		h.store.set(shugo, 2);
		vi.advanceTimersByTime(80);
		s.receive({ type: 'progress', member: 1, task: shugo.id, period: DAY, value: 1, ack: null });
		expect(h.store.value(1, shugo)).toBe(1);
	});

	it('ignores an own echo without ack while an edit is pending, stores it otherwise', () => {
		h = createHarness();
		const s = h.ready(1);
		h.store.set(shugo, 2);
		vi.advanceTimersByTime(80);
		s.receive({ type: 'progress', member: 1, task: shugo.id, period: DAY, value: 0 });
		expect(h.store.value(1, shugo)).toBe(2);
		s.receive({ type: 'progress', member: 1, task: duty.id, period: DAY, value: 1 });
		expect(h.store.value(1, duty)).toBe(1);
	});

	it('applies an ack for a task without a pending edit like any progress', () => {
		h = createHarness();
		const s = h.ready(1);
		s.receive({ type: 'progress', member: 1, task: duty.id, period: DAY, value: 1, ack: 5 });
		expect(h.store.value(1, duty)).toBe(1);
	});

	it('ignores tasks outside the catalogue and never shows values filed under other periods', () => {
		h = createHarness();
		const s = h.ready(1);
		s.receive({ type: 'progress', member: 2, task: 'daily.unknown', period: DAY, value: 1 });
		expect(h.store.values.size).toBe(0);
		s.receive({ type: 'progress', member: 2, task: duty.id, period: 'once', value: 1 });
		expect(h.store.values.get(valueKey(2, duty.id, 'once'))).toBe(1);
		expect(h.store.value(2, duty)).toBe(0);
	});
});

describe('connection loss with edits', () => {
	it('resends in-flight and later edits after the next hello, over the snapshot', () => {
		h = createHarness();
		const s = h.ready(1);
		h.store.set(shugo, 1);
		vi.advanceTimersByTime(80);
		s.drop();
		expect(h.store.status).toBe('reconnecting');
		expect(h.store.pending.get(shugo.id)).toEqual({ value: 1, dirty: true, inflight: 0 });

		h.store.set(shugo, 2); // still editable while reconnecting
		h.store.set(duty, 1);
		vi.advanceTimersByTime(80);
		expect(h.store.value(1, shugo)).toBe(2);

		vi.advanceTimersByTime(1000);
		const s2 = h.ready(1, {
			progress: [
				{ member: 1, task: shugo.id, period: DAY, value: 0 },
				{ member: 1, task: nightmare.id, period: DAY, value: 2 },
			],
		});
		expect(h.store.value(1, shugo)).toBe(2);
		expect(h.store.value(1, duty)).toBe(1);
		expect(h.store.value(1, nightmare)).toBe(2);
		expect(s2.messages().slice(1)).toEqual([
			{ type: 'set', task: shugo.id, value: 2, seq: 2 },
			{ type: 'set', task: duty.id, value: 1, seq: 3 },
		]);
	});

	it('takes a link that leaves an edit unanswered for 10 s as lost, and resends the edit', () => {
		h = createHarness();
		const s = h.ready(1);
		h.store.set(shugo, 1);
		vi.advanceTimersByTime(80 + 9_999);
		expect(h.store.status).toBe('ready');
		vi.advanceTimersByTime(1);
		expect(h.store.status).toBe('reconnecting');
		expect(s.closedByClient).toBe(true);

		vi.advanceTimersByTime(1000);
		const s2 = h.ready(1);
		expect(s2).not.toBe(s);
		expect(s2.messages().slice(1)).toEqual([{ type: 'set', task: shugo.id, value: 1, seq: 2 }]);
	});

	it('keeps a link whose answers come, restarting the wait for what is still in flight', () => {
		h = createHarness();
		const s = h.ready(1);
		h.store.set(shugo, 1);
		vi.advanceTimersByTime(80);
		s.receive({ type: 'progress', member: 1, task: shugo.id, period: DAY, value: 1, ack: 1 });
		vi.advanceTimersByTime(30_000);
		expect(h.store.status).toBe('ready');

		h.store.set(duty, 1);
		vi.advanceTimersByTime(80);
		h.store.set(nightmare, 2);
		vi.advanceTimersByTime(8_000);
		s.receive({ type: 'progress', member: 1, task: duty.id, period: DAY, value: 1, ack: 2 });
		vi.advanceTimersByTime(9_999);
		expect(h.store.status).toBe('ready');
		vi.advanceTimersByTime(1);
		expect(h.store.status).toBe('reconnecting');
	});

	it('files resent edits under the periods of the new server clock', () => {
		h = createHarness();
		const s = h.ready(1);
		h.store.set(duty, 1);
		s.drop();
		vi.advanceTimersByTime(1000);
		// The next day, after the 05:00 reset.
		h.ready(1, { serverTime: Date.UTC(2024, 2, 27, 8, 0, 0) });
		expect(h.store.dailyKey).toBe('d:2024-03-27');
		expect(h.store.values.get(valueKey(1, duty.id, 'd:2024-03-27'))).toBe(1);
		expect(h.store.values.has(valueKey(1, duty.id, DAY))).toBe(false);
	});

	it('drops all pending edits when the hello names another member', () => {
		h = createHarness();
		const s = h.ready(1);
		h.store.set(duty, 1);
		s.drop();
		vi.advanceTimersByTime(1000);
		const s2 = h.ready(2);
		expect(h.store.pending.size).toBe(0);
		expect(s2.messages().filter((m) => m.type === 'set')).toEqual([]);
		expect(h.store.value(1, duty)).toBe(0);
	});
});

describe('back-off', () => {
	/** Loses the connection with each code in turn and returns the nominal delays (jitter 1). */
	function delays(codes: (number | 'hello' | 'visible')[]): number[] {
		h = createHarness({ random: () => 0.5 });
		const out: number[] = [];
		// The retry timer is left waiting after each loss, so that 'visible' finds it armed.
		const reconnect = () => {
			if (h.store.ws === null) vi.advanceTimersByTime(out.at(-1)!);
		};
		for (const c of codes) {
			if (c === 'visible') {
				h.becomeVisible();
				continue;
			}
			reconnect();
			if (c === 'hello') {
				h.ready(1);
				continue;
			}
			const before = h.timeouts.length;
			h.net.last.drop(c);
			out.push(h.timeouts[before]!);
		}
		return out;
	}

	it.each([
		[
			'ordinary losses',
			[1006, 1006, 1006, 1006, 1006, 1006, 1006],
			[1000, 2000, 4000, 8000, 16000, 30000, 30000],
		],
		['close code 4008', [4008, 4008, 4008, 4008, 4008], [3000, 6000, 12000, 24000, 30000]],
		['two losses then a 4008', [1006, 1000, 4008], [1000, 2000, 12000]],
		['a 4008 then ordinary', [4008, 1006], [3000, 2000]],
		['restart after hello', [1006, 1006, 'hello', 1006], [1000, 2000, 1000]],
		['restart after hello (4008)', [1006, 1006, 'hello', 4008], [1000, 2000, 3000]],
		['restart after visibility', [1006, 1006, 1006, 'visible', 1006], [1000, 2000, 4000, 1000]],
	] as const)('%s', (_name, codes, expected) => {
		expect(delays([...codes])).toEqual(expected);
	});

	it.each([
		[0, 750],
		[0.5, 1000],
		[0.999999, 1249.9995],
	])('applies jitter %s after the cap', (r, first) => {
		h = createHarness({ random: () => r });
		h.net.last.drop();
		expect(h.timeouts.at(-1)).toBeCloseTo(first, 6);
		for (let i = 0; i < 8; i++) {
			vi.advanceTimersByTime(h.timeouts.at(-1)!); // to the next attempt, before it times out
			h.net.last.drop();
		}
		expect(h.timeouts.at(-1)).toBeCloseTo(30_000 * (0.75 + r / 2), 6);
	});

	it('keeps the delay capped after thousands of losses', () => {
		h = createHarness();
		for (let i = 0; i < 1200; i++) {
			if (i > 0) vi.advanceTimersByTime(h.timeouts.at(-1)!); // to the next attempt
			h.net.last.drop();
		}
		expect(h.store.retry).toBe(1200);
		expect(h.timeouts.at(-1)).toBe(30_000);
	});

	it('does not retry after sign-out, and keeps retrying otherwise', () => {
		h = createHarness();
		h.net.last.drop();
		h.store.logout();
		vi.advanceTimersByTime(60_000);
		expect(h.net.sockets).toHaveLength(1);
	});

	it('gives up a socket that has not opened within the edit deadline, and tries again', () => {
		h = createHarness();
		const first = h.net.last;
		vi.advanceTimersByTime(ACK_TIMEOUT - 1);
		expect(first.closedByClient).toBe(false);
		vi.advanceTimersByTime(1);
		expect(first.closedByClient).toBe(true);
		expect(h.store.status).toBe('connecting');
		first.open(); // a late answer from the abandoned socket changes nothing
		expect(first.sent).toEqual([]);

		vi.advanceTimersByTime(BACKOFF_BASE);
		const s = h.ready(1);
		expect(s).not.toBe(first);
		vi.advanceTimersByTime(ACK_TIMEOUT * 3);
		expect(s.closedByClient).toBe(false); // opened in time: no deadline left

		// After a loss the same: "reconnecting" until a socket opens, with the back-off growing.
		s.drop();
		vi.advanceTimersByTime(BACKOFF_BASE);
		const stuck = h.net.last;
		const before = h.timeouts.length;
		vi.advanceTimersByTime(ACK_TIMEOUT);
		expect(stuck.closedByClient).toBe(true);
		expect(h.store.status).toBe('reconnecting');
		expect(h.timeouts.slice(before)).toEqual([BACKOFF_BASE * 2]);
	});

	it('treats a socket that cannot even be created as a loss', () => {
		const net = new FakeNetwork();
		let fail = true;
		// Throws once, like an address the browser refuses outright.
		class Flaky extends net.Socket {
			constructor(url: string) {
				if (fail) {
					fail = false;
					throw new SyntaxError('bad url');
				}
				super(url);
			}
		}
		const store = new LegionStore({
			WebSocket: Flaky,
			storage: new MemoryStorage(),
			random: () => 0.5,
			watchToken: () => {},
			watchVisibility: () => {},
		});
		store.loginWithTicket('t');
		expect(store.status).toBe('connecting');
		expect(net.sockets).toHaveLength(0);
		vi.advanceTimersByTime(1000);
		net.last.open();
		expect(net.last.messages()).toEqual([{ type: 'auth', ticket: 't' }]);
	});
});

describe('4001 closes', () => {
	it.each([
		['departed', DEPARTED_TEXT],
		['logout', null],
		['expired', EXPIRED_TEXT],
		['', EXPIRED_TEXT],
	])('reason "%s" ends the session with text %s', (reason, text) => {
		h = createHarness();
		const s = h.ready(1, { members: [member(1), member(2)], online: [2] });
		h.store.set(duty, 1);
		s.drop(4001, reason);
		expect(h.store.status).toBe('login');
		expect(h.store.error).toBe(text);
		expect(h.storage.token).toBeNull();
		expect(h.store.me).toBeNull();
		expect(h.store.members.size + h.store.online.size + h.store.values.size).toBe(0);
		expect(h.store.pending.size).toBe(0);
		vi.advanceTimersByTime(60_000);
		expect(h.net.sockets).toHaveLength(1); // no retry
	});

	it('brings another window to sign-in through the token removal, without a text', () => {
		h = createHarness();
		h.ready(1);
		h.otherWindow(null);
		expect(h.store.status).toBe('login');
		expect(h.store.error).toBeNull();
		expect(h.net.last.closedByClient).toBe(true);
	});

	it('a refused ticket shows the session-expired text', () => {
		h = createHarness({ token: null });
		h.store.loginWithTicket('bad');
		h.net.last.open();
		h.net.last.drop(4001, 'invalid ticket');
		expect(h.store.error).toBe(EXPIRED_TEXT);
		expect(h.store.status).toBe('login');
	});
});

describe('server error messages', () => {
	it('shows each text 5 s; an older timer never clears a newer text', () => {
		h = createHarness();
		const s = h.ready(1);
		s.receive({ type: 'error', message: 'X' });
		expect(h.store.error).toBe('X');
		vi.advanceTimersByTime(3000);
		s.receive({ type: 'error', message: 'Y' });
		expect(h.store.error).toBe('Y');
		vi.advanceTimersByTime(2000); // X's timer fires
		expect(h.store.error).toBe('Y');
		vi.advanceTimersByTime(3000);
		expect(h.store.error).toBeNull();
	});

	it('clears the same text repeated within 5 s five seconds after its first arrival', () => {
		h = createHarness();
		const s = h.ready(1);
		s.receive({ type: 'error', message: 'X' });
		vi.advanceTimersByTime(3000);
		s.receive({ type: 'error', message: 'X' });
		vi.advanceTimersByTime(2000);
		expect(h.store.error).toBeNull();
	});

	it('keeps a 4001 text until the next hello or sign-in', () => {
		h = createHarness();
		h.ready(1).drop(4001, 'departed');
		vi.advanceTimersByTime(60_000);
		expect(h.store.error).toBe(DEPARTED_TEXT);
		h.store.loginWithTicket('t');
		expect(h.store.error).toBeNull();
	});
});

describe('hello', () => {
	it('marks the own member online even when the list lacks it', () => {
		h = createHarness();
		h.ready(1, { online: [2, 3] });
		expect([...h.store.online]).toEqual([2, 3, 1]);
	});

	it('keeps roster order, and a replaced record keeps its place', () => {
		h = createHarness();
		const s = h.ready(1, { members: [member(1), member(2), member(3)] });
		s.receive({ type: 'member', member: member(2, 'Renommé') });
		s.receive({ type: 'member', member: member(4) });
		expect([...h.store.members.keys()]).toEqual([1, 2, 3, 4]);
		expect(h.store.members.get(2)?.name).toBe('Renommé');
		s.receive({ type: 'presence', id: 4, online: true });
		s.receive({ type: 'member-removed', id: 4 });
		expect(h.store.members.has(4)).toBe(false);
		expect(h.store.online.has(4)).toBe(false);
		s.receive({ type: 'presence', id: 1, online: false });
		expect(h.store.online.has(1)).toBe(false);
	});

	it('gives meMember, or null when me is not in the roster', () => {
		h = createHarness();
		const s = h.ready('a', { members: [member('a', 'Aëlys', { officer: true, avatar: 'x' })] });
		expect(h.store.meMember).toMatchObject({ name: 'Aëlys', officer: true, avatar: 'x' });
		s.receive({ type: 'member-removed', id: 'a' });
		expect(h.store.meMember).toBeNull();
	});

	it('tells number and string ids apart', () => {
		h = createHarness();
		h.ready(42, { members: [member(42), member('42')] });
		expect(h.store.members.size).toBe(2);
		expect(h.store.meMember?.id).toBe(42);
	});

	it('uses the sent reset schedule, and the default when a later hello has none', () => {
		h = createHarness();
		// Schedule of a zone 9 hours ahead: 10:00 UTC is 19:00 in Tokyo, after its 18:00 reset.
		const tokyo = { timeZone: 'Asia/Tokyo', dailyHour: 18, weeklyDay: 1, weeklyHour: 18 };
		const s = h.ready(1, { resets: tokyo });
		expect(h.store.resets).toEqual(tokyo);
		expect(h.store.dailyKey).toBe('d:2024-03-26');
		expect(h.store.weeklyKey).toBe('w:2024-03-25');
		expect(h.store.nextDaily).toBe(Date.UTC(2024, 2, 27, 9, 0, 0));
		s.receive(hello(1));
		expect(h.store.resets).toBeUndefined();
		expect(h.store.weeklyKey).toBe('w:2024-03-20');
		expect(h.store.nextWeekly).toBe(Date.UTC(2024, 2, 27, 4, 0, 0));
	});

	it.each([
		['an unknown zone', { timeZone: 'Mars/Olympus', dailyHour: 5, weeklyDay: 3, weeklyHour: 5 }],
		[
			'an hour out of range',
			{ timeZone: 'Europe/Paris', dailyHour: 24, weeklyDay: 3, weeklyHour: 5 },
		],
		['a wrong type', 'Europe/Paris'],
		['a missing field', { timeZone: 'UTC', dailyHour: 5, weeklyDay: 3 }],
	])('falls back to the default schedule for %s', (_name, resets) => {
		h = createHarness();
		h.ready(1, { resets: resets as never });
		expect(h.store.status).toBe('ready');
		expect(h.store.resets).toEqual(DEFAULT_RESETS);
		vi.advanceTimersByTime(2000);
		expect(h.store.dailyKey).toBe(DAY);
	});

	it('runs the clock, period keys and countdowns on the server clock', () => {
		// 03:59:45 UTC = 04:59:45 in Paris; the server is 10 s ahead.
		vi.setSystemTime(Date.UTC(2024, 2, 26, 3, 59, 45));
		h = createHarness();
		h.ready(1, { serverTime: Date.now() + 10_000 });
		expect(h.store.offset).toBe(10_000);
		expect(h.store.dailyKey).toBe('d:2024-03-25');
		expect(h.store.nextDaily - h.store.now).toBe(5_000);
		vi.advanceTimersByTime(5_000);
		expect(h.store.now).toBe(Date.now() + 10_000);
		expect(h.store.dailyKey).toBe('d:2024-03-26'); // the local clock still reads 04:59:50
		expect(h.store.nextDaily).toBe(Date.UTC(2024, 2, 27, 4, 0, 0));
	});
});

describe('done', () => {
	it('counts the tasks of a section that reached their target', () => {
		h = createHarness();
		h.ready(1, {
			progress: [
				{ member: 2, task: duty.id, period: DAY, value: 1 },
				{ member: 2, task: shugo.id, period: DAY, value: 1 },
				{ member: 2, task: nightmare.id, period: DAY, value: 3 },
				{ member: 2, task: odyle.id, period: 'w:2024-03-13', value: 20 },
			],
		});
		const total = (freq: Freq) => h.store.tasksOf(freq).length;
		expect(h.store.done(2, 'daily')).toEqual({ done: 2, total: total('daily') });
		expect(h.store.done(2, 'weekly')).toEqual({ done: 0, total: total('weekly') });
		expect(h.store.done(2, 'once')).toEqual({ done: 0, total: total('once') });
	});
});

describe('session token', () => {
	it.each([
		['a token', { type: 'session', token: 'new' }, 'new'],
		['an empty token', { type: 'session', token: '' }, null],
		['no token', { type: 'session' }, null],
	])('stores %s (or removes it) and keeps the connection', (_n, msg, stored) => {
		h = createHarness();
		const s = h.ready(1);
		s.receive(msg);
		expect(h.storage.token).toBe(stored);
		expect(h.store.status).toBe('ready');
		expect(s.closedByClient).toBe(false);
	});

	it('ignores storage failures when writing', () => {
		h = createHarness();
		const s = h.ready(1);
		h.storage.failing = true;
		s.receive({ type: 'session', token: 'x' });
		h.store.logout();
		expect(h.store.status).toBe('login');
	});

	it('starts over with a token another window stored, keeping the old state on screen', () => {
		h = createHarness();
		h.ready(1, { members: [member(1), member(2)] });
		h.store.set(duty, 1);
		h.otherWindow('fresh');
		expect(h.store.me).toBeNull();
		expect(h.store.status).toBe('connecting');
		expect(h.store.pending.size).toBe(0);
		expect(h.store.members.size).toBe(2);
		expect(h.net.sockets).toHaveLength(2);
		expect(h.net.sockets[0]!.closedByClient).toBe(true);
		h.net.last.open();
		expect(h.net.last.messages()).toEqual([{ type: 'auth', token: 'fresh' }]);
	});

	it('ignores the token removal in a window already at sign-in', () => {
		h = createHarness({ token: null });
		h.otherWindow(null);
		expect(h.store.status).toBe('login');
		const legionSent = () =>
			h.net.sockets.flatMap((x) => x.messages()).filter((m) => `${m.type}`.startsWith('legion-'));
		expect(legionSent()).toEqual([]);
	});

	it('a sign-in in another window brings a window at sign-in in', () => {
		h = createHarness({ token: null });
		h.otherWindow('fresh');
		expect(h.store.status).toBe('connecting');
		h.ready(1);
		expect(h.store.status).toBe('ready');
	});
});

describe('visibility', () => {
	it('connects at once while a reconnection waits, and restarts the back-off', () => {
		h = createHarness();
		h.net.last.drop();
		vi.advanceTimersByTime(1000);
		h.net.last.drop();
		expect(h.store.retry).toBe(2);
		vi.advanceTimersByTime(500);
		h.becomeVisible();
		expect(h.net.sockets).toHaveLength(3);
		expect(h.store.retry).toBe(0);
		vi.advanceTimersByTime(10_000); // the old timer was cancelled
		expect(h.net.sockets).toHaveLength(3);
	});

	it('only ticks the clock while a connection exists, or at sign-in', () => {
		h = createHarness();
		h.ready(1);
		vi.setSystemTime(Date.now() + 400);
		h.becomeVisible();
		expect(h.store.now).toBe(Date.now());
		expect(h.net.sockets).toHaveLength(1);
		h.store.logout();
		h.becomeVisible();
		expect(h.net.sockets).toHaveLength(1);
	});
});

describe('sign-in and sign-out', () => {
	it('logout while ready sends "logout" and then closes', () => {
		h = createHarness();
		const s = h.ready(1);
		h.store.logout();
		expect(s.messages().at(-1)).toEqual({ type: 'logout' });
		expect(s.closedByClient).toBe(true);
		expect(h.store.status).toBe('login');
		expect(h.storage.token).toBeNull();
	});

	it('logout while disconnected sends nothing and still ends the session', () => {
		h = createHarness();
		const s = h.ready(1);
		s.drop();
		h.store.logout();
		expect(s.messages().map((m) => m.type)).toEqual(['auth']);
		expect(h.store.status).toBe('login');
		expect(h.storage.token).toBeNull();
		expect(h.store.me).toBeNull();
	});

	it('presents a waiting ticket on the first connection that opens, not before', () => {
		h = createHarness({ token: null });
		h.store.loginWithTicket('T1');
		expect(h.store.status).toBe('connecting');
		h.net.last.drop(); // unreachable
		expect(h.store.pendingTicket).toBe('T1');
		vi.advanceTimersByTime(1000);
		h.net.last.open();
		expect(h.net.last.messages()).toEqual([{ type: 'auth', ticket: 'T1' }]);
		expect(h.store.pendingTicket).toBeNull();
		h.net.last.receive({ type: 'session', token: 'S' });
		h.net.last.receive(hello(1));
		expect(h.storage.token).toBe('S');
		expect(h.store.status).toBe('ready');
	});

	it('prefers the ticket over a stored token, and the last ticket wins', () => {
		h = createHarness({ token: 'old' });
		h.store.loginWithTicket('A');
		h.store.loginWithTicket('B');
		h.net.last.open();
		expect(h.net.last.messages()).toEqual([{ type: 'auth', ticket: 'B' }]);
	});

	it('continues seq numbers across sign-out and a new sign-in', () => {
		h = createHarness();
		h.ready(1);
		h.store.set(duty, 1);
		vi.advanceTimersByTime(80);
		h.store.logout();
		h.store.loginWithTicket('T');
		h.ready(1);
		h.store.set(duty, 1);
		vi.advanceTimersByTime(80);
		expect(setsSent()).toEqual([{ type: 'set', task: duty.id, value: 1, seq: 2 }]);
		expect(h.store.seq).toBe(2);
	});

	it('works when its operations are passed around as plain callbacks', () => {
		h = createHarness({ token: null });
		const { loginWithTicket, set, value, done, logout } = h.store;
		loginWithTicket('T');
		h.ready(1);
		set(duty, 1);
		expect(value(1, duty)).toBe(1);
		expect(done(1, 'daily').done).toBe(1);
		logout();
		expect(h.store.status).toBe('login');
	});

	it('drops pending edits on a new sign-in', () => {
		h = createHarness();
		const s = h.ready(1);
		h.store.set(duty, 1);
		s.drop();
		h.store.loginWithTicket('T');
		expect(h.store.pending.size).toBe(0);
	});
});

describe('last seen and the reminder choice', () => {
	it('takes last-seen times from the roster and "seen", and drops them with the member', () => {
		h = createHarness();
		const s = h.ready(1, {
			members: [member(1), member(2, 'B', { lastOnline: T0 - 5000 }), member(3)],
		});
		expect(h.store.seen.get(2)).toEqual({ lastOnline: T0 - 5000 });
		expect(h.store.seen.has(3)).toBe(false);
		s.receive({ type: 'seen', id: 3, lastOnline: T0 - 10, lastEdit: T0 - 20 });
		s.receive({ type: 'seen', id: 2, lastOnline: 'hier' }); // wrong type: no time
		expect(h.store.seen.get(3)).toEqual({ lastOnline: T0 - 10, lastEdit: T0 - 20 });
		expect(h.store.seen.get(2)).toEqual({ lastOnline: T0 - 5000 });
		s.receive({ type: 'member', member: member(3, 'C', { lastEdit: T0 }) });
		expect(h.store.seen.get(3)).toEqual({ lastEdit: T0 });
		s.receive({ type: 'member-removed', id: 3 });
		expect(h.store.seen.has(3)).toBe(false);
	});

	it('sends the choice once connected, shows it at once and follows the other windows', () => {
		h = createHarness();
		const s = h.ready(1, { reminders: true });
		expect(h.store.reminders).toBe(true);
		h.store.setReminders(false);
		expect(h.store.reminders).toBe(false);
		expect(sent().filter((m) => m.type === 'reminders')).toEqual([
			{ type: 'reminders', enabled: false },
		]);
		s.receive({ type: 'reminders', enabled: true }); // another window turned them back on
		expect(h.store.reminders).toBe(true);
	});

	it('has no choice to offer with a server that does not tell it', () => {
		h = createHarness();
		h.ready(1);
		expect(h.store.reminders).toBeNull();
		h.store.setReminders(false);
		expect(sent().some((m) => m.type === 'reminders')).toBe(false);
		expect(h.store.reminders).toBeNull();
	});
});

describe('kept done counts', () => {
	it('agree with a walk over the values through snapshots, edits, stray entries and a new day', () => {
		// Seeded, so a failure replays.
		let seed = 7;
		const rand = (n: number) => {
			seed = (seed * 1103515245 + 12345) % 2 ** 31;
			return seed % n;
		};
		const tasks = [duty, shugo, nightmare, odyle, orbs];
		const ids = [...tasks.map((t) => t.id), 'daily.unknown'];
		const periodsNow = () => [
			h.store.periods.daily,
			h.store.periods.weekly,
			'once',
			'd:2001-01-01',
		];
		const entry = () => ({
			member: 1 + rand(3),
			task: ids[rand(ids.length)]!,
			period: periodsNow()[rand(4)]!,
			value: rand(4) === 0 ? 20 : rand(3),
		});
		const agree = (step: string) => {
			for (const m of [1, 2, 3])
				for (const f of ['daily', 'weekly', 'once'] as const)
					expect(h.store.tally(m, f), `${step}: member ${m} ${f}`).toEqual(h.store.done(m, f));
		};

		h = createHarness();
		// Repeated keys in one snapshot: the last one stands, and must count once.
		const progress = Array.from({ length: 60 }, entry);
		progress.push({ member: 2, task: duty.id, period: DAY, value: 1 });
		progress.push({ member: 2, task: duty.id, period: DAY, value: 1 });
		progress.push({ member: 2, task: duty.id, period: DAY, value: 0 });
		const s = h.ready(1, { members: [member(1), member(2), member(3)], progress });
		agree('hello');
		expect(h.store.tally(2, 'daily').total).toBe(h.store.done(2, 'daily').total);
		for (let i = 0; i < 300; i++) {
			const r = rand(10);
			if (r < 6) s.receive({ type: 'progress', ...entry() });
			else if (r < 9) h.store.set(tasks[rand(tasks.length)]!, rand(4) === 0 ? 99 : rand(3));
			else vi.advanceTimersByTime(100); // the edits go out; their acks never come
			agree(`step ${i}`);
		}
		vi.setSystemTime(T0 + 24 * 3600_000);
		h.store.tick();
		agree('next day');
		s.receive({
			type: 'progress',
			member: 3,
			task: duty.id,
			period: h.store.periods.daily,
			value: 1,
		});
		expect(h.store.tally(3, 'daily').done).toBe(1);
		h.ready(1, { members: [member(1), member(2)], progress: Array.from({ length: 40 }, entry) });
		agree('second hello');
		h.store.logout();
		expect(h.store.tally(3, 'daily').done).toBe(0);
	});
});

describe("the legion's own tasks", () => {
	const raid = { id: 'legion-1', freq: 'weekly', label: 'Raid', target: 3 } as const;
	const dons = {
		id: 'legion-2',
		freq: 'daily',
		label: 'Dons',
		detail: 'Coffre',
		target: 1,
	} as const;
	const WEEK = 'w:2024-03-20';
	const agree = (who: number) => {
		for (const f of ['daily', 'weekly', 'once'] as const)
			expect(h.store.tally(who, f), `${who} ${f}`).toEqual(h.store.done(who, f));
	};

	it('come with the snapshot after their section, take edits and move the counts as they change', () => {
		h = createHarness();
		const builtIn = h.store.done(1, 'weekly').total;
		const s = h.ready(1, {
			members: [member(1), member(2)],
			legionTasks: [raid],
			progress: [
				{ member: 2, task: raid.id, period: WEEK, value: 3 },
				{ member: 2, task: 'legion-9', period: WEEK, value: 5 }, // retired: never counted
			],
		});
		const weekly = h.store.tasksOf('weekly');
		expect(weekly.at(-1)).toMatchObject({
			id: 'legion-1',
			label: 'Raid',
			short: 'Raid',
			legion: true,
		});
		expect(weekly.filter((t) => !t.legion)).toHaveLength(builtIn);
		expect(h.store.done(2, 'weekly')).toEqual({ done: 1, total: builtIn + 1 });
		agree(2);

		// An own edit goes out like any other, limited to the task's target.
		h.store.set(h.store.taskById(raid.id)!, 9);
		vi.advanceTimersByTime(FLUSH_DELAY);
		expect(setsSent().at(-1)).toMatchObject({ task: raid.id, value: 3 });

		// A lower target, a new task and a retirement: one message each, every count follows.
		s.receive({ type: 'legion-tasks', tasks: [{ ...raid, target: 5 }, dons] });
		expect(h.store.done(2, 'weekly').done).toBe(0);
		expect(h.store.tasksOf('daily').at(-1)?.detail).toBe('Coffre');
		agree(2);
		agree(1);
		s.receive({ type: 'legion-tasks', tasks: [dons] });
		expect(h.store.taskById(raid.id)).toBeUndefined();
		expect(h.store.done(2, 'weekly')).toEqual({ done: 0, total: builtIn });
		// Progress for a task the page does not know is dropped.
		s.receive({ type: 'progress', member: 2, task: raid.id, period: WEEK, value: 5 });
		agree(2);

		// A sign-out forgets them.
		h.store.logout();
		expect(h.store.tasks.some((t) => t.legion)).toBe(false);
	});

	it("send an officer's changes only while connected", () => {
		h = createHarness();
		h.store.addLegionTask({ freq: 'daily', label: 'Dons', target: 1 });
		const legionSent = () =>
			h.net.sockets.flatMap((x) => x.messages()).filter((m) => `${m.type}`.startsWith('legion-'));
		expect(legionSent()).toEqual([]);
		h.ready(1, { members: [member(1, 'Un', { officer: true })] });
		h.store.addLegionTask({ freq: 'daily', label: 'Dons', target: 1 });
		h.store.editLegionTask({ ...raid, detail: '' });
		h.store.retireLegionTask(raid.id);
		expect(legionSent()).toEqual([
			{ type: 'legion-task-add', freq: 'daily', label: 'Dons', target: 1 },
			{ type: 'legion-task-edit', id: 'legion-1', label: 'Raid', target: 3 },
			{ type: 'legion-task-retire', id: 'legion-1' },
		]);
	});
});

describe('stored snapshot', () => {
	const firstHello = {
		members: [member(1, 'Un'), member(2, 'Deux', { lastOnline: T0 - 60_000 })],
		progress: [
			{ member: 1, task: duty.id, period: DAY, value: 1 },
			{ member: 2, task: shugo.id, period: DAY, value: 2 },
		],
		online: [2],
		reminders: true,
	};

	/** A main window's run that received `firstHello`, then closed: its storage. */
	function earlierRun(token = 'tok'): MemoryStorage {
		const storage = new MemoryStorage();
		h = createHarness({ token, storage, keepSnapshot: true });
		h.ready(1, firstHello);
		return storage;
	}

	const shown = () => ({
		me: h.store.me,
		names: [...h.store.members.values()].map((m) => m.name),
		duty: h.store.value(1, duty),
		shugo: h.store.value(2, shugo),
		online: [...h.store.online],
	});

	it('shows the last roster and values at once, marked stale, until the hello replaces them', () => {
		const storage = earlierRun();
		h = createHarness({ storage, keepSnapshot: true });
		expect(h.store.status).toBe('connecting');
		expect(h.store.stale).toBe(true);
		// Who was online then says nothing about now.
		expect(shown()).toEqual({ me: 1, names: ['Un', 'Deux'], duty: 1, shugo: 2, online: [1] });
		expect(h.store.seen.get(2)).toEqual({ lastOnline: T0 - 60_000 });
		expect(h.store.reminders).toBe(true);
		// Read only: an edit waits for the server.
		h.store.set(duty, 0);
		expect(h.store.value(1, duty)).toBe(1);

		// The live answer replaces every part of it, including what it no longer has.
		h.ready(1, {
			members: [member(1, 'Un'), member(3, 'Trois')],
			progress: [{ member: 3, task: duty.id, period: DAY, value: 1 }],
			online: [3],
		});
		expect(h.store.stale).toBe(false);
		expect(h.store.status).toBe('ready');
		expect(shown()).toEqual({ me: 1, names: ['Un', 'Trois'], duty: 0, shugo: 0, online: [3, 1] });
		expect(h.store.value(3, duty)).toBe(1);
		expect(h.store.reminders).toBeNull();
	});

	it("never shows another session's, another server's, a damaged one, or in an overlay", () => {
		const cases: [string, (s: MemoryStorage) => Parameters<typeof createHarness>[0]][] = [
			['another token', (storage) => ({ storage, token: 'other', keepSnapshot: true })],
			['another server', (storage) => ({ storage, url: 'ws://x.test/ws', keepSnapshot: true })],
			['an overlay', (storage) => ({ storage })],
			[
				'unreadable text',
				(storage) => (
					storage.data.set(SNAPSHOT_KEY, '{"server":'),
					{ storage, keepSnapshot: true }
				),
			],
			[
				'a hello the reader refuses',
				(storage) => {
					const stored = JSON.parse(storage.data.get(SNAPSHOT_KEY)!);
					stored.hello.members = 'x';
					storage.data.set(SNAPSHOT_KEY, JSON.stringify(stored));
					return { storage, keepSnapshot: true };
				},
			],
			[
				"a member that is not the hello's",
				(storage) => {
					const stored = JSON.parse(storage.data.get(SNAPSHOT_KEY)!);
					stored.member = 2;
					storage.data.set(SNAPSHOT_KEY, JSON.stringify(stored));
					return { storage, keepSnapshot: true };
				},
			],
		];
		for (const [what, options] of cases) {
			const storage = earlierRun();
			h = createHarness(options(storage));
			expect({ what, me: h.store.me, stale: h.store.stale }).toEqual({
				what,
				me: null,
				stale: false,
			});
		}
	});

	it('keeps later changes some time after the first of them, and forgets it all at sign-out', () => {
		const storage = earlierRun();
		h = createHarness({ storage, keepSnapshot: true });
		const s = h.ready(1, firstHello);
		s.receive({ type: 'progress', member: 2, task: shugo.id, period: DAY, value: 1 });
		s.receive({ type: 'member', member: member(4, 'Quatre') });
		const stored = () => JSON.parse(storage.data.get(SNAPSHOT_KEY)!).hello;
		expect(stored().members).toHaveLength(2);
		vi.advanceTimersByTime(SNAPSHOT_DELAY);
		expect(stored().members.map((m: { name: string }) => m.name)).toEqual(['Un', 'Deux', 'Quatre']);
		expect(stored().progress).toContainEqual({ member: 2, task: shugo.id, period: DAY, value: 1 });

		h.store.logout();
		expect(storage.data.has(SNAPSHOT_KEY)).toBe(false);
	});

	it('is dropped by a window that learns its session ended, even one that keeps none', () => {
		const storage = earlierRun();
		h = createHarness({ storage });
		h.otherWindow(null);
		expect(storage.data.has(SNAPSHOT_KEY)).toBe(false);
	});
});
