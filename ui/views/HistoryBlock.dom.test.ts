import { screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tasksOf } from '../model';
import HistoryBlock from './HistoryBlock.svelte';
import { legion, member, renderView } from '../testing/viewEnv';

vi.setConfig({ testTimeout: 30_000 });
beforeEach(() => vi.useFakeTimers({ now: new Date('2024-04-01T10:00:00Z') }));
afterEach(() => vi.useRealTimers());

const daily = tasksOf('daily');
const historyRequests = (l: ReturnType<typeof legion>) =>
	l.net.last.messages().filter((m) => m.type === 'history');

/** Thirteen past days and the current one, the streak counted by the server at answer time. */
function answer(member: string, today: number, streak: number) {
	const days = Array.from({ length: 14 }, (_, i) => ({
		period: `d:2024-03-${String(19 + i).padStart(2, '0')}`,
		done: i >= 9 ? 4 : 1,
		total: 4,
	}));
	days[13] = { period: 'd:2024-04-01', done: today, total: 4 };
	const weeks = Array.from({ length: 8 }, (_, i) => ({
		period: i === 7 ? 'w:2024-03-27' : `w:2024-0${i < 3 ? 2 : 3}-${10 + i}`,
		done: i === 7 ? 0 : 9,
		total: 9,
	}));
	return { type: 'history', member, days, weeks, streak: { days: streak, weeks: 7 } };
}

describe('history block', () => {
	it('asks for the member, shows the marks with their dates and follows the current day live', () => {
		const l = legion('me', [], {
			// Every daily task done but the last.
			values: daily.slice(0, -1).map((t) => ['me', t, t.target] as const),
		});
		renderView(HistoryBlock, { memberId: 'me' }, l.store);
		expect(historyRequests(l)).toEqual([{ type: 'history', member: 'me' }]);
		expect(screen.getByText("Chargement de l'historique…")).toBeTruthy();

		l.send(answer('me', 3, 4));
		const marks = [...document.querySelectorAll('.daily .mark')];
		expect(marks).toHaveLength(14);
		expect(document.querySelectorAll('.weekly .mark')).toHaveLength(8);
		expect(marks[0]!.getAttribute('title')).toBe('mar. 19 mars : 1/4');
		expect(marks.map((m) => m.classList.contains('complete'))).toEqual([
			...Array(9).fill(false),
			...Array(4).fill(true),
			false,
		]);
		expect(screen.getByText('Série : 4 jours')).toBeTruthy();
		expect(screen.getByText('Série : 7 semaines')).toBeTruthy();

		// Ticking the last daily task completes today here at once, streak included.
		const last = daily.at(-1)!;
		l.progress('me', last, last.target);
		expect(marks[13]!.classList.contains('complete')).toBe(true);
		const all = `${daily.length}/${daily.length}`;
		expect(marks[13]!.getAttribute('title')).toBe(`lun. 1 avril : ${all}`);
		expect(screen.getByText('Série : 5 jours')).toBeTruthy();
		expect(historyRequests(l)).toHaveLength(1);
	});

	it('asks again after a reset moves the current day', () => {
		const l = legion('me');
		renderView(HistoryBlock, { memberId: 'me' }, l.store);
		l.send(answer('me', 0, 0));
		vi.setSystemTime(new Date('2024-04-02T03:00:01Z')); // 05:00:01 in Paris
		vi.advanceTimersByTime(1000);
		flushSync();
		expect(historyRequests(l)).toHaveLength(2);
	});

	it('says so for a member the server does not know, and retries a refusal for too many requests', () => {
		const l = legion('me', [member('x', 'Brume')]);
		renderView(HistoryBlock, { memberId: 'x' }, l.store);
		l.send({ type: 'history', member: 'x', refused: 'rate-limited' });
		expect(historyRequests(l)).toHaveLength(1);
		vi.advanceTimersByTime(3000);
		expect(historyRequests(l)).toHaveLength(2);
		l.send({ type: 'history', member: 'x', refused: 'unknown-member' });
		expect(screen.getByText('Historique indisponible pour ce membre.')).toBeTruthy();
	});
});
