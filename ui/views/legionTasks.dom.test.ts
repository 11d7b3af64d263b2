import { fireEvent, screen, within } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tasksOf, type LegionTaskData } from '../model';
import Overlay from '../overlay/Overlay.svelte';
import GuildTable from './GuildTable.svelte';
import HistoryBlock from './HistoryBlock.svelte';
import { legion, member, renderView, type Legion } from '../testing/viewEnv';

vi.setConfig({ testTimeout: 30_000 });

const RAID: LegionTaskData = {
	id: 'legion-1',
	freq: 'weekly',
	label: 'Raid de légion',
	detail: 'Samedi 21 h',
	target: 3,
};
const DONS: LegionTaskData = { id: 'legion-2', freq: 'daily', label: 'Dons au coffre', target: 1 };
const [DAILY, WEEKLY] = [tasksOf('daily').length, tasksOf('weekly').length];

function withTasks(me: string, officer: boolean, tasks: LegionTaskData[] = [RAID]): Legion {
	const l = legion(me, [
		member(me, 'Moi', { officer }),
		member('a', 'Aelis'),
		member('b', 'Brennor'),
		member('118034250000000002', 'Caïra'),
	]);
	l.send({ type: 'legion-tasks', tasks });
	return l;
}
const raid = (l: Legion) => l.store.taskById(RAID.id)!;
const sent = (l: Legion) => l.net.last.messages().filter((m) => `${m.type}`.startsWith('legion-'));
const rowNames = () =>
	[...document.querySelectorAll('tbody th .who-name')].map((e) => e.textContent);

describe('a legion task in the overview', () => {
	it('is the last column of its section, with its mark, counted in the totals', () => {
		const l = withTasks('me', false);
		l.progress('a', raid(l), 3);
		renderView(GuildTable, { onopen: () => {} }, l.store);
		const columns = [...document.querySelectorAll('th.column')];
		expect(columns).toHaveLength(DAILY + WEEKLY + 1);
		const last = columns.at(-1)!;
		expect(last.textContent?.trim()).toBe('Raid de légion');
		expect(last.querySelector('[aria-label="Tâche de la légion"]')).toBeTruthy();
		expect(document.querySelector('tbody tr[data-id="a"] .total')?.textContent).toBe(
			`1/${DAILY + WEEKLY + 1}`,
		);
	});

	it('sorts by its header, counts its finishers at the foot and copies the mentions', async () => {
		const writeText = vi.fn(async (_: string) => {});
		Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
		const l = withTasks('me', false);
		renderView(GuildTable, { onopen: () => {} }, l.store);
		l.progress('b', raid(l), 3);
		l.progress('me', raid(l), 1);
		await fireEvent.click(document.querySelector('th.column:last-child button')!);
		await new Promise<void>((r) => requestAnimationFrame(() => r()));
		flushSync();
		// Not finished first, the least advanced first.
		expect(rowNames()).toEqual(['Aelis', 'Caïra', 'Moi', 'Brennor']);

		const foot = screen.getByRole('button', {
			name: "Qui n'a pas terminé : Raid de légion (1 ont terminé)",
		});
		await fireEvent.click(foot);
		const bar = screen.getByRole('region', { name: 'Sélection' });
		expect(within(bar).getByText('Raid de légion')).toBeTruthy();
		await fireEvent.click(within(bar).getByRole('button', { name: 'Copier les mentions' }));
		expect(writeText).toHaveBeenCalledWith('@Aelis <@118034250000000002> @Moi');

		// A changed target moves the counts at once.
		l.send({ type: 'legion-tasks', tasks: [{ ...RAID, target: 1 }] });
		expect(
			screen.getByRole('button', { name: "Qui n'a pas terminé : Raid de légion (2 ont terminé)" }),
		).toBeTruthy();
	});

	it('leaves every column and count when retired', () => {
		const l = withTasks('me', false);
		l.progress('a', raid(l), 3);
		renderView(GuildTable, { onopen: () => {} }, l.store);
		l.send({ type: 'legion-tasks', tasks: [] });
		expect(document.querySelectorAll('th.column')).toHaveLength(DAILY + WEEKLY);
		expect(document.querySelector('tbody tr[data-id="a"] .total')?.textContent).toBe(
			`0/${DAILY + WEEKLY}`,
		);
	});
});

describe('the "Tâches de la légion" panel', () => {
	it('is offered to officers only', () => {
		renderView(GuildTable, { onopen: () => {} }, withTasks('me', false).store);
		expect(screen.queryByRole('button', { name: /Tâches de la légion/ })).toBeNull();
	});

	it('adds, edits and, after a confirmation, retires a task from the keyboard', async () => {
		const l = withTasks('me', true);
		renderView(GuildTable, { onopen: () => {} }, l.store);
		await fireEvent.click(screen.getByRole('button', { name: /Tâches de la légion/ }));
		const panel = screen.getByRole('region', { name: 'Tâches de la légion' });
		expect(within(panel).getByText('1 / 24')).toBeTruthy();
		// Focus starts in the form.
		const label = within(panel).getAllByLabelText('Intitulé').at(-1) as HTMLInputElement;
		expect(document.activeElement).toBe(label);

		await fireEvent.input(label, { target: { value: '  Défense de la forteresse ' } });
		await fireEvent.change(within(panel).getByLabelText('Section'), {
			target: { value: 'daily' },
		});
		const targets = within(panel).getAllByLabelText('Objectif');
		await fireEvent.input(targets.at(-1)!, { target: { value: '2' } });
		await fireEvent.submit(label.form!);
		expect(sent(l)).toEqual([
			{ type: 'legion-task-add', freq: 'daily', label: 'Défense de la forteresse', target: 2 },
		]);
		expect(label.value).toBe('');

		// An over-long target is said at once and not sent.
		await fireEvent.input(label, { target: { value: 'Siège' } });
		await fireEvent.input(targets.at(-1)!, { target: { value: '1000' } });
		expect(within(panel).getByText("L'objectif est un nombre entier de 1 à 999.")).toBeTruthy();
		await fireEvent.submit(label.form!);
		expect(sent(l)).toHaveLength(1);

		await fireEvent.click(within(panel).getByRole('button', { name: 'Modifier' }));
		const edit = within(panel).getAllByLabelText('Intitulé')[0] as HTMLInputElement;
		await fireEvent.input(edit, { target: { value: 'Raid' } });
		await fireEvent.submit(edit.form!);
		expect(sent(l).at(-1)).toEqual({
			type: 'legion-task-edit',
			id: 'legion-1',
			label: 'Raid',
			detail: 'Samedi 21 h',
			target: 3,
		});

		await fireEvent.click(within(panel).getByRole('button', { name: 'Retirer…' }));
		expect(within(panel).getByRole('alert').textContent).toContain('Retirer « Raid de légion » ?');
		// Escape steps back from the confirmation, without retiring.
		await fireEvent.keyDown(panel, { key: 'Escape' });
		expect(within(panel).queryByRole('alert')).toBeNull();
		await fireEvent.click(within(panel).getByRole('button', { name: 'Retirer…' }));
		await fireEvent.click(within(panel).getByRole('button', { name: 'Retirer' }));
		expect(sent(l).at(-1)).toEqual({ type: 'legion-task-retire', id: 'legion-1' });

		// Escape closes the panel and gives the focus back to its button.
		await fireEvent.keyDown(panel, { key: 'Escape' });
		expect(screen.queryByRole('region', { name: 'Tâches de la légion' })).toBeNull();
		expect(document.activeElement?.textContent).toContain('Tâches de la légion');
	});

	it('follows changes made in other windows', async () => {
		const l = withTasks('me', true);
		renderView(GuildTable, { onopen: () => {} }, l.store);
		await fireEvent.click(screen.getByRole('button', { name: /Tâches de la légion/ }));
		l.send({ type: 'legion-tasks', tasks: [RAID, DONS] });
		const panel = screen.getByRole('region', { name: 'Tâches de la légion' });
		expect(within(panel).getByText('Dons au coffre')).toBeTruthy();
		expect(within(panel).getByText('2 / 24')).toBeTruthy();
	});
});

describe('a legion task in an overlay and the history', () => {
	beforeEach(() => vi.useFakeTimers({ now: new Date('2024-04-01T10:00:00Z') }));
	afterEach(() => vi.useRealTimers());

	it('comes after the built-in tasks of its overlay and counts in its progress', async () => {
		const l = withTasks('me', false);
		renderView(Overlay, { freq: 'weekly' as const, store: l.store, desktop: false }, l.store);
		const labels = [...document.querySelectorAll('.task .label')].map((e) => e.textContent);
		expect(labels).toHaveLength(WEEKLY + 1);
		expect(labels.at(-1)).toBe('Raid de légion');
		await fireEvent.click(document.querySelectorAll('.task').item(WEEKLY));
		expect(l.store.value('me', raid(l))).toBe(1);
		expect(l.store.done('me', 'weekly')).toEqual({ done: 0, total: WEEKLY + 1 });
	});

	it("counts in the current day's mark of the history", () => {
		const l = withTasks('me', false, [DONS]);
		for (const t of tasksOf('daily')) l.progress('me', t, t.target);
		renderView(HistoryBlock, { memberId: 'me' }, l.store);
		const day = { period: 'd:2024-04-01', done: DAILY, total: DAILY + 1 };
		l.send({
			type: 'history',
			member: 'me',
			days: [{ period: 'd:2024-03-31', done: DAILY, total: DAILY }, day],
			weeks: [{ period: 'w:2024-03-27', done: 0, total: WEEKLY }],
			streak: { days: 1, weeks: 0 },
		});
		const marks = [...document.querySelectorAll('.daily .mark')];
		expect(marks.at(-1)!.classList.contains('complete')).toBe(false);
		l.progress('me', l.store.taskById('legion-2')!, 1);
		expect(marks.at(-1)!.classList.contains('complete')).toBe(true);
		expect(screen.getByText('Série : 2 jours')).toBeTruthy();
	});
});
