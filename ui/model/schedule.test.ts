import { afterEach, describe, expect, test, vi } from 'vitest';
import {
	DEFAULT_RESETS,
	civilFromDay,
	dailyStartDay,
	dayFromCivil,
	formatCountdown,
	instantAt,
	isoDate,
	nextDailyReset,
	nextWeeklyReset,
	normalizeResets,
	periodKey,
	wallClock,
	weekdayOf,
	weeklyStartDay,
	type ResetConfig,
} from './schedule';
import scheduleCases from './schedule.cases.json';

const t = (iso: string) => Date.parse(iso);
const iso = (ms: number) => new Date(ms).toISOString().replace('.000Z', 'Z');
const day = (date: string) =>
	dayFromCivil(...(date.split('-').map(Number) as [number, number, number]));

afterEach(() => {
	vi.restoreAllMocks();
});

describe('the shared schedule cases', () => {
	test.each(scheduleCases.cases.map((c) => [c.note, c] as const))('%s', (_, c) => {
		const r: ResetConfig | undefined = 'resets' in c ? c.resets : undefined;
		const now = t(c.at);
		expect(periodKey('daily', now, r)).toBe(c.daily);
		expect(periodKey('weekly', now, r)).toBe(c.weekly);
		const nd = nextDailyReset(now, r);
		const nw = nextWeeklyReset(now, r);
		expect(iso(nd)).toBe(c.nextDaily);
		expect(iso(nw)).toBe(c.nextWeekly);
		expect(formatCountdown(nd - now)).toBe(c.dailyCountdown);
		expect(formatCountdown(nw - now)).toBe(c.weeklyCountdown);
	});
});

describe('the default schedule (Europe/Paris, daily 05:00, Wednesday 05:00)', () => {
	test('absent, null and explicit default configurations agree', () => {
		const now = t('2024-03-30T12:00:00Z');
		for (const r of [undefined, null, DEFAULT_RESETS, { ...DEFAULT_RESETS }]) {
			expect(periodKey('weekly', now, r)).toBe('w:2024-03-27');
			expect(nextDailyReset(now, r)).toBe(t('2024-03-31T03:00:00Z'));
		}
	});

	test('"once" and any other freq give "once" at every instant and under every configuration', () => {
		const tokyo: ResetConfig = {
			timeZone: 'Asia/Tokyo',
			dailyHour: 0,
			weeklyDay: 0,
			weeklyHour: 0,
		};
		for (const at of [t('2024-03-27T04:00:00Z'), -1, 0, t('1900-01-01T00:00:00Z')]) {
			for (const r of [undefined, tokyo]) {
				expect(periodKey('once', at, r)).toBe('once');
				expect(periodKey('monthly', at, r)).toBe('once');
			}
		}
	});

	test('across a year of instants each next reset is the first instant at which its key changes', () => {
		// Every 97 minutes through 2024 (both offset changes included), and through 1969 for
		// negative day numbers. Mismatches are collected so one failure shows them all.
		const wrong: string[] = [];
		for (const start of [t('2024-01-01T00:00:00Z'), t('1969-01-01T00:00:00Z')]) {
			for (let at = start; at < start + 366 * 86_400_000; at += 97 * 60_000) {
				for (const [freq, next] of [
					['daily', nextDailyReset],
					['weekly', nextWeeklyReset],
				] as const) {
					const key = periodKey(freq, at);
					const n = next(at);
					if (!(n > at) || periodKey(freq, n - 1) !== key || periodKey(freq, n) === key) {
						wrong.push(`${freq} ${iso(at)} → ${iso(n)}`);
					}
				}
				if (weekdayOf(weeklyStartDay(at)) !== 3) wrong.push(`weekday ${iso(at)}`);
			}
		}
		expect(wrong).toEqual([]);
	});
});

describe('wall clock and instantAt', () => {
	test('midnight reads hour 0 of the new day, milliseconds are dropped', () => {
		expect(wallClock(t('2024-03-26T23:00:00Z'), 'Europe/Paris')).toEqual({
			day: day('2024-03-27'),
			hour: 0,
			minute: 0,
			second: 0,
		});
		expect(wallClock(t('2024-03-27T03:59:59.999Z'), 'Europe/Paris')).toEqual({
			day: day('2024-03-27'),
			hour: 4,
			minute: 59,
			second: 59,
		});
		// before 1970 the dropped milliseconds still round towards the past
		expect(wallClock(-1, 'UTC')).toEqual({ day: -1, hour: 23, minute: 59, second: 59 });
	});

	test.each([
		// spring gap: tries 02:00Z (reads 04:00), 00:00Z (01:00), 01:00Z (03:00) → 00:00Z
		['2024-03-31', 2, 'Europe/Paris', '2024-03-31T00:00:00Z', 3],
		// doubled hour: the second 02:00, in winter time
		['2024-10-27', 2, 'Europe/Paris', '2024-10-27T01:00:00Z', 2],
		// half-hour offset, found after one correction
		['2024-03-10', 5, 'Asia/Kolkata', '2024-03-09T23:30:00Z', 2],
		// an ordinary hour lands on the first correction
		['2024-07-03', 5, 'Europe/Paris', '2024-07-03T03:00:00Z', 2],
		['1969-07-20', 5, 'America/New_York', '1969-07-20T09:00:00Z', 2],
	])('instantAt(%s, %i, %s) = %s after %i readings', (date, hour, zone, expected, readings) => {
		const spy = vi.spyOn(Intl.DateTimeFormat.prototype, 'formatToParts');
		expect(iso(instantAt(day(date), hour, zone))).toBe(expected);
		expect(spy).toHaveBeenCalledTimes(readings);
	});

	test('with dailyHour 2, the spring gap keeps the old key until 03:00 local; the countdown waits at zero', () => {
		const r: ResetConfig = { ...DEFAULT_RESETS, dailyHour: 2 };
		for (const at of ['2024-03-31T00:00:00Z', '2024-03-31T00:30:00Z', '2024-03-31T00:59:59Z']) {
			expect(periodKey('daily', t(at), r)).toBe('d:2024-03-30');
			expect(iso(nextDailyReset(t(at), r))).toBe('2024-03-31T00:00:00Z');
			expect(formatCountdown(nextDailyReset(t(at), r) - t(at))).toBe('00:00:00');
		}
		expect(periodKey('daily', t('2024-03-31T01:00:00Z'), r)).toBe('d:2024-03-31');
	});

	test('a zone formatter is built once and reused for every later reading', () => {
		const zone = 'Pacific/Chatham';
		const r: ResetConfig = { timeZone: zone, dailyHour: 5, weeklyDay: 1, weeklyHour: 5 };
		periodKey('daily', 0, r);
		const ctor = vi.spyOn(Intl, 'DateTimeFormat');
		for (let at = 0; at < 10 * 86_400_000; at += 3_600_000) {
			periodKey('daily', at, r);
			periodKey('weekly', at, r);
			nextDailyReset(at, r);
			nextWeeklyReset(at, r);
		}
		expect(ctor).not.toHaveBeenCalled();
	});
});

describe('day numbers', () => {
	test.each([
		['1970-01-01', 0, 4],
		['1969-12-31', -1, 3],
		['1969-12-28', -4, 0],
		['1969-07-16', -169, 3],
		['1900-03-01', -25508, 4],
		['2000-02-29', 11016, 2],
		['2024-03-27', 19809, 3],
		['0000-03-01', -719468, 3],
	])('%s is day %i, weekday %i', (date, n, weekday) => {
		expect(day(date)).toBe(n);
		expect(isoDate(n)).toBe(date);
		expect(weekdayOf(n)).toBe(weekday);
	});

	test('day numbers agree with the platform calendar across four centuries either side of 1970', () => {
		const d = new Date(0);
		const wrong: number[] = [];
		for (let n = -146_097; n <= 146_097; n += 11) {
			d.setTime(n * 86_400_000);
			const c = civilFromDay(n);
			if (
				c.year !== d.getUTCFullYear() ||
				c.month !== d.getUTCMonth() + 1 ||
				c.day !== d.getUTCDate() ||
				dayFromCivil(c.year, c.month, c.day) !== n ||
				weekdayOf(n) !== d.getUTCDay()
			) {
				wrong.push(n);
			}
		}
		expect(wrong).toEqual([]);
	});
});

describe('invalid reset configurations fall back to the defaults as a whole', () => {
	const tokyo = { timeZone: 'Asia/Tokyo', dailyHour: 6, weeklyDay: 1, weeklyHour: 9 };

	test('a complete, valid configuration is taken as is, without extra fields', () => {
		expect(normalizeResets({ ...tokyo, extra: 1 })).toEqual(tokyo);
		expect(
			normalizeResets({ timeZone: 'UTC', dailyHour: 0, weeklyDay: 0, weeklyHour: 23 }),
		).toEqual({ timeZone: 'UTC', dailyHour: 0, weeklyDay: 0, weeklyHour: 23 });
	});

	test.each([
		['absent', undefined],
		['null', null],
		['a text', 'Europe/Paris'],
		['an array', [tokyo]],
		['an unknown zone', { ...tokyo, timeZone: 'Mars/Olympus_Mons' }],
		['an empty zone', { ...tokyo, timeZone: '' }],
		['a zone that is no text', { ...tokyo, timeZone: 9 }],
		['a missing field', { timeZone: 'Asia/Tokyo', dailyHour: 6, weeklyDay: 1 }],
		['hour 24', { ...tokyo, dailyHour: 24 }],
		['a negative hour', { ...tokyo, weeklyHour: -1 }],
		['a fractional hour', { ...tokyo, dailyHour: 5.5 }],
		['an hour as text', { ...tokyo, dailyHour: '6' }],
		['a NaN hour', { ...tokyo, weeklyHour: NaN }],
		['weekday 7', { ...tokyo, weeklyDay: 7 }],
	])('%s gives DEFAULT_RESETS, and the schedule keeps running', (_, bad) => {
		expect(normalizeResets(bad)).toBe(DEFAULT_RESETS);
		const now = t('2024-03-27T04:00:00Z');
		const r = bad as ResetConfig;
		expect(periodKey('daily', now, r)).toBe('d:2024-03-27');
		expect(periodKey('weekly', now, r)).toBe('w:2024-03-27');
		expect(dailyStartDay(now, r)).toBe(day('2024-03-27'));
		expect(iso(nextDailyReset(now, r))).toBe('2024-03-28T04:00:00Z');
		expect(iso(nextWeeklyReset(now, r))).toBe('2024-04-03T03:00:00Z');
	});

	test('every field of a valid configuration is used', () => {
		// 2024-03-27T04:00Z is Wednesday 13:00 in Tokyo.
		const now = t('2024-03-27T04:00:00Z');
		expect(periodKey('daily', now, tokyo)).toBe('d:2024-03-27');
		expect(periodKey('weekly', now, tokyo)).toBe('w:2024-03-25');
		expect(iso(nextDailyReset(now, tokyo))).toBe('2024-03-27T21:00:00Z');
		expect(iso(nextWeeklyReset(now, tokyo))).toBe('2024-04-01T00:00:00Z');
	});

	test('reading the clock in an unknown zone directly is a RangeError', () => {
		expect(() => wallClock(0, 'Mars/Olympus_Mons')).toThrow(RangeError);
	});
});

describe('countdown text', () => {
	test.each([
		[-5_000, '00:00:00'],
		[0, '00:00:00'],
		[999, '00:00:00'],
		[1_000, '00:00:01'],
		[3_599_999, '00:59:59'],
		[86_399_999, '23:59:59'],
		[86_400_000, '1 j 00 h 00'],
		[90_061_999, '1 j 01 h 01'],
		[8_643_599_000, '100 j 00 h 59'],
		[NaN, '00:00:00'],
	])('%i ms reads %s', (ms, text) => {
		expect(formatCountdown(ms)).toBe(text);
	});
});
