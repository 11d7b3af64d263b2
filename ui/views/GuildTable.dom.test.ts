import { fireEvent, screen, within } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { describe, expect, it, vi } from 'vitest';
import { taskById, tasksOf, type TaskDef } from '../model';
import type { MemberId } from '../sync/protocol';
import GuildTable from './GuildTable.svelte';
import { legion, member, renderView } from '../testing/viewEnv';

// Whole screens render slowly under jsdom on a busy machine.
vi.setConfig({ testTimeout: 30_000 });

const t = (id: string) => taskById(id) as TaskDef;
const [DAILY, WEEKLY, ONCE] = (['daily', 'weekly', 'once'] as const).map((f) => tasksOf(f).length);
/** The default columns (daily then weekly) and the position of a task among them. */
const COLUMNS = [...tasksOf('daily'), ...tasksOf('weekly')];
const col = (id: string) => COLUMNS.indexOf(t(id));
// Value changes re-sort the rows at the next frame.
const nextFrame = () =>
	new Promise<void>((r) => requestAnimationFrame(() => r())).then(() => flushSync());
const headers = () =>
	[...document.querySelectorAll('tbody th .who-name')].map((e) => e.textContent);
const totals = () => [...document.querySelectorAll('tbody .total')].map((e) => e.textContent);

function table() {
	const l = legion(
		'me',
		[
			member('me', 'Moi'),
			member('a', 'Émile'),
			member('u', 'Fantôme', { registered: false }),
			member('b', 'zoé'),
			member('c', 'Eliot'),
		],
		{
			online: ['u', 'b'],
			values: [
				['b', t('daily.duty'), 1],
				['b', t('weekly.odyle-bought'), 20],
				['a', t('daily.duty'), 1],
				['c', t('weekly.odyle-crafted'), 7],
				['me', t('once.orb-chests'), 3],
			],
		},
	);
	const onopen = vi.fn();
	renderView(GuildTable, { onopen }, l.store);
	return { l, onopen };
}

describe('guild table', () => {
	it('shows both daily and weekly by default: groups, columns, corner and totals', () => {
		table();
		const groups = [...document.querySelectorAll('th.group')];
		expect(groups.map((g) => [g.textContent, g.getAttribute('colspan')])).toEqual([
			['Quotidien', `${DAILY}`],
			['Hebdomadaire', `${WEEKLY}`],
		]);
		const columns = [...document.querySelectorAll('th.column')];
		expect(columns).toHaveLength(DAILY + WEEKLY);
		const crafted = columns[DAILY + tasksOf('weekly').indexOf(t('weekly.odyle-crafted'))];
		expect(crafted.textContent).toBe('Odyle craft');
		expect(crafted.getAttribute('title')).toBe("Recharges d'Odyle craftées");
		expect(columns.filter((c) => c.classList.contains('first')).map((c) => c.textContent)).toEqual([
			tasksOf('daily')[0].short,
			tasksOf('weekly')[0].short,
		]);
		// Unregistered members never appear, even online.
		expect(document.querySelector('th.corner')?.textContent).toBe('4 inscrits');
		expect(headers()).toEqual(['zoé', 'Émile', 'Eliot', 'Moi']);
		const all = DAILY + WEEKLY;
		expect(totals()).toEqual([`2/${all}`, `1/${all}`, `0/${all}`, `0/${all}`]);
	});

	it('sorts by name on request and back by progress, ties by name', async () => {
		table();
		const sort = within(screen.getByRole('group', { name: 'Tri' }));
		await fireEvent.click(sort.getByRole('button', { name: 'Nom' }));
		expect(headers()).toEqual(['Eliot', 'Émile', 'Moi', 'zoé']);
		await fireEvent.click(sort.getByRole('button', { name: 'Avancement' }));
		expect(headers()).toEqual(['zoé', 'Émile', 'Eliot', 'Moi']);
	});

	it('filters the sections; the once section has its own columns and scores', async () => {
		table();
		const shown = within(screen.getByRole('group', { name: 'Tâches affichées' }));
		await fireEvent.click(shown.getByRole('button', { name: 'Une seule fois' }));
		expect(document.querySelectorAll('th.column')).toHaveLength(ONCE);
		expect(totals()).toEqual(Array(4).fill(`0/${ONCE}`));
		await fireEvent.click(shown.getByRole('button', { name: 'Quotidien' }));
		expect(document.querySelectorAll('th.column')).toHaveLength(DAILY);
		expect(headers()).toEqual(['Émile', 'zoé', 'Eliot', 'Moi']);
		expect(document.querySelector('tbody .total')?.classList.contains('full')).toBe(false);
	});

	it('cells: gems, partial numbers only strictly between 0 and the target, tooltips', () => {
		const { l } = table();
		const row = (name: string) => screen.getByText(name).closest('tr') as HTMLElement;
		const cell = (name: string, index: number) => row(name).querySelectorAll('td.cell')[index];
		const [bought, crafted, duty] = [
			col('weekly.odyle-bought'), // target 20
			col('weekly.odyle-crafted'),
			col('daily.duty'),
		];
		expect(cell('zoé', bought).querySelector('.partial')?.textContent).toBe('');
		expect(cell('zoé', bought).querySelector('.gem')?.classList.contains('done')).toBe(true);
		expect(cell('zoé', bought).getAttribute('title')).toBe(
			"zoé · Recharges d'Odyle achetées : 20/20",
		);
		expect(cell('Eliot', crafted).querySelector('.partial')?.textContent).toBe('7');
		expect(cell('Eliot', bought).querySelector('.partial')?.textContent).toBe('');
		expect(cell('Eliot', bought).querySelector('.gem .fill')).toBeNull();
		expect(cell('zoé', duty).getAttribute('title')).toBe('zoé · Quêtes quotidiennes Duty : fait');
		expect(cell('Eliot', duty).getAttribute('title')).toBe(
			'Eliot · Quêtes quotidiennes Duty : à faire',
		);
		expect(row('Moi').classList.contains('me')).toBe(true);
		expect(within(row('zoé')).getByTitle('En ligne')).toBeTruthy();
		expect(within(row('Émile')).queryByTitle('En ligne')).toBeNull();

		l.progress('c', t('weekly.odyle-crafted'), 20);
		expect(cell('Eliot', crafted).querySelector('.partial')?.textContent).toBe('');
	});

	it('a new value patches its own cell in place, so the fill rises from where it was', () => {
		const { l } = table();
		const cells = () => [
			...(screen.getByText('Eliot').closest('tr') as HTMLElement).querySelectorAll('td.cell'),
		];
		const before = cells();
		const crafted = col('weekly.odyle-crafted');
		const fill = before[crafted].querySelector('.fill') as Element;
		expect(fill.getAttribute('height')).toBe(String((20 * 7) / 20));
		l.progress('c', t('weekly.odyle-crafted'), 15);
		const after = cells();
		// The same cells and the same fill element, its height changed: not a redrawn row.
		expect(after).toHaveLength(before.length);
		after.forEach((td, i) => expect(td).toBe(before[i]));
		expect(after[crafted].querySelector('.fill')).toBe(fill);
		expect(fill.getAttribute('height')).toBe(String((20 * 15) / 20));
		expect(after[crafted].querySelector('.partial')?.textContent).toBe('15');
		expect(after[crafted].getAttribute('title')).toBe("Eliot · Recharges d'Odyle craftées : 15/20");
	});

	it('foot counts finished members per column and follows live values and roster changes', async () => {
		const { l } = table();
		const foot = () =>
			[...document.querySelectorAll('tfoot td.count')].map((e) => Number(e.textContent));
		const finished: Record<string, number> = { 'daily.duty': 2, 'weekly.odyle-bought': 1 };
		expect(foot()).toEqual(COLUMNS.map((c) => finished[c.id] ?? 0));
		l.progress('c', t('daily.duty'), 1);
		expect(foot()[col('daily.duty')]).toBe(3);
		expect(headers()[0]).toBe('zoé');
		expect(totals()).toContain(`1/${DAILY + WEEKLY}`);
		l.progress('c', t('weekly.odyle-crafted'), 20);
		await nextFrame();
		expect(headers()).toEqual(['Eliot', 'zoé', 'Émile', 'Moi']); // reordered by score
		l.send({ type: 'member-removed', id: 'b' });
		expect(foot()[col('daily.duty')]).toBe(2);
		expect(document.querySelector('th.corner')?.textContent).toBe('3 inscrits');
		for (const n of foot()) expect(n).toBeLessThanOrEqual(3);
	});

	it('foot counts follow the rows the filter keeps, also when as many other rows replace them', async () => {
		table();
		const foot = () => Number(document.querySelector('tfoot td.count')?.textContent);
		const search = screen.getByRole('searchbox', { name: 'Filtrer le tableau par nom' });
		// One row each, "duty" done by Émile and not by Eliot.
		await fireEvent.input(search, { target: { value: 'émi' } });
		expect(headers()).toEqual(['Émile']);
		expect(foot()).toBe(1);
		await fireEvent.input(search, { target: { value: 'eli' } });
		expect(headers()).toEqual(['Eliot']);
		expect(foot()).toBe(0);
	});

	it('a full score is marked and every column can be completed', () => {
		const values = tasksOf('daily').map((task): ['me', TaskDef, number] => [
			'me',
			task,
			task.target,
		]);
		const l = legion('me', [], { values });
		renderView(GuildTable, { onopen: () => {} }, l.store);
		const shown = within(screen.getByRole('group', { name: 'Tâches affichées' }));
		return fireEvent.click(shown.getByRole('button', { name: 'Quotidien' })).then(() => {
			const total = document.querySelector('tbody .total') as HTMLElement;
			expect(total.textContent).toBe(`${DAILY}/${DAILY}`);
			expect(total.classList.contains('full')).toBe(true);
		});
	});

	it('a member button opens their sheet', async () => {
		const { onopen } = table();
		await fireEvent.click(screen.getByRole('button', { name: /Eliot/ }));
		expect(onopen).toHaveBeenCalledWith('c');
	});
});

describe('guild table with a long roster', () => {
	// 60 members, `duty` done by every third: jsdom has no layout, so the view is the window's
	// 768 px and rows are 35 px (21 rows in view plus 8 of overscan below).
	function long() {
		const members = Array.from({ length: 60 }, (_, i) =>
			member(`m${i}`, `Membre ${String(i).padStart(2, '0')}`),
		);
		const values = members
			.filter((_, i) => i % 3 === 0)
			.map((m): [MemberId, TaskDef, number] => [m.id, t('daily.duty'), 1]);
		const l = legion('m0', members, { values });
		renderView(GuildTable, { onopen: () => {} }, l.store);
		const frame = document.querySelector('.frame') as HTMLElement;
		const scrollTo = async (y: number) => {
			Object.defineProperty(frame, 'scrollTop', { value: y, configurable: true });
			await fireEvent.scroll(frame);
		};
		return { l, frame, scrollTo };
	}
	const drawn = () => [...document.querySelectorAll<HTMLElement>('tbody tr[data-id]')];

	it('draws only the rows in view, numbered among all rows, with foot counts over everyone', async () => {
		const { scrollTo } = long();
		const table = document.querySelector('table') as HTMLElement;
		expect(table.getAttribute('aria-rowcount')).toBe('63');
		expect(drawn()).toHaveLength(29);
		expect(drawn()[0].getAttribute('aria-rowindex')).toBe('3');
		expect(document.querySelector('tfoot tr')?.getAttribute('aria-rowindex')).toBe('63');
		expect(document.querySelector('tfoot td.count')?.textContent?.trim()).toBe('20');
		expect(document.querySelector('th.corner')?.textContent).toBe('60 inscrits');
		// The spacer below stands for the 31 rows not drawn.
		const spacers = [...document.querySelectorAll<HTMLElement>('tbody tr.spacer')];
		expect(spacers.map((s) => s.style.height)).toEqual([`${31 * 35}px`]);

		await scrollTo(64 + 35 * 40);
		const rows = drawn();
		expect(rows[0].getAttribute('aria-rowindex')).toBe(String(32 + 3));
		expect(rows.at(-1)?.getAttribute('aria-rowindex')).toBe('62');
		expect([...document.querySelectorAll<HTMLElement>('tbody tr.spacer')][0].style.height).toBe(
			`${32 * 35}px`,
		);
	});

	it('re-sorts a burst of value changes once, at the next frame', async () => {
		const { l } = long();
		const sorted = vi.spyOn(Array.prototype, 'sort');
		// Three members below the done ones each finish two tasks: no sort per message.
		for (const id of ['m1', 'm2', 'm4']) {
			l.progress(id, t('daily.duty'), 1);
			l.progress(id, t('daily.odyle-dungeons'), 1);
		}
		expect(sorted).not.toHaveBeenCalled();
		sorted.mockRestore();
		expect(headers()[0]).toBe('Membre 00');
		await nextFrame();
		expect(headers().slice(0, 3)).toEqual(['Membre 01', 'Membre 02', 'Membre 04']);
	});

	it('holds a re-sort that would move the row under the pointer until it leaves', async () => {
		const { l } = long();
		const row = drawn()[2];
		expect(row.dataset.id).toBe('m6');
		await fireEvent.pointerOver(row.querySelector('.who-name') as Element);
		l.progress('m50', t('daily.odyle-dungeons'), 1);
		l.progress('m50', t('weekly.abyss-quests'), 1);
		await nextFrame();
		expect(drawn()[2].dataset.id).toBe('m6');
		await fireEvent.pointerLeave(document.querySelector('tbody') as Element);
		await nextFrame();
		expect(drawn()[0].dataset.id).toBe('m50');
		expect(drawn()[3].dataset.id).toBe('m6');
	});

	it('keeps keyboard focus on a row that scrolls out and back', async () => {
		const { frame, scrollTo } = long();
		const button = drawn()[1].querySelector('.who-button') as HTMLElement;
		const id = drawn()[1].dataset.id;
		button.focus();
		await scrollTo(64 + 35 * 45);
		expect(drawn().some((r) => r.dataset.id === id)).toBe(false);
		expect(document.activeElement).toBe(frame);
		await scrollTo(0);
		expect((document.activeElement?.closest('tr') as HTMLElement).dataset.id).toBe(id);
		// Focus moved elsewhere meanwhile is left where the user put it.
		await scrollTo(64 + 35 * 45);
		(document.querySelector('.segment') as HTMLElement).focus();
		await scrollTo(0);
		expect(document.activeElement?.classList.contains('segment')).toBe(true);
	});
});
