import { describe, expect, it } from 'vitest';
import { TASKS } from '../model';
import type { Member, MemberId } from '../sync/protocol';
import { gaugeTitle, guildGroups, leadingInt, nextSelection, rosterOrder } from './logic';
import { overlayFreq } from './routing';

function m(id: string, name: string, extra: Partial<Member> = {}): Member {
	return { id, name, classes: [], registered: true, officer: false, ...extra };
}
const names = (list: Member[]) => list.map((x) => x.name);

describe('roster order', () => {
	it('lower-cases the French way without folding accents, ignoring outer spaces', () => {
		const all = [m('1', 'Éloise'), m('2', 'Eloise'), m('3', 'éLOdie')];
		expect(names(rosterOrder(all, null, new Set(), '  ÉLO ', 'all'))).toEqual(['éLOdie', 'Éloise']);
		expect(names(rosterOrder(all, null, new Set(), 'elo', 'all'))).toEqual(['Eloise']);
	});

	it('leaves out the own member, whatever the search', () => {
		const all = [m('me', 'Aube'), m('2', 'Brume')];
		expect(names(rosterOrder(all, 'me', new Set(), '', 'all'))).toEqual(['Brume']);
		expect(rosterOrder([m('me', 'Aube')], 'me', new Set(['me']), '', 'all')).toEqual([]);
	});

	it('puts online before offline, registered before not, then names by French collation', () => {
		const all = [
			m('1', 'Zoé'),
			m('2', 'Enzo', { registered: false }),
			m('3', 'Émile'),
			m('4', 'Eliot'),
			m('5', 'Joueur2'),
			m('6', 'Joueur10'),
			m('7', 'Anna', { registered: false }),
		];
		const online = new Set<MemberId>(['2', '1', '6']);
		expect(names(rosterOrder(all, null, online, '', 'all'))).toEqual([
			'Joueur10',
			'Zoé',
			'Enzo', // online but not registered
			'Eliot',
			'Émile',
			'Joueur2',
			'Anna',
		]);
	});

	it('keeps the store order among names that compare equal (case and accents)', () => {
		const all = [m('1', 'zoe'), m('2', 'Zoé'), m('3', 'ZOE'), m('4', 'Alma')];
		expect(rosterOrder(all, null, new Set(), '', 'all').map((x) => x.id)).toEqual([
			'4',
			'1',
			'2',
			'3',
		]);
		const reversed = [all[2], all[1], all[0], all[3]];
		expect(rosterOrder(reversed, null, new Set(), '', 'all').map((x) => x.id)).toEqual([
			'4',
			'3',
			'2',
			'1',
		]);
	});

	it('filters by presence or by a class anywhere in the list', () => {
		const all = [
			m('1', 'A', { classes: ['templar', 'cleric'] }),
			m('2', 'B', { classes: ['cleric'] }),
			m('3', 'C', { classes: ['elementalist'] }),
		];
		expect(names(rosterOrder(all, null, new Set(), '', 'cleric'))).toEqual(['A', 'B']);
		expect(names(rosterOrder(all, null, new Set(), '', 'templar'))).toEqual(['A']);
		expect(names(rosterOrder(all, null, new Set(), '', 'spiritmaster'))).toEqual([]);
		expect(names(rosterOrder(all, null, new Set<MemberId>(['3']), '', 'online'))).toEqual(['C']);
	});
});

describe('gauge tooltip', () => {
	it.each([
		[3 / 4, 3 / 9, 'Jour 75 % · Semaine 33 %'],
		[0.125, 0.005, 'Jour 13 % · Semaine 1 %'], // halves upward
		[0, 1, 'Jour 0 % · Semaine 100 %'],
		[2 / 3, 0.994, 'Jour 67 % · Semaine 99 %'],
	])('%f and %f read %s', (day, week, text) => {
		expect(gaugeTitle(day, week)).toBe(text);
	});
});

describe('quantity field reading', () => {
	it.each([
		['7x', 7],
		['  12', 12],
		['-3', -3],
		['+4', 4],
		['25', 25],
		['007', 7],
		['1 2', 1],
		['abc', null],
		['', null],
		['x7', null],
		['--3', null],
		['- 3', null],
		['.5', null],
	])('%j gives %j', (text, n) => {
		expect(leadingInt(text)).toBe(n);
	});
});

describe('selection rule', () => {
	it.each([
		['identity known, nothing selected', 'a', null, null, false, 'a'],
		['another member selected and present', 'a', 'a', 'b', true, 'b'],
		['selected member left the roster', 'a', 'a', 'b', false, 'a'],
		['new identity after sign-in as another member', 'c', 'a', 'b', true, 'c'],
		['same identity seen again after a sign-out', 'a', null, 'b', true, 'a'],
		['signed out: selection kept', null, 'a', 'b', false, 'b'],
		['no identity yet, nothing selected', null, null, null, false, null],
	] as const)('%s', (_, me, last, selected, present, expected) => {
		expect(nextSelection(me, last, selected, present)).toBe(expected);
	});
});

describe('window routing', () => {
	it.each([
		['overlay-weekly', 'weekly'],
		['overlay-daily', 'daily'],
		['overlay-once', 'once'],
		['main', null],
		['overlay-monthly', null],
		['overlay-daily-2', null],
		['Overlay-daily', null],
		['xoverlay-daily', null],
		[null, null],
	])('label %j routes to %j', (label, freq) => {
		expect(overlayFreq(label)).toBe(freq);
	});
});

describe('guild table', () => {
	const tasksIn = (freq: string) => TASKS.filter((x) => x.freq === freq);

	it('shows the daily and weekly columns for both, the once columns alone', () => {
		expect(guildGroups('both').map((g) => [g.section.freq, g.tasks])).toEqual([
			['daily', tasksIn('daily')],
			['weekly', tasksIn('weekly')],
		]);
		expect(guildGroups('once').flatMap((g) => g.tasks)).toEqual(tasksIn('once'));
		expect(guildGroups('weekly').map((g) => g.section.title)).toEqual(['Hebdomadaire']);
	});
});
