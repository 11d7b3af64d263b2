// What officers do with the guild table: its own filters, the orders "Moins avancés" and by one
// task, who has not finished a task, their mentions for a Discord message, and when a member
// was last seen.

import { hasClass, nameCollator, type TaskDef } from '../model';
import type { Member, MemberId, Seen } from '../sync/protocol';
import { frLower, scoreOf } from './logic';

export type OverviewSort = 'progress' | 'name' | 'behind';

/** The table's own filters, all off at first; they combine ("Gladiateurs en ligne"). */
export interface OverviewFilter {
	readonly search: string;
	readonly online: boolean;
	/** A class key, or null for every class. */
	readonly cls: string | null;
}

export const NO_FILTER: OverviewFilter = { search: '', online: false, cls: null };

export function filterActive(f: OverviewFilter): boolean {
	return f.search.trim() !== '' || f.online || f.cls !== null;
}

export function passesFilter(m: Member, online: ReadonlySet<MemberId>, f: OverviewFilter): boolean {
	const needle = frLower(f.search.trim());
	if (needle && !frLower(m.name).includes(needle)) return false;
	if (f.online && !online.has(m.id)) return false;
	return f.cls === null || hasClass(m, f.cls);
}

type ValueOf = (member: MemberId, task: TaskDef) => number;

export interface OverviewRow {
	readonly member: Member;
	readonly score: number;
}

/**
 * The registered members who pass the filter, each with its score. Sorted by `byTask` when one
 * is given (not finished first, then by value, then name), else by the chosen sort: higher
 * score first (`progress`), lower score first (`behind`), or by name. Stable, so equal names
 * keep the store's order. `score` may give the same count as `scoreOf` from elsewhere (the
 * store's kept tallies) instead of reading every column.
 */
export function overviewRows(
	members: Iterable<Member>,
	columns: readonly TaskDef[],
	valueOf: ValueOf,
	sort: OverviewSort,
	byTask: TaskDef | null,
	filter: OverviewFilter,
	online: ReadonlySet<MemberId>,
	score: (member: MemberId) => number = (id) => scoreOf(id, columns, valueOf),
): OverviewRow[] {
	const rows: { member: Member; score: number; value: number }[] = [];
	const filtering = filterActive(filter);
	for (const member of members) {
		if (!member.registered || (filtering && !passesFilter(member, online, filter))) continue;
		rows.push({
			member,
			score: score(member.id),
			value: byTask === null ? 0 : valueOf(member.id, byTask),
		});
	}
	const byName = (a: OverviewRow, b: OverviewRow) => nameCollator(a.member.name, b.member.name);
	if (byTask !== null) {
		const t = byTask.target;
		rows.sort(
			(a, b) => Number(a.value >= t) - Number(b.value >= t) || a.value - b.value || byName(a, b),
		);
	} else if (sort === 'progress') rows.sort((a, b) => b.score - a.score || byName(a, b));
	else if (sort === 'behind') rows.sort((a, b) => a.score - b.score || byName(a, b));
	else rows.sort(byName);
	return rows.map(({ member, score }) => ({ member, score }));
}

/** The listed members who have not finished the task, in the listed order. */
export function notFinished(members: readonly Member[], task: TaskDef, valueOf: ValueOf): Member[] {
	return members.filter((m) => valueOf(m.id, task) < task.target);
}

// Discord user ids are snowflakes: 17 to 20 digits. A roster from anywhere else has other ids.
const SNOWFLAKE = /^\d{17,20}$/;

/** `<@id>` for a member of a roster read from Discord (Discord then notifies them), "@Nom"
 * otherwise. */
export function mentionOf(m: Member): string {
	const id = String(m.id);
	return SNOWFLAKE.test(id) ? `<@${id}>` : `@${m.name}`;
}

/** One line to paste into a Discord message. */
export function mentionLine(members: readonly Member[]): string {
	return members.map(mentionOf).join(' ');
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/** "En ligne", "Vu à l'instant", "Vu il y a 5 min", "Vu il y a 2 h", "Vu il y a 3 j" or
 * "Jamais connecté"; the latest of the last connection and the last edit counts. */
export function seenText(now: number, seen: Seen | undefined, online: boolean): string {
	if (online) return 'En ligne';
	const last = Math.max(seen?.lastOnline ?? -Infinity, seen?.lastEdit ?? -Infinity);
	if (last === -Infinity) return 'Jamais connecté';
	const ago = Math.max(0, now - last);
	if (ago < MINUTE) return "Vu à l'instant";
	if (ago < HOUR) return `Vu il y a ${Math.floor(ago / MINUTE)} min`;
	if (ago < DAY) return `Vu il y a ${Math.floor(ago / HOUR)} h`;
	return `Vu il y a ${Math.floor(ago / DAY)} j`;
}
