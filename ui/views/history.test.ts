import { describe, expect, it } from 'vitest';
import { liveStreak, markTitle, periodDates, streakText } from './history';

describe('history block rules', () => {
	it.each([
		// answered, answered complete, complete now → shown
		[0, false, false, 0],
		[0, false, true, 1],
		[4, false, true, 5], // today finished after the answer
		[5, true, true, 5],
		[5, true, false, 4], // today undone after the answer: yesterday's run stands
		[3, false, false, 3],
	])(
		'a streak of %i (current complete: %s) shows live as complete-now %s → %i',
		(a, was, now, shown) => {
			expect(liveStreak(a, was, now)).toBe(shown);
		},
	);

	it('names the dates of daily and weekly periods, across months and a summer-time change', () => {
		expect(periodDates('d:2024-03-31')).toBe('dim. 31 mars');
		expect(periodDates('w:2024-03-18')).toBe('du 18 au 24 mars');
		expect(periodDates('w:2024-03-27')).toBe('du 27 mars au 2 avril');
		expect(markTitle({ period: 'd:2024-04-01', done: 3, total: 4 })).toBe('lun. 1 avril : 3/4');
		expect(periodDates('once')).toBe('once');
	});

	it('writes the streak in French, singular up to one', () => {
		expect([0, 1, 5].map((n) => streakText(n, 'days'))).toEqual([
			'Série : 0 jour',
			'Série : 1 jour',
			'Série : 5 jours',
		]);
		expect(streakText(2, 'weeks')).toBe('Série : 2 semaines');
	});
});
