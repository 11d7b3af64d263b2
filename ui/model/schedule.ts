// Reset schedule: which period an instant falls in, when the next resets come, and how a
// remaining time is shown. Pure functions of an instant (ms since 1970 UTC) and a ResetConfig.
// The Legion server files progress under keys made by the same rules, so any change here must
// be mirrored in server/schedule. The default configuration is resets.json, which the server's
// defaults are generated from.

import defaultResets from './resets.json';

export interface ResetConfig {
	/** Time-zone database name in which the reset hours are read. */
	readonly timeZone: string;
	/** Local hour 0–23 at which the daily period changes. */
	readonly dailyHour: number;
	/** Weekday 0–6 (0 = Sunday) on which the weekly period changes. */
	readonly weeklyDay: number;
	/** Local hour 0–23 of the weekly change. */
	readonly weeklyHour: number;
}

/** The game's European schedule: every day at 05:00 Paris time, weekly on Wednesday 05:00. */
export const DEFAULT_RESETS: ResetConfig = Object.freeze({ ...defaultResets });

export const DAY_MS = 86_400_000;
const HOUR_MS = 3_600_000;

export interface WallClock {
	/** Local calendar date as a day number (whole days since 1970-01-01, negative before). */
	readonly day: number;
	readonly hour: number;
	readonly minute: number;
	readonly second: number;
}

// ---- Day numbers -------------------------------------------------------------------------
// Pure integer arithmetic on the proleptic Gregorian calendar (Date.UTC would map years 0–99
// to 1900–1999), valid for any year, before 1970 included.

/** Day number of a proleptic Gregorian date (astronomical year: 0 = 1 BC). */
export function dayFromCivil(year: number, month: number, day: number): number {
	const y = month <= 2 ? year - 1 : year;
	const era = Math.floor(y / 400);
	const yoe = y - era * 400;
	const mp = (month + 9) % 12;
	const doy = Math.floor((153 * mp + 2) / 5) + day - 1;
	const doe = yoe * 365 + Math.floor(yoe / 4) - Math.floor(yoe / 100) + doy;
	return era * 146_097 + doe - 719_468;
}

/** The calendar date of a day number. */
export function civilFromDay(dayNumber: number): { year: number; month: number; day: number } {
	const z = dayNumber + 719_468;
	const era = Math.floor(z / 146_097);
	const doe = z - era * 146_097;
	const yoe = Math.floor(
		(doe - Math.floor(doe / 1460) + Math.floor(doe / 36_524) - Math.floor(doe / 146_096)) / 365,
	);
	const doy = doe - (365 * yoe + Math.floor(yoe / 4) - Math.floor(yoe / 100));
	const mp = Math.floor((5 * doy + 2) / 153);
	const day = doy - Math.floor((153 * mp + 2) / 5) + 1;
	const month = mp < 10 ? mp + 3 : mp - 9;
	return { year: yoe + era * 400 + (month <= 2 ? 1 : 0), month, day };
}

/** Weekday of a day number, 0 = Sunday; day 0 (1970-01-01) was a Thursday. */
export function weekdayOf(dayNumber: number): number {
	return (((dayNumber + 4) % 7) + 7) % 7;
}

function pad2(n: number): string {
	return n < 10 ? `0${n}` : String(n);
}

/** A day number as an ISO 8601 date: 2024-03-27. */
export function isoDate(dayNumber: number): string {
	const { year, month, day } = civilFromDay(dayNumber);
	const y = year < 0 ? `-${String(-year).padStart(4, '0')}` : String(year).padStart(4, '0');
	return `${y}-${pad2(month)}-${pad2(day)}`;
}

// ---- Wall clock ----------------------------------------------------------------------------

// One formatter per zone name, kept for the life of the window: building one costs far more
// than a reading, and the store reads the clock every second. A zone the platform rejects is
// remembered as null so that it is not retried on every tick.
const formatters = new Map<string, Intl.DateTimeFormat | null>();

function formatterFor(zone: string): Intl.DateTimeFormat | null {
	let fmt = formatters.get(zone);
	if (fmt === undefined) {
		try {
			fmt = new Intl.DateTimeFormat('en-US', {
				timeZone: zone,
				calendar: 'gregory',
				numberingSystem: 'latn',
				hourCycle: 'h23',
				era: 'short',
				year: 'numeric',
				month: 'numeric',
				day: 'numeric',
				hour: 'numeric',
				minute: 'numeric',
				second: 'numeric',
			});
		} catch {
			fmt = null;
		}
		formatters.set(zone, fmt);
	}
	return fmt;
}

/** Whether the platform's time-zone database knows `zone`. */
export function isKnownTimeZone(zone: string): boolean {
	return formatterFor(zone) !== null;
}

/** The local date, hour, minute and second of an instant on a zone's clock (summer time
 * included, milliseconds dropped). Throws a RangeError for a zone the platform does not know;
 * the schedule operations below never pass one (see normalizeResets). */
export function wallClock(at: number, zone: string): WallClock {
	const fmt = formatterFor(zone);
	if (fmt === null) throw new RangeError(`unknown time zone: ${zone}`);
	let year = 0;
	let month = 0;
	let day = 0;
	let hour = 0;
	let minute = 0;
	let second = 0;
	let bc = false;
	for (const part of fmt.formatToParts(at)) {
		switch (part.type) {
			case 'year':
				year = Number(part.value);
				break;
			case 'month':
				month = Number(part.value);
				break;
			case 'day':
				day = Number(part.value);
				break;
			case 'hour':
				hour = Number(part.value);
				break;
			case 'minute':
				minute = Number(part.value);
				break;
			case 'second':
				second = Number(part.value);
				break;
			case 'era':
				bc = part.value === 'BC' || part.value === 'B';
				break;
		}
	}
	// Some engines have written midnight as 24 even with a 0–23 hour cycle.
	if (hour === 24) hour = 0;
	if (bc) year = 1 - year;
	return { day: dayFromCivil(year, month, day), hour, minute, second };
}

/** The instant at which the zone's wall clock reads `day` at `hour`:00:00. A fixed-point search
 * with at most three corrections: where the offset is the same at both ends the first lands and
 * the second reading confirms; a time in a spring gap or a doubled hour gets whatever the three
 * corrections give (gap 02:00 Paris → 01:00 local; doubled 02:00 → the second, winter one). */
export function instantAt(day: number, hour: number, zone: string): number {
	const target = day * DAY_MS + hour * HOUR_MS;
	let guess = target;
	for (let i = 0; i < 3; i++) {
		const c = wallClock(guess, zone);
		const local = c.day * DAY_MS + c.hour * HOUR_MS + c.minute * 60_000 + c.second * 1_000;
		const diff = target - local;
		if (diff === 0) break;
		guess += diff;
	}
	return guess;
}

// ---- Configuration ------------------------------------------------------------------------

function isIntIn(value: unknown, min: number, max: number): value is number {
	return typeof value === 'number' && Number.isInteger(value) && value >= min && value <= max;
}

/** A usable ResetConfig from whatever the server sent. The four fields only mean something
 * together (the hours are read in the zone), so the configuration is taken whole or not at all:
 * an absent value, a zone the platform does not know, or any field missing, of the wrong type or
 * out of range gives DEFAULT_RESETS. Extra fields are dropped. Never throws. */
export function normalizeResets(value: unknown): ResetConfig {
	if (value === DEFAULT_RESETS || typeof value !== 'object' || value === null) {
		return DEFAULT_RESETS;
	}
	const r = value as Record<string, unknown>;
	const { timeZone, dailyHour, weeklyDay, weeklyHour } = r;
	if (
		typeof timeZone !== 'string' ||
		!isIntIn(dailyHour, 0, 23) ||
		!isIntIn(weeklyDay, 0, 6) ||
		!isIntIn(weeklyHour, 0, 23) ||
		!isKnownTimeZone(timeZone)
	) {
		return DEFAULT_RESETS;
	}
	return { timeZone, dailyHour, weeklyDay, weeklyHour };
}

// ---- Periods ------------------------------------------------------------------------------

// The store asks for both keys and both next resets with the same instant every second, and the
// next resets stay the same for a whole period. So the last reading is kept (exact instant and
// zone), and the answers of instantAt per zone, day and hour, in a small map emptied when it
// fills up. Zone data do not change while the program runs, so neither can go stale.
let lastAt = NaN;
let lastZone = '';
let lastClock: WallClock = { day: 0, hour: 0, minute: 0, second: 0 };
const RESET_MEMO_LIMIT = 64;
const resetMemo = new Map<string, number>();

function readClock(at: number, zone: string): WallClock {
	if (at !== lastAt || zone !== lastZone) {
		lastClock = wallClock(at, zone);
		lastAt = at;
		lastZone = zone;
	}
	return lastClock;
}

function resetInstant(day: number, hour: number, zone: string): number {
	const key = `${zone}|${day}|${hour}`;
	let at = resetMemo.get(key);
	if (at === undefined) {
		at = instantAt(day, hour, zone);
		if (resetMemo.size >= RESET_MEMO_LIMIT) resetMemo.clear();
		resetMemo.set(key, at);
	}
	return at;
}

/** Day number on which the current daily period began. Only the hour is compared: 04:59:59
 * still belongs to the previous day's period. */
export function dailyStartDay(at: number, resets?: ResetConfig | null): number {
	const r = normalizeResets(resets);
	const c = readClock(at, r.timeZone);
	return c.hour < r.dailyHour ? c.day - 1 : c.day;
}

/** Day number on which the current weekly period began; its weekday is always `weeklyDay`. */
export function weeklyStartDay(at: number, resets?: ResetConfig | null): number {
	const r = normalizeResets(resets);
	const c = readClock(at, r.timeZone);
	const d = c.hour < r.weeklyHour ? c.day - 1 : c.day;
	return d - ((weekdayOf(d) - r.weeklyDay + 7) % 7);
}

/** The text naming the period an instant falls in: "d:2024-03-26", "w:2024-03-20" or "once". */
export function periodKey(freq: string, at: number, resets?: ResetConfig | null): string {
	if (freq === 'daily') return `d:${isoDate(dailyStartDay(at, resets))}`;
	if (freq === 'weekly') return `w:${isoDate(weeklyStartDay(at, resets))}`;
	return 'once';
}

/** Instant of the next daily reset; at the very instant of a reset, the following one. */
export function nextDailyReset(at: number, resets?: ResetConfig | null): number {
	const r = normalizeResets(resets);
	return resetInstant(dailyStartDay(at, r) + 1, r.dailyHour, r.timeZone);
}

/** Instant of the next weekly reset; at the very instant of a reset, the following one. */
export function nextWeeklyReset(at: number, resets?: ResetConfig | null): number {
	const r = normalizeResets(resets);
	return resetInstant(weeklyStartDay(at, r) + 7, r.weeklyHour, r.timeZone);
}

// ---- Countdown ----------------------------------------------------------------------------

/** A remaining time as shown beside a reset: "6 j 23 h 00" from one day up, else "04:59:59".
 * Whole seconds rounded down; negative (and non-numeric) durations show as zero. */
export function formatCountdown(ms: number): string {
	const raw = Math.floor(ms / 1000);
	const s = Number.isFinite(raw) && raw > 0 ? raw : 0;
	const days = Math.floor(s / 86_400);
	const hours = Math.floor((s % 86_400) / 3_600);
	const minutes = Math.floor((s % 3_600) / 60);
	if (days > 0) return `${days} j ${pad2(hours)} h ${pad2(minutes)}`;
	return `${pad2(hours)}:${pad2(minutes)}:${pad2(s % 60)}`;
}
