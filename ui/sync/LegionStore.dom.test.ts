import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { taskById } from '../model';
import { createHarness, member } from '../testing/fakeLegion';
import { track } from '../testing/track.svelte';

const duty = taskById('daily.duty')!;
const shugo = taskById('daily.shugo')!;

// 04:59:57 in Paris on Tuesday 26 March 2024: the daily reset is 3 s away.
beforeEach(() => {
	vi.useFakeTimers();
	vi.setSystemTime(Date.UTC(2024, 2, 26, 3, 59, 57));
});
afterEach(() => vi.useRealTimers());

describe('what views redraw on', () => {
	it('redraws a countdown every second but a period-keyed view only when the period changes', () => {
		const h = createHarness();
		h.ready(1, { progress: [{ member: 1, task: duty.id, period: 'd:2024-03-26', value: 1 }] });
		const clock = track(() => h.store.nextDaily - h.store.now);
		const cell = track(() => h.store.value(1, duty));
		const periods = track(() => h.store.periods);
		for (let i = 0; i < 5; i++) {
			vi.advanceTimersByTime(1000);
			flushSync();
		}
		expect(clock.runs).toEqual([3000, 2000, 1000, 86_400_000, 86_399_000, 86_398_000]);
		expect(cell.runs).toEqual([0, 1]); // the new day's value appears at 05:00, once
		expect(periods.runs.map((p) => p.daily)).toEqual(['d:2024-03-25', 'd:2024-03-26']);
	});

	it('redraws values, counts, roster, presence and status as messages arrive', () => {
		const h = createHarness();
		const s = h.ready(1, { members: [member(1), member(2)] });
		const value = track(() => h.store.value(2, shugo));
		const count = track(() => h.store.done(2, 'daily').done);
		const names = track(() => [...h.store.members.values()].map((m) => m.name).join(','));
		const online = track(() => h.store.online.has(2));
		const me = track(() => h.store.meMember?.officer);
		const status = track(() => `${h.store.status}/${h.store.error}`);

		s.receive({ type: 'progress', member: 2, task: shugo.id, period: 'd:2024-03-25', value: 2 });
		s.receive({ type: 'member', member: member(2, 'Deux') });
		s.receive({ type: 'member', member: member(1, 'Moi', { officer: true }) });
		s.receive({ type: 'presence', id: 2, online: true });
		s.receive({ type: 'error', message: 'Oups' });
		flushSync();
		s.drop();
		flushSync();

		expect(value.runs).toEqual([0, 2]);
		expect(count.runs).toEqual([0, 1]);
		expect(names.runs).toEqual(['Joueur 1,Joueur 2', 'Moi,Deux']);
		expect(online.runs).toEqual([false, true]);
		expect(me.runs).toEqual([false, true]);
		expect(status.runs).toEqual(['ready/null', 'ready/Oups', 'reconnecting/Oups']);
	});

	it('redraws only the views of a key that gets its first value', () => {
		const h = createHarness();
		const s = h.ready(1, { members: [member(1), member(2), member(3)] });
		const two = track(() => h.store.done(2, 'daily').done);
		const three = track(() => h.store.value(3, duty));
		s.receive({ type: 'progress', member: 2, task: duty.id, period: 'd:2024-03-25', value: 1 });
		s.receive({ type: 'progress', member: 2, task: shugo.id, period: 'once', value: 1 });
		flushSync();
		expect(two.runs).toEqual([0, 1]);
		expect(three.runs).toEqual([0]);
	});

	it('shows an own edit at once and keeps it through its acknowledgement', () => {
		const h = createHarness();
		const s = h.ready(1);
		const cell = track(() => h.store.value(1, shugo));
		h.store.set(shugo, 2);
		flushSync();
		vi.advanceTimersByTime(80);
		s.receive({
			type: 'progress',
			member: 1,
			task: shugo.id,
			period: 'd:2024-03-25',
			value: 2,
			ack: 1,
		});
		flushSync();
		expect(cell.runs).toEqual([0, 2]);
		expect(h.store.pending.size).toBe(0);
	});

	it('empties every view on sign-out', () => {
		const h = createHarness();
		h.ready(1, {
			members: [member(1), member(2)],
			online: [2],
			progress: [{ member: 2, task: duty.id, period: 'd:2024-03-25', value: 1 }],
		});
		const seen = track(() => [
			h.store.members.size,
			h.store.online.size,
			h.store.value(2, duty),
			h.store.me,
		]);
		h.store.logout();
		flushSync();
		expect(seen.runs.at(-1)).toEqual([0, 0, 0, null]);
	});
});
