import { describe, expect, test } from 'vitest';
import {
	CLASSES,
	FALLBACK_COLOR,
	accentColor,
	classByKey,
	classLine,
	emblemSrc,
	emblemTooltip,
	hasClass,
	nameCollator,
	primaryClass,
} from './classes';

describe('class table', () => {
	test('eight classes in filter order, unique keys, lower-case six-digit colours', () => {
		expect(CLASSES.map((c) => c.key)).toEqual([
			'templar',
			'gladiator',
			'assassin',
			'ranger',
			'sorcerer',
			'spiritmaster',
			'cleric',
			'chanter',
		]);
		for (const c of CLASSES) expect(c.color).toMatch(/^#[0-9a-f]{6}$/);
		expect(FALLBACK_COLOR).toBe('#8f8778');
	});

	test('texts with accents and the one emblem not named after its key', () => {
		expect(CLASSES.map((c) => `${c.label} · ${c.role}`)).toEqual([
			'Templier · Tank',
			'Gladiateur · Mêlée',
			'Assassin · Mêlée',
			'Rôdeur · Distance',
			'Sorcier · Magie',
			'Spiritualiste · Invocateur',
			'Clerc · Soigneur',
			'Aède · Soutien',
		]);
		expect(CLASSES.filter((c) => c.icon !== `${c.key}.png`).map((c) => c.icon)).toEqual([
			'elementalist.png',
		]);
		expect(classByKey('assassin')?.aliases).toEqual([]);
		expect(classByKey('spiritmaster')?.aliases).toEqual(['spiritmaster', 'elementalist']);
	});

	test.each([
		['spiritmaster', 'Spiritualiste'],
		['chanter', 'Aède'],
		['elementalist', undefined],
		['Templar', undefined],
		['', undefined],
	])('classByKey(%j) is %s', (key, label) => {
		expect(classByKey(key)?.label).toBe(label);
	});
});

describe('display values of a member', () => {
	// classes, accent colour, emblem image, emblem tooltip, class line
	test.each([
		[
			['spiritmaster', 'cleric'],
			'#a24ea3',
			'/classes/elementalist.png',
			'Spiritualiste (+1)',
			'Spiritualiste · Invocateur',
		],
		[['ranger'], '#4fa283', '/classes/ranger.png', 'Rôdeur', 'Rôdeur · Distance'],
		// the count covers every key, known to the table or not
		[
			['templar', 'paladin', 'x'],
			'#6a86d0',
			'/classes/templar.png',
			'Templier (+2)',
			'Templier · Tank',
		],
		[[], FALLBACK_COLOR, undefined, 'Aucun rôle de classe', 'Sans rôle de classe'],
		// an alias is no key, and only the first key counts
		[['elementalist'], FALLBACK_COLOR, undefined, 'Aucun rôle de classe', 'Sans rôle de classe'],
		[
			['paladin', 'cleric'],
			FALLBACK_COLOR,
			undefined,
			'Aucun rôle de classe',
			'Sans rôle de classe',
		],
	])('%j', (classes, color, src, tooltip, line) => {
		const member = { id: 1, name: 'Aya', classes, registered: true, officer: false };
		expect(accentColor(member)).toBe(color);
		expect(emblemSrc(member)).toBe(src);
		expect(emblemTooltip(member)).toBe(tooltip);
		expect(classLine(member)).toBe(line);
		expect(primaryClass(member)?.key).toBe(src ? classes[0] : undefined);
	});

	test('no member at all has no class and the fallback values', () => {
		for (const m of [null, undefined]) {
			expect(primaryClass(m)).toBeUndefined();
			expect(accentColor(m)).toBe(FALLBACK_COLOR);
			expect(emblemTooltip(m)).toBe('Aucun rôle de classe');
			expect(classLine(m)).toBe('Sans rôle de classe');
			expect(hasClass(m, 'templar')).toBe(false);
		}
	});

	test('the class filter finds a key in any place of the list', () => {
		const member = { classes: ['sorcerer', 'templar'] };
		expect(CLASSES.filter((c) => hasClass(member, c.key)).map((c) => c.key)).toEqual([
			'templar',
			'sorcerer',
		]);
	});
});

describe('name ordering', () => {
	test.each([
		['élodie', 'Elodie', 0],
		['Zoé', 'zoe', 0],
		['Émile', 'Eliot', 1],
		['Émile', 'Enzo', -1],
		['Joueur10', 'Joueur2', -1],
		['ana', 'Bob', -1],
		['Aya-Rin', 'AyaRin', -1],
	])('%s against %s', (a, b, sign) => {
		expect(Math.sign(nameCollator(a, b))).toBe(sign);
		expect(Math.sign(nameCollator(b, a))).toBe(-sign || 0);
	});

	test('sorting by name is stable for names that compare equal', () => {
		const names = ['Zoé', 'élodie', 'Bob', 'zoe', 'Elodie', 'ELODIE'];
		expect([...names].sort(nameCollator)).toEqual([
			'Bob',
			'élodie',
			'Elodie',
			'ELODIE',
			'Zoé',
			'zoe',
		]);
	});
});
