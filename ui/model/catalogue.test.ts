import { describe, expect, test } from 'vitest';
import {
	FREQS,
	SECTIONS,
	TASKS,
	isDone,
	sectionCount,
	sectionOf,
	taskById,
	tasksOf,
	withLegionTasks,
	type TaskDef,
} from './catalogue';

describe('catalogue invariants', () => {
	test('sections are daily, weekly, once, in that order, with their fixed texts', () => {
		expect(SECTIONS).toEqual([
			{ freq: 'daily', title: 'Quotidien', subtitle: 'Se décoche chaque jour à 5 h' },
			{ freq: 'weekly', title: 'Hebdomadaire', subtitle: 'Se décoche le mercredi à 5 h' },
			{ freq: 'once', title: 'Une seule fois', subtitle: 'Objectifs permanents' },
		]);
		expect(SECTIONS.map((s) => s.freq)).toEqual(FREQS);
	});

	test('tasks have unique ids made of their freq, a dot and a slug', () => {
		expect(TASKS.length).toBeGreaterThan(0);
		expect(new Set(TASKS.map((t) => t.id)).size).toBe(TASKS.length);
		for (const t of TASKS) expect(t.id).toMatch(new RegExp(`^${t.freq}\\.[a-z0-9-]+$`));
	});

	test('each section holds one non-empty contiguous run of tasks, in section order', () => {
		const runs: [string, number][] = [];
		for (const t of TASKS) {
			const last = runs.at(-1);
			if (last && last[0] === t.freq) last[1] += 1;
			else runs.push([t.freq, 1]);
		}
		expect(runs.map(([freq]) => freq)).toEqual(FREQS);
	});

	test('targets are whole numbers of at least 1; counters are exactly the tabulated ones', () => {
		for (const t of TASKS) expect(Number.isInteger(t.target) && t.target >= 1).toBe(true);
		const counters = Object.fromEntries(
			TASKS.filter((t) => t.target > 1).map((t) => [t.id, t.target]),
		);
		expect(counters).toEqual({
			'daily.shugo': 2,
			'daily.nightmare': 2,
			'weekly.odyle-bought': 20,
			'weekly.odyle-crafted': 20,
			'weekly.daily-dungeons': 14,
			'weekly.fissure-tickets': 21,
			'weekly.instant-clear': 21,
			'once.orb-chests': 10,
		});
	});

	test('texts use the plain apostrophe, ordinary spaces and " · " (U+00B7) as separator', () => {
		for (const t of TASKS) {
			for (const text of [t.short, t.label, t.detail ?? '']) {
				expect(text).not.toMatch(/[\u2019\u00a0\u202f]/);
				for (const m of text.matchAll(/\u00b7/g)) {
					expect(text.slice(m.index - 1, m.index + 2)).toBe(' \u00b7 ');
				}
			}
		}
		// Only the seven tabulated tasks carry a detail line; the others have no `detail` at all.
		expect(TASKS.filter((t) => 'detail' in t).map((t) => [t.id, t.detail])).toEqual([
			['weekly.odyle-bought', 'Wind Breeze Merchant \u00b7 16 serveur + 4 personnage'],
			['weekly.daily-dungeons', 'Les 14 entrées de base'],
			['weekly.fissure-tickets', 'Wind Breeze Merchant \u00b7 onglet Special'],
			['weekly.instant-clear', 'Wind Breeze Merchant \u00b7 onglet Special'],
			['once.explore-asmodian', 'Sealed Dungeons, Strongholds'],
			['once.explore-elyos', 'En invasion via les Rifts \u00b7 Sealed Dungeons, Strongholds'],
			['once.orb-chests', 'Succès'],
		]);
	});

	test.each([
		['daily.odyle-dungeons', 'Odyle 0', "Donjons jusqu'à 0 Odyle"],
		['weekly.abyss-quests', 'Abysses', "Quêtes d'Abysses"],
		['weekly.instant-clear', 'Instant', 'Instant Clear Tickets : Daily Dungeon achetés'],
		['once.explore-asmodian', 'Explo Asmo', 'Exploration 100 % côté Asmodien'],
		['once.other-feathers', 'Plumes hors Abysses', 'Toutes les plumes récupérées hors Abysses'],
	])('%s reads exactly "%s" / "%s"', (id, short, label) => {
		expect(taskById(id)).toMatchObject({ short, label });
	});

	test('the catalogue cannot be changed at run time', () => {
		expect(Object.isFrozen(TASKS) && TASKS.every(Object.isFrozen)).toBe(true);
		expect(Object.isFrozen(SECTIONS) && SECTIONS.every(Object.isFrozen)).toBe(true);
	});
});

describe('look-ups', () => {
	test('taskById finds every task by its exact id', () => {
		for (const t of TASKS) expect(taskById(t.id)).toBe(t);
	});

	test.each(['DAILY.DUTY', 'daily.duty ', 'daily.unknown', ''])('taskById(%j) is nothing', (id) => {
		expect(taskById(id)).toBeUndefined();
	});

	test('tasksOf gives each section its slice of the catalogue, in order', () => {
		expect(FREQS.flatMap((f) => tasksOf(f))).toEqual(TASKS);
		for (const f of FREQS) expect(tasksOf(f).every((t) => t.freq === f)).toBe(true);
	});

	test.each(['', 'Daily', 'ONCE', 'monthly', 'overlay-daily'])('tasksOf(%j) is empty', (freq) => {
		expect(tasksOf(freq)).toEqual([]);
	});

	test('sectionOf gives each Freq its section, and nothing for another text', () => {
		for (const s of SECTIONS) expect(sectionOf(s.freq)).toBe(s);
		expect(sectionOf('monthly')).toBeUndefined();
	});
});

describe('completion rule', () => {
	const shugo = taskById('daily.shugo')!;
	const fissure = taskById('weekly.fissure-tickets')!;

	test.each([
		[shugo, undefined, false],
		[shugo, 0, false],
		[shugo, 1, false],
		[shugo, 2, true],
		[fissure, 20, false],
		[fissure, 21, true],
		[fissure, 25, true],
	] as [TaskDef, number | undefined, boolean][])('%# %o at %s done=%s', (task, value, done) => {
		expect(isDone(task, value)).toBe(done);
	});

	test('a member with no values has done none of each section', () => {
		expect(FREQS.map((f) => sectionCount(f, () => undefined))).toEqual(
			FREQS.map((f) => ({ done: 0, total: tasksOf(f).length })),
		);
	});

	test('the count looks only at catalogue tasks of the section', () => {
		const values = new Map<string, number>([
			['daily.duty', 1],
			['daily.shugo', 1],
			['daily.nightmare', 7],
			['daily.ghost', 99],
			['weekly.fissure-tickets', 25],
		]);
		const seen: string[] = [];
		const count = sectionCount('daily', (t) => {
			seen.push(t.id);
			return values.get(t.id);
		});
		expect(count).toEqual({ done: 2, total: tasksOf('daily').length });
		expect(seen).toEqual(tasksOf('daily').map((t) => t.id));
		expect(sectionCount('monthly', () => 99)).toEqual({ done: 0, total: 0 });
	});
});

describe("with the legion's own tasks", () => {
	const legion = [
		{ id: 'legion-3', freq: 'once', label: 'Siège', target: 1 },
		{ id: 'legion-1', freq: 'daily', label: 'Dons', detail: 'Coffre', target: 2 },
		{ id: 'legion-2', freq: 'daily', label: 'Garde', detail: '', target: 1 },
	] as const;
	const all = withLegionTasks(legion);

	test('each section lists its built-in tasks, then the legion’s in the order given', () => {
		for (const f of FREQS) {
			const ids = tasksOf(f, all).map((t) => t.id);
			const own = legion.filter((t) => t.freq === f).map((t) => t.id);
			expect(ids).toEqual([...tasksOf(f).map((t) => t.id), ...own]);
		}
		expect(all.map((t) => t.freq)).toEqual(
			[...all.map((t) => t.freq)].sort((a, b) => FREQS.indexOf(a) - FREQS.indexOf(b)),
		);
		expect(withLegionTasks([])).toBe(TASKS);
	});

	test('lookups, counts and the completion rule take them like built-in tasks', () => {
		expect(taskById('legion-1', all)).toEqual({
			id: 'legion-1',
			freq: 'daily',
			short: 'Dons',
			label: 'Dons',
			detail: 'Coffre',
			target: 2,
			legion: true,
		});
		// An empty detail is no detail.
		expect('detail' in taskById('legion-2', all)!).toBe(false);
		expect(taskById('legion-1')).toBeUndefined();
		const values: Record<string, number> = { 'daily.duty': 1, 'legion-1': 1, 'legion-2': 1 };
		expect(sectionCount('daily', (t) => values[t.id], all)).toEqual({
			done: 2,
			total: tasksOf('daily').length + 2,
		});
		// The same list comes back for the same section, so views can compare it.
		expect(tasksOf('daily', all)).toBe(tasksOf('daily', all));
	});
});
