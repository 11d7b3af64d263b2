import { afterEach, describe, expect, it } from 'vitest';
import type { TaskDef } from '../model';
import { forgetSpareCells, RowCells, type CellView } from './overviewCells';

const counter: TaskDef = { id: 'd.c', freq: 'daily', short: 'C', label: 'Compteur', target: 3 };
const tick: TaskDef = { id: 'd.t', freq: 'daily', short: 'T', label: 'Case', target: 1 };

const views = (values: number[], tasks = [counter, tick]): CellView[] =>
	tasks.map((task, i) => ({
		task,
		value: values[i]!,
		first: i === 0,
		title: `${task.id}=${values[i]}`,
	}));

/** A drawn row: its total cell, before which the task cells go. */
function row(): { tr: HTMLTableRowElement; total: HTMLTableCellElement } {
	const table = document.createElement('table');
	const tr = table.insertRow();
	const total = tr.insertCell();
	document.body.append(table);
	return { tr, total };
}

const shown = (tr: HTMLTableRowElement) =>
	[...tr.querySelectorAll('td.cell')].map((td) => [
		td.getAttribute('title'),
		td.classList.contains('first'),
		td.querySelector('.partial')?.textContent,
		td.querySelector('svg')?.classList.contains('done'),
	]);

describe('row cells drawn again for the same key', () => {
	afterEach(() => {
		document.body.replaceChildren();
		forgetSpareCells();
	});

	it('takes back the cells of a row that left the document, patched to the values of now', () => {
		const first = row();
		new RowCells(first.total, 15, 'm1').update(views([1, 0]));
		const before = [...first.tr.querySelectorAll('td.cell')];
		first.tr.closest('table')!.remove();

		const again = row();
		new RowCells(again.total, 15, 'm1').update(views([3, 1]));
		const after = [...again.tr.querySelectorAll('td.cell')];
		expect(after).toEqual(before);
		expect(again.tr.lastElementChild).toBe(again.total);
		// The same cells as freshly drawn ones would show.
		const fresh = row();
		new RowCells(fresh.total, 15).update(views([3, 1]));
		expect(shown(again.tr)).toEqual(shown(fresh.tr));
		expect(shown(again.tr)).toEqual([
			['d.c=3', true, '', true],
			['d.t=1', false, '', true],
		]);
	});

	it('fits the cells taken back to other columns', () => {
		const first = row();
		new RowCells(first.total, 15, 'm1').update(views([2, 1]));
		first.tr.closest('table')!.remove();
		const fewer = row();
		new RowCells(fewer.total, 15, 'm1').update(views([2], [counter]));
		expect(shown(fewer.tr)).toEqual([['d.c=2', true, '2', false]]);
		fewer.tr.closest('table')!.remove();
		const more = row();
		new RowCells(more.total, 15, 'm1').update(views([0, 1, 2], [tick, counter, counter]));
		expect(shown(more.tr).map((c) => c[0])).toEqual(['d.t=0', 'd.c=1', 'd.c=2']);
	});

	it('leaves alone the cells of a row still in the document, and of other keys and sizes', () => {
		const drawn = row();
		new RowCells(drawn.total, 15, 'm1').update(views([1, 0]));
		const cells = [...drawn.tr.querySelectorAll('td.cell')];
		for (const [size, key] of [
			[15, 'm1'],
			[15, 'm2'],
			[22, 'm1'],
		] as const) {
			const other = row();
			new RowCells(other.total, size, key).update(views([1, 0]));
			expect(other.tr.querySelectorAll('td.cell')).toHaveLength(2);
			for (const td of other.tr.querySelectorAll('td.cell')) expect(cells).not.toContain(td);
		}
		expect([...drawn.tr.querySelectorAll('td.cell')]).toEqual(cells);
	});
});
