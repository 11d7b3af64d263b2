import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { periodKey, tasksOf, type Freq } from '../model';
import { installFakeHost, uninstallFakeHost, type FakeHost } from '../testing/fakeHost';
import { createHarness, MemoryStorage, type Harness } from '../testing/fakeLegion';
import {
	NOTIFIED_KEY,
	reminderBody,
	reminderTitle,
	startDesktopIntegration,
	tooltipText,
} from './trayReminders';

// 2025-03-05 is a Wednesday: the daily and the weekly reset both fall at 05:00 Paris (04:00 UTC).
const RESET = Date.parse('2025-03-05T04:00:00Z');
const MIN = 60_000;
const HOUR = 60 * MIN;

let host: FakeHost;
let storage: MemoryStorage;
let stops: (() => void)[];

beforeEach(() => {
	vi.useFakeTimers();
	host = installFakeHost({ answers: { notification_is_permission_granted: true } });
	storage = new MemoryStorage();
	stops = [];
});
afterEach(() => {
	for (const stop of stops) stop();
	uninstallFakeHost();
	vi.useRealTimers();
});

/** Everything open except `open[freq]` tasks left in each section (all when not given). */
function progressFor(at: number, open: Partial<Record<Freq, number>>) {
	const entries = [];
	for (const freq of ['daily', 'weekly'] as const) {
		const tasks = tasksOf(freq);
		const doneCount = tasks.length - (open[freq] ?? tasks.length);
		for (const t of tasks.slice(0, doneCount)) {
			entries.push({ member: 1, task: t.id, period: periodKey(freq, at), value: t.target });
		}
	}
	return entries;
}

/** A signed-in store whose first integration check runs at `checkAt` (3 s after start). */
function signedIn(checkAt: number, open: Partial<Record<Freq, number>>): Harness {
	vi.setSystemTime(checkAt - 3000);
	const h = createHarness({ storage });
	h.ready(1, { serverTime: checkAt - 3000, progress: progressFor(checkAt, open) });
	return h;
}

/** Sends the pending edit and answers it as the server does, so the link stays ready. */
async function editAcknowledged(h: Harness, freq: Freq) {
	await vi.advanceTimersByTimeAsync(100);
	for (const m of h.net.last.messages()) {
		if (m.type !== 'set') continue;
		h.net.last.receive({
			type: 'progress',
			member: 1,
			task: m.task,
			period: h.store.periods[freq],
			value: m.value,
			ack: m.seq,
		});
	}
}

function start(h: Harness) {
	stops.push(startDesktopIntegration(h.store, { storage }));
}

const notified = () => host.callsOf('notification_notify');
const tooltips = () => host.callsOf('set_tray_tooltip').map((a) => a.text);

describe('texts', () => {
	it.each([
		[1, 0, 'Tavrell · 1 quotidienne, 0 hebdo à faire'],
		[2, 0, 'Tavrell · 2 quotidiennes, 0 hebdo à faire'],
		[3, 2, 'Tavrell · 3 quotidiennes, 2 hebdos à faire'],
		[0, 1, 'Tavrell · 0 quotidienne, 1 hebdo à faire'],
		[0, 0, 'Tavrell · Tout est fait pour cette semaine'],
	])('tooltip for %i daily and %i weekly open', (d, w, text) => {
		expect(tooltipText(d, w)).toBe(text);
	});

	it('notification title and body', () => {
		expect(reminderTitle('daily', 59 * MIN + 42_000)).toBe('Reset quotidien dans 00:59:42');
		expect(reminderTitle('weekly', 23 * HOUR + 59 * MIN + 30_000)).toBe(
			'Reset hebdomadaire dans 23:59:30',
		);
		expect(reminderBody(1, 'quotidienne')).toBe('Il te reste 1 tâche quotidienne.');
		expect(reminderBody(4, 'hebdo')).toBe('Il te reste 4 tâches hebdos.');
	});
});

describe('tray tooltip', () => {
	it('is sent at the first check after 3 s, then only when the text changes', async () => {
		const h = signedIn(RESET - 10 * HOUR, { daily: 2, weekly: 0 });
		start(h);
		await vi.advanceTimersByTimeAsync(2999);
		expect(tooltips()).toEqual([]);
		await vi.advanceTimersByTimeAsync(1);
		expect(tooltips()).toEqual(['Tavrell · 2 quotidiennes, 0 hebdo à faire']);

		await vi.advanceTimersByTimeAsync(60_000);
		expect(tooltips()).toHaveLength(1);

		h.store.set(tasksOf('daily').at(-1)!, 1);
		await editAcknowledged(h, 'daily');
		await vi.advanceTimersByTimeAsync(29_900);
		expect(tooltips().at(-1)).toBe('Tavrell · 1 quotidienne, 0 hebdo à faire');
	});

	it('counts no once-only task', async () => {
		start(signedIn(RESET - 10 * HOUR, { daily: 0, weekly: 0 }));
		await vi.advanceTimersByTimeAsync(3000);
		expect(tooltips()).toEqual(['Tavrell · Tout est fait pour cette semaine']);
	});

	it('is not sent again after a host failure', async () => {
		host.answers.set_tray_tooltip = new Error('pas de tray');
		start(signedIn(RESET - 10 * HOUR, { daily: 1, weekly: 1 }));
		await vi.advanceTimersByTimeAsync(3000 + 90_000);
		expect(tooltips()).toHaveLength(1);
	});

	it('neither changes nor notifies while signed out or reconnecting, however close the reset', async () => {
		vi.setSystemTime(RESET - 30 * MIN);
		const out = createHarness({ storage, token: null });
		expect(out.store.status).toBe('login');
		start(out);
		await vi.advanceTimersByTimeAsync(3000);

		const h = signedIn(RESET - 20 * MIN, { daily: 1, weekly: 1 });
		h.net.last.drop();
		expect(h.store.status).toBe('reconnecting');
		start(h);
		await vi.advanceTimersByTimeAsync(3000);
		expect(host.calls).toEqual([]);
		expect(storage.data.has(NOTIFIED_KEY)).toBe(false);
	});

	it('stop ends the repetition, but a first check still waiting runs once', async () => {
		const h = signedIn(RESET - 10 * HOUR, { daily: 1 });
		const stop = startDesktopIntegration(h.store, { storage });
		stop();
		await vi.advanceTimersByTimeAsync(3000);
		expect(tooltips()).toHaveLength(1);
		h.store.set(tasksOf('daily')[0], 0);
		await vi.advanceTimersByTimeAsync(120_000);
		expect(tooltips()).toHaveLength(1);
	});
});

describe('reset reminders', () => {
	it('fires once 59 min 40 s before the daily reset, and never again in that period', async () => {
		const key = 'd:2025-03-04@3600000';
		start(signedIn(RESET - 59 * MIN - 40_000, { daily: 1, weekly: 0 }));
		await vi.advanceTimersByTimeAsync(3000);
		expect(notified()).toEqual([
			{ title: 'Reset quotidien dans 00:59:40', body: 'Il te reste 1 tâche quotidienne.' },
		]);
		expect(JSON.parse(storage.data.get(NOTIFIED_KEY)!)).toEqual([key]);

		await vi.advanceTimersByTimeAsync(5 * 30_000);
		expect(notified()).toHaveLength(1);

		// A restart in the same period reads the used key back.
		const again = createHarness({ storage });
		again.ready(1, {
			serverTime: Date.now(),
			progress: progressFor(Date.now(), { daily: 1, weekly: 0 }),
		});
		start(again);
		await vi.advanceTimersByTimeAsync(3000);
		expect(notified()).toHaveLength(1);
	});

	it('fires on time while the main window is hidden in the tray, its clock stopped', async () => {
		const h = signedIn(RESET - 62 * MIN, { daily: 1, weekly: 0 });
		start(h);
		await vi.advanceTimersByTimeAsync(3000);
		h.becomeHidden();
		// Checks at 27, 57, 87 and 117 s: the hour before the reset begins at 120 s.
		await vi.advanceTimersByTimeAsync(4 * 30_000);
		expect(notified()).toEqual([]);
		await vi.advanceTimersByTimeAsync(30_000);
		expect(notified().map((n) => n.title)).toEqual(['Reset quotidien dans 00:59:33']);
	});

	it('waits for an open task: a task unticked 20 minutes before fires at the next check', async () => {
		const h = signedIn(RESET - 59 * MIN - 40_000, { daily: 0, weekly: 0 });
		start(h);
		await vi.advanceTimersByTimeAsync(3000);
		expect(notified()).toEqual([]);
		expect(storage.data.has(NOTIFIED_KEY)).toBe(false);

		await vi.advanceTimersByTimeAsync(RESET - 20 * MIN - Date.now());
		const unticked = tasksOf('daily')[0];
		h.store.set(unticked, unticked.target - 1);
		expect(notified()).toEqual([]);
		await editAcknowledged(h, 'daily');
		await vi.advanceTimersByTimeAsync(29_900);
		expect(notified()).toHaveLength(1);
		expect(notified()[0].body).toBe('Il te reste 1 tâche quotidienne.');
		expect(notified()[0].title).toMatch(/^Reset quotidien dans 00:19:\d\d$/);
	});

	it('fires both weekly reminders, 24-hour rule first, at a start 2 h before the weekly reset', async () => {
		start(signedIn(RESET - 2 * HOUR, { daily: 2, weekly: 4 }));
		await vi.advanceTimersByTimeAsync(3000);
		const body = 'Il te reste 4 tâches hebdos.';
		expect(notified()).toEqual([
			{ title: 'Reset hebdomadaire dans 02:00:00', body },
			{ title: 'Reset hebdomadaire dans 02:00:00', body },
		]);
		expect(JSON.parse(storage.data.get(NOTIFIED_KEY)!)).toEqual([
			'w:2025-02-26@86400000',
			'w:2025-02-26@10800000',
		]);
	});

	it('fires the 24-hour weekly reminder a day before and the 3-hour one later', async () => {
		const h = signedIn(RESET - 24 * HOUR - 10_000, { daily: 0, weekly: 1 });
		start(h);
		await vi.advanceTimersByTimeAsync(3000);
		expect(notified()).toEqual([]);
		// The repetition counts from the start, 3 s before the first check.
		await vi.advanceTimersByTimeAsync(27_000);
		expect(notified().map((n) => n.title)).toEqual(['Reset hebdomadaire dans 23:59:43']);
		// 21 hours later (the clock jumps; the timers only run the next check).
		vi.setSystemTime(Date.now() + 21 * HOUR);
		await vi.advanceTimersByTimeAsync(30_000);
		expect(notified()).toHaveLength(2);
		expect(notified()[1].body).toBe('Il te reste 1 tâche hebdo.');
	});

	it('drops the oldest of 20 stored keys when a 21st is added', async () => {
		const old = Array.from(
			{ length: 20 },
			(_, i) => `d:2025-01-${String(i + 1).padStart(2, '0')}@3600000`,
		);
		storage.data.set(NOTIFIED_KEY, JSON.stringify(old));
		start(signedIn(RESET - 30 * MIN, { daily: 1, weekly: 0 }));
		await vi.advanceTimersByTimeAsync(3000);
		expect(JSON.parse(storage.data.get(NOTIFIED_KEY)!)).toEqual([
			...old.slice(1),
			'd:2025-03-04@3600000',
		]);
	});

	it.each([
		['not JSON', '[oops'],
		['not an array', '{"d:2025-03-04@3600000":true}'],
	])('reads a stored value that is %s as no used key', async (_, value) => {
		storage.data.set(NOTIFIED_KEY, value);
		start(signedIn(RESET - 30 * MIN, { daily: 1, weekly: 0 }));
		await vi.advanceTimersByTimeAsync(3000);
		expect(notified()).toHaveLength(1);
	});

	it('asks for permission, shows nothing when refused, and does not retry in the period', async () => {
		host.answers.notification_is_permission_granted = false;
		host.answers.notification_request_permission = 'denied';
		start(signedIn(RESET - 30 * MIN, { daily: 1, weekly: 0 }));
		await vi.advanceTimersByTimeAsync(3000);
		expect(host.calls.map((c) => c.cmd)).toEqual([
			'set_tray_tooltip',
			'notification_is_permission_granted',
			'notification_request_permission',
		]);
		expect(storage.data.get(NOTIFIED_KEY)).toBe('["d:2025-03-04@3600000"]');
		await vi.advanceTimersByTimeAsync(60_000);
		expect(host.calls).toHaveLength(3);
	});

	it('sends once permission is granted on request', async () => {
		host.answers.notification_is_permission_granted = false;
		host.answers.notification_request_permission = 'granted';
		start(signedIn(RESET - 30 * MIN, { daily: 1, weekly: 0 }));
		await vi.advanceTimersByTimeAsync(3000);
		expect(notified()).toHaveLength(1);
	});

	it('when storage cannot be written, repeats the reminder at the next check', async () => {
		const h = signedIn(RESET - 30 * MIN, { daily: 1, weekly: 0 });
		storage.failing = true;
		start(h);
		await vi.advanceTimersByTimeAsync(3000);
		expect(notified()).toHaveLength(1);
		await vi.advanceTimersByTimeAsync(30_000);
		expect(notified()).toHaveLength(2);
	});
});
