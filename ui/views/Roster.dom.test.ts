import { fireEvent, screen, within } from '@testing-library/svelte';
import { describe, expect, it, vi } from 'vitest';
import { taskById, tasksOf, type TaskDef } from '../model';
import { gaugeTitle } from './logic';
import Roster from './Roster.svelte';
import { legion, member, renderView } from '../testing/viewEnv';

// Whole screens render slowly under jsdom on a busy machine.
vi.setConfig({ testTimeout: 30_000 });

const rows = () => [...document.querySelectorAll('.list .member .name')].map((e) => e.textContent);

function roster(l: ReturnType<typeof legion>, selected: string | null = null) {
	const onopen = vi.fn();
	const r = renderView(Roster, { selected, onopen }, l.store);
	return { ...r, onopen };
}

describe('roster', () => {
	it('a legion of one: the own row, then the empty line; counts everyone', () => {
		const l = legion('me', [member('me', 'Aube')], { online: [] });
		roster(l);
		expect(rows()).toEqual(['Aube']);
		expect(screen.getByText('Aucun membre ne correspond.')).toBeTruthy();
		expect(document.querySelector('.counts')?.textContent).toBe('1\u00a0daevas · 1\u00a0en ligne');
		expect(document.querySelector('.item.own .tag')?.textContent).toBe('Moi');
	});

	it('keeps the own row first whatever the search and the filter', async () => {
		const l = legion('me', [
			member('me', 'Zélie', { classes: ['cleric'] }),
			member('1', 'Éloise', { classes: ['templar', 'cleric'] }),
			member('2', 'Eloise', { classes: ['sorcerer'] }),
		]);
		roster(l);
		const search = screen.getByRole('searchbox', { name: 'Rechercher un membre' });
		await fireEvent.input(search, { target: { value: ' ÉLO ' } });
		expect(rows()).toEqual(['Zélie', 'Éloise']);
		await fireEvent.input(search, { target: { value: 'personne' } });
		expect(rows()).toEqual(['Zélie']);
		expect(screen.getByText('Aucun membre ne correspond.')).toBeTruthy();
	});

	it('class filters toggle back to Tous; Tous and En ligne set the filter', async () => {
		const l = legion(
			'me',
			[
				member('1', 'Alma', { classes: ['templar', 'cleric'] }),
				member('2', 'Brune', { classes: ['cleric'] }),
				member('3', 'Cyan', { classes: ['sorcerer'] }),
			],
			{ online: ['3'] },
		);
		roster(l);
		const filters = within(screen.getByRole('group', { name: 'Filtrer' }));
		const tous = filters.getByRole('button', { name: 'Tous' });
		const cleric = filters.getByRole('button', { name: 'Clerc' });
		await fireEvent.click(cleric);
		expect(rows()).toEqual(['Moi-même', 'Alma', 'Brune']);
		expect(cleric.classList.contains('on')).toBe(true);
		await fireEvent.click(filters.getByRole('button', { name: 'Templier' }));
		expect(rows()).toEqual(['Moi-même', 'Alma']);
		await fireEvent.click(filters.getByRole('button', { name: 'Templier' }));
		expect(tous.classList.contains('on')).toBe(true);
		expect(rows()).toEqual(['Moi-même', 'Cyan', 'Alma', 'Brune']);
		await fireEvent.click(filters.getByRole('button', { name: 'En ligne' }));
		expect(rows()).toEqual(['Moi-même', 'Cyan']);
		await fireEvent.click(tous);
		await fireEvent.click(tous);
		expect(tous.classList.contains('on')).toBe(true);
		expect(rows()).toHaveLength(4);
	});

	it('orders online, then registered, then by name, and re-sorts on presence live', () => {
		const l = legion(
			'me',
			[
				member('1', 'Zoé'),
				member('2', 'Anna', { registered: false }),
				member('3', 'émile'),
				member('4', 'Eliot'),
			],
			{ online: ['2'] },
		);
		roster(l);
		expect(rows()).toEqual(['Moi-même', 'Anna', 'Eliot', 'émile', 'Zoé']);
		const anna = screen.getByText('Anna').closest('button') as HTMLElement;
		expect(anna.classList.contains('ghost')).toBe(true);
		expect(within(anna).getByText('Pas encore inscrit')).toBeTruthy();
		expect(within(anna).getByTitle('En ligne')).toBeTruthy();

		l.send({ type: 'presence', id: '1', online: true });
		expect(rows()).toEqual(['Moi-même', 'Zoé', 'Anna', 'Eliot', 'émile']);
		expect(document.querySelector('.online-count')?.textContent).toBe('3');
	});

	it('gauges show the day and week fractions, their tooltip and the full state', () => {
		const daily = tasksOf('daily');
		const weekly = tasksOf('weekly');
		const values: [string, TaskDef, number][] = [
			...daily.map((t): [string, TaskDef, number] => ['1', t, t.target]),
			...weekly.slice(0, 3).map((t): [string, TaskDef, number] => ['1', t, t.target]),
			['1', taskById('weekly.ascension') as TaskDef, 0],
			['2', daily[0], 1],
			['2', daily[1], 1], // 1 of 2: not done
		];
		const l = legion('me', [member('1', 'Alma'), member('2', 'Brune')], { values });
		roster(l);
		const alma = screen.getByText('Alma').closest('button') as HTMLElement;
		const gauges = alma.querySelector('.gauges') as HTMLElement;
		expect(gauges.title).toBe(gaugeTitle(1, 3 / weekly.length));
		expect(gauges.querySelector('.day')?.classList.contains('full')).toBe(true);
		expect(gauges.querySelector('.week')?.classList.contains('full')).toBe(false);
		const width = (gauges.querySelector('.week .gauge-fill') as HTMLElement).style.width;
		expect(parseFloat(width)).toBeCloseTo((3 / weekly.length) * 100, 2);
		const brune = screen.getByText('Brune').closest('button') as HTMLElement;
		expect((brune.querySelector('.gauges') as HTMLElement).title).toBe(
			gaugeTitle(1 / daily.length, 0),
		);
	});

	it('marks the selected row active and opens a member on click', async () => {
		const l = legion('me', [member('1', 'Alma', { classes: ['templar', 'cleric'] })]);
		const { onopen } = roster(l, '1');
		const alma = screen.getByText('Alma').closest('button') as HTMLElement;
		expect(alma.classList.contains('active')).toBe(true);
		expect(alma.style.getPropertyValue('--row')).toBe('#6a86d0');
		const emblem = within(alma).getByRole('img', { name: 'Templier' });
		expect(emblem.getAttribute('src')).toBe('/classes/templar.png');
		expect(emblem.getAttribute('title')).toBe('Templier (+1)');
		await fireEvent.click(alma);
		expect(onopen).toHaveBeenCalledWith('1');
	});
});
