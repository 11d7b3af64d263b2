// The history block's rules as plain functions: live streaks, period dates and streak texts.

import type { PeriodMark } from '../sync/protocol';

const DAY_MS = 86_400_000;

/**
 * The streak to show now. The server counted it when it answered, including the current period
 * if that was complete then; the current period may have been finished or undone since, so its
 * part is taken out and the live state put in.
 */
export function liveStreak(
	answered: number,
	answeredComplete: boolean,
	nowComplete: boolean,
): number {
	const before = Math.max(0, answered - (answeredComplete ? 1 : 0));
	return before + (nowComplete ? 1 : 0);
}

/** Local start date of a period key ("d:2024-03-26", "w:2024-03-20") as a UTC midnight. */
function startOf(key: string): number | null {
	const m = /^[dw]:(\d{4})-(\d{2})-(\d{2})$/.exec(key);
	return m ? Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : null;
}

const dayFormat = new Intl.DateTimeFormat('fr', {
	weekday: 'short',
	day: 'numeric',
	month: 'long',
	timeZone: 'UTC',
});
const dayMonth = new Intl.DateTimeFormat('fr', { day: 'numeric', month: 'long', timeZone: 'UTC' });
const dayOnly = new Intl.DateTimeFormat('fr', { day: 'numeric', timeZone: 'UTC' });

/** The dates a period covers, for its tooltip: "mar. 26 mars", "du 18 au 24 mars",
 * "du 25 mars au 31 mars" only when the months differ ("du 25 mars au 1 avril"). */
export function periodDates(key: string): string {
	const start = startOf(key);
	if (start === null) return key;
	if (key.startsWith('d:')) return dayFormat.format(start);
	const end = start + 6 * DAY_MS;
	const sameMonth = new Date(start).getUTCMonth() === new Date(end).getUTCMonth();
	return `du ${(sameMonth ? dayOnly : dayMonth).format(start)} au ${dayMonth.format(end)}`;
}

export function markTitle(mark: PeriodMark): string {
	return `${periodDates(mark.period)} : ${mark.done}/${mark.total}`;
}

/** "Série : 5 jours", "Série : 1 semaine"; zero and one take the singular in French. */
export function streakText(n: number, unit: 'days' | 'weeks'): string {
	const word = unit === 'days' ? 'jour' : 'semaine';
	return `Série : ${n} ${word}${n > 1 ? 's' : ''}`;
}
