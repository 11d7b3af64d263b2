// The main window's display rules as plain functions over plain data: roster order, gauges,
// the quantity field's reading, the selection rule and the guild table's columns and rows.

import {
	SECTIONS,
	TASKS,
	hasClass,
	nameCollator,
	tasksOf,
	type Freq,
	type SectionCount,
	type SectionDef,
	type TaskDef,
} from '../model';
import type { Member, MemberId } from '../sync/protocol';

/** French lower-casing; accents are kept (é never matches e). */
export function frLower(text: string): string {
	return text.toLocaleLowerCase('fr');
}

/** `all`, `online`, or a class key. */
export type RosterFilter = string;

/**
 * The roster's list below the user's own row: everyone but `me` who passes the search text and
 * the filter; online first, then registered, then by name. The sort is stable, so members that
 * compare equal keep the store's order.
 */
export function rosterOrder(
	members: Iterable<Member>,
	me: MemberId | null,
	online: ReadonlySet<MemberId>,
	search: string,
	filter: RosterFilter,
): Member[] {
	const needle = frLower(search.trim());
	const out: Member[] = [];
	for (const m of members) {
		if (m.id === me) continue;
		if (needle && !frLower(m.name).includes(needle)) continue;
		if (filter === 'online') {
			if (!online.has(m.id)) continue;
		} else if (filter !== 'all' && !hasClass(m, filter)) continue;
		out.push(m);
	}
	return out.sort(
		(a, b) =>
			Number(online.has(b.id)) - Number(online.has(a.id)) ||
			Number(b.registered) - Number(a.registered) ||
			nameCollator(a.name, b.name),
	);
}

/** done ÷ total, 0 for an empty section. */
export function fractionOf(count: SectionCount): number {
	return count.total > 0 ? count.done / count.total : 0;
}

/** A fraction as a whole percentage, halves rounded upward. */
export function percent(fraction: number): number {
	return Math.floor(fraction * 100 + 0.5);
}

export function gaugeTitle(day: number, week: number): string {
	return `Jour ${percent(day)} % · Semaine ${percent(week)} %`;
}

/**
 * The leading decimal integer of the quantity field's text (leading white space and one sign
 * allowed; reading stops at the first other character), or null when there is none.
 */
export function leadingInt(text: string): number | null {
	const m = /^\s*([+-]?\d+)/.exec(text);
	return m ? Number(m[1]) : null;
}

/**
 * The selection rule: the own sheet is chosen when the identity changes, when nothing is
 * selected, or when the selected member has left the roster. Returns the new selection.
 */
export function nextSelection(
	me: MemberId | null,
	lastSeenMe: MemberId | null,
	selected: MemberId | null,
	selectedPresent: boolean,
): MemberId | null {
	if (me !== null && (me !== lastSeenMe || selected === null || !selectedPresent)) return me;
	return selected;
}

// ---- Guild table ----------------------------------------------------------------------------

export type TaskFilter = 'both' | Freq;

interface GuildGroup {
	readonly section: SectionDef;
	readonly tasks: readonly TaskDef[];
}

/** The shown sections with their tasks, in list order (the legion's after the built-in ones). */
export function guildGroups(filter: TaskFilter, tasks: readonly TaskDef[] = TASKS): GuildGroup[] {
	const freqs: readonly Freq[] = filter === 'both' ? ['daily', 'weekly'] : [filter];
	return SECTIONS.filter((s) => freqs.includes(s.freq)).map((section) => ({
		section,
		tasks: tasksOf(section.freq, tasks),
	}));
}

/** The number of columns the member has done. */
export function scoreOf(
	member: MemberId,
	columns: readonly TaskDef[],
	valueOf: (member: MemberId, task: TaskDef) => number,
): number {
	let score = 0;
	for (const t of columns) if (valueOf(member, t) >= t.target) score += 1;
	return score;
}
