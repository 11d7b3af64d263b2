import { describe, expect, it } from 'vitest';
import { taskById, type TaskDef } from '../model';
import type { Member, MemberId } from '../sync/protocol';
import {
	NO_FILTER,
	filterActive,
	mentionLine,
	notFinished,
	overviewRows,
	seenText,
	type OverviewFilter,
} from './overview';

function m(id: MemberId, name: string, extra: Partial<Member> = {}): Member {
	return { id, name, classes: [], registered: true, officer: false, ...extra };
}
const abyss = taskById('weekly.abyss-quests') as TaskDef;
const odyle = taskById('weekly.odyle-bought') as TaskDef; // target 20
const duty = taskById('daily.duty') as TaskDef;

// Values by member and task id; anything missing is 0.
function valuesOf(table: Record<string, Record<string, number>>) {
	return (id: MemberId, t: TaskDef) => table[String(id)]?.[t.id] ?? 0;
}
const names = (rows: { member: Member }[]) => rows.map((r) => r.member.name);

describe('overview rows', () => {
	const members = [
		m('1', 'Zoé', { classes: ['gladiator'] }),
		m('2', 'Aube', { classes: ['cleric'] }),
		m('3', 'Émile', { classes: ['gladiator', 'cleric'] }),
		m('4', 'Brume', { registered: false, classes: ['gladiator'] }),
		m('5', 'eliot'),
	];
	const values = valuesOf({
		'1': { 'weekly.abyss-quests': 1, 'daily.duty': 1, 'weekly.odyle-bought': 20 },
		'2': { 'weekly.odyle-bought': 7 },
		'3': { 'weekly.abyss-quests': 1 },
		'5': { 'weekly.odyle-bought': 3 },
	});
	const columns = [duty, abyss, odyle];
	const none = new Set<MemberId>();

	it.each([
		['progress', ['Zoé', 'Émile', 'Aube', 'eliot']],
		['behind', ['Aube', 'eliot', 'Émile', 'Zoé']],
		['name', ['Aube', 'eliot', 'Émile', 'Zoé']],
	] as const)('sort %s orders by score then French name, unregistered left out', (sort, want) => {
		expect(names(overviewRows(members, columns, values, sort, null, NO_FILTER, none))).toEqual(
			want,
		);
	});

	it('by a task: not finished first, then by value, then name; finished last', () => {
		const rows = overviewRows(members, columns, values, 'progress', odyle, NO_FILTER, none);
		expect(names(rows)).toEqual(['Émile', 'eliot', 'Aube', 'Zoé']);
		const single = overviewRows(members, columns, values, 'name', abyss, NO_FILTER, none);
		expect(names(single)).toEqual(['Aube', 'eliot', 'Émile', 'Zoé']);
	});

	it('filters combine search text, online and class, and are off by default', () => {
		const online = new Set<MemberId>(['1', '2', '4']);
		const rows = (f: Partial<OverviewFilter>) =>
			names(overviewRows(members, columns, values, 'name', null, { ...NO_FILTER, ...f }, online));
		expect(filterActive(NO_FILTER)).toBe(false);
		expect(rows({ online: true, cls: 'gladiator' })).toEqual(['Zoé']);
		expect(rows({ cls: 'cleric' })).toEqual(['Aube', 'Émile']); // any of the classes
		expect(rows({ search: '  ÉMI ' })).toEqual(['Émile']);
		expect(rows({ search: 'emi' })).toEqual([]); // accents kept, as in the roster
		expect(filterActive({ ...NO_FILTER, search: '  ' })).toBe(false);
	});

	it('who has not finished a task, among the listed members only', () => {
		const listed = overviewRows(members, columns, values, 'name', null, NO_FILTER, none).map(
			(r) => r.member,
		);
		const ids = (t: TaskDef) => notFinished(listed, t, values).map((x) => x.id);
		expect(ids(abyss)).toEqual(['2', '5']);
		expect(ids(odyle)).toEqual(['2', '5', '3']); // the listed order, not by value
		expect(ids(abyss).includes('4')).toBe(false); // unregistered Brume is not listed
	});
});

describe('mentions', () => {
	it('Discord ids become <@id>, other rosters @Name, on one line', () => {
		expect(
			mentionLine([
				m('118034250000000002', 'Caïra'),
				m(42, 'Dorvan'),
				m('m-7', 'Aelis la Grande'),
				m('1234', 'Court'),
			]),
		).toBe('<@118034250000000002> @Dorvan @Aelis la Grande @Court');
		expect(mentionLine([])).toBe('');
	});
});

describe('last seen', () => {
	const now = Date.UTC(2026, 11, 15, 12, 0, 0);
	it.each([
		[{ lastOnline: now - 2 * 3600_000 - 5 }, false, 'Vu il y a 2 h'],
		[{ lastOnline: now - 30_000 }, false, "Vu à l'instant"],
		[{ lastOnline: now - 3 * 86400_000, lastEdit: now - 5 * 60_000 }, false, 'Vu il y a 5 min'],
		[{ lastEdit: now - 26 * 3600_000 }, false, 'Vu il y a 1 j'],
		[{ lastOnline: now + 5000 }, false, "Vu à l'instant"], // a clock a little ahead
		[{}, false, 'Jamais connecté'],
		[undefined, false, 'Jamais connecté'],
		[undefined, true, 'En ligne'],
	])('%o online=%s → %s', (seen, online, want) => {
		expect(seenText(now, seen, online)).toBe(want);
	});
});
