// The main window's work outside the window, on a slow timer: the tray icon's tooltip tells
// how many daily and weekly tasks are still open, and a desktop notification reminds the user
// shortly before a reset while tasks of that section are open, once per reminder and period.

import { formatCountdown, sectionOf } from '../model';
import * as host from '../host';
import { defaultStorage, defaultTimers, type StorageLike, type Timers } from '../environment';
import type { LegionStore } from '../sync/LegionStore.svelte';

export const FIRST_CHECK_DELAY = 3000;
export const CHECK_INTERVAL = 30_000;
export const NOTIFIED_KEY = 'tavrell.notified';
/** Enough for more than two weeks of reminders (one a day, two a week), so the key of a
 * current period is never dropped. */
export const NOTIFIED_KEEP = 20;

export interface ReminderRule {
	readonly freq: 'daily' | 'weekly';
	readonly lead: number;
	readonly word: string;
}

export const REMINDER_RULES: readonly ReminderRule[] = Object.freeze([
	{ freq: 'daily', lead: 3_600_000, word: 'quotidienne' },
	{ freq: 'weekly', lead: 86_400_000, word: 'hebdo' },
	{ freq: 'weekly', lead: 10_800_000, word: 'hebdo' },
]);

export type IntegrationStore = Pick<
	LegionStore,
	'me' | 'status' | 'done' | 'now' | 'nextDaily' | 'nextWeekly' | 'periods' | 'catchUp'
>;

/** What the integration reaches outside itself; tests pass their own. */
export interface IntegrationOptions {
	storage?: StorageLike | null;
	setTooltip?: (text: string) => Promise<unknown>;
	isPermissionGranted?: () => Promise<boolean>;
	requestPermission?: () => Promise<string>;
	notify?: (title: string, body: string) => Promise<unknown>;
	timers?: Pick<Timers, 'setTimeout' | 'setInterval' | 'clearInterval'>;
}

const plural = (n: number) => (n > 1 ? 's' : '');

export function tooltipText(dailyOpen: number, weeklyOpen: number): string {
	if (dailyOpen + weeklyOpen === 0) return 'Tavrell · Tout est fait pour cette semaine';
	return (
		`Tavrell · ${dailyOpen} quotidienne${plural(dailyOpen)}, ` +
		`${weeklyOpen} hebdo${plural(weeklyOpen)} à faire`
	);
}

export function reminderTitle(freq: 'daily' | 'weekly', remaining: number): string {
	return `Reset ${sectionOf(freq).title.toLocaleLowerCase('fr')} dans ${formatCountdown(remaining)}`;
}

export function reminderBody(open: number, word: string): string {
	return `Il te reste ${open} tâche${plural(open)} ${word}${plural(open)}.`;
}

/** The reminder keys already used, in the order they were added. */
export function loadNotified(storage: StorageLike | null): Set<string> {
	try {
		const parsed: unknown = JSON.parse(storage?.getItem(NOTIFIED_KEY) ?? '[]');
		return Array.isArray(parsed) ? new Set(parsed as string[]) : new Set();
	} catch {
		return new Set();
	}
}

export function saveNotified(storage: StorageLike | null, keys: Set<string>): void {
	try {
		storage?.setItem(NOTIFIED_KEY, JSON.stringify([...keys].slice(-NOTIFIED_KEEP)));
	} catch {
		// Within this check the key still counts as used; the next check reads storage again.
	}
}

/** Starts the tooltip and reminder checks (3 s from now, then every 30 s) and returns the stop
 * action, which ends the repetition; a first check still waiting runs once anyway. */
export function startDesktopIntegration(
	store: IntegrationStore,
	options: IntegrationOptions = {},
): () => void {
	const storage = options.storage === undefined ? defaultStorage() : options.storage;
	const setTooltip = options.setTooltip ?? host.setTrayTooltip;
	const isGranted = options.isPermissionGranted ?? host.notificationIsPermissionGranted;
	const request = options.requestPermission ?? host.notificationRequestPermission;
	const notify = options.notify ?? host.notificationNotify;
	const timers = options.timers ?? defaultTimers;
	let lastTooltip = '';

	async function showNotification(title: string, body: string): Promise<void> {
		let permitted = await isGranted();
		if (!permitted) permitted = (await request()) === 'granted';
		if (permitted) await notify(title, body);
	}

	function check(): void {
		// The main window is mostly hidden in the tray, where its clock stands still.
		store.catchUp();
		const me = store.me;
		if (me === null || store.status !== 'ready') return;
		const open = {
			daily: openCount(store.done(me, 'daily')),
			weekly: openCount(store.done(me, 'weekly')),
		};

		const text = tooltipText(open.daily, open.weekly);
		if (text !== lastTooltip) {
			// Counted as sent even when the host fails: it is not retried with the same text.
			lastTooltip = text;
			setTooltip(text).catch(() => {});
		}

		const used = loadNotified(storage);
		for (const rule of REMINDER_RULES) {
			const next = rule.freq === 'daily' ? store.nextDaily : store.nextWeekly;
			const remaining = next - store.now;
			const key = `${store.periods[rule.freq]}@${rule.lead}`;
			const n = open[rule.freq];
			if (remaining > rule.lead || n === 0 || used.has(key)) continue;
			// Stored before the permission is known: a reminder that could not be shown is not
			// tried again in the same period.
			used.add(key);
			saveNotified(storage, used);
			showNotification(reminderTitle(rule.freq, remaining), reminderBody(n, rule.word)).catch(
				() => {},
			);
		}
	}

	timers.setTimeout(check, FIRST_CHECK_DELAY);
	const repeat = timers.setInterval(check, CHECK_INTERVAL);
	return () => timers.clearInterval(repeat);
}

function openCount(c: { done: number; total: number }): number {
	return c.total - c.done;
}
