// The overview's task cells, drawn by hand: opening the table puts hundreds of them on screen
// at once, several times cheaper as plain elements than as components. The markup and classes
// are those the table's style sheet and Gem.svelte's look expect.
import type { TaskDef } from '../model';
import { PlainGem } from './gem';

export interface CellView {
	readonly task: TaskDef;
	readonly value: number;
	/** First column of its section: drawn with the section's left rule. */
	readonly first: boolean;
	readonly title: string;
}

interface Cell {
	readonly td: HTMLTableCellElement;
	readonly gem: PlainGem;
	readonly partial: HTMLSpanElement;
}

/** What the small number beside a gem says: the count of a counted task started but not done. */
export function partialText(value: number, target: number): string {
	return target > 1 && value > 0 && value < target ? String(value) : '';
}

// The cells last drawn for each row key, most recent last. A row drawn again (the table opened
// again, or a row scrolled back into view) takes its former cells back once they have left the
// document, patched to the values of now, instead of cloning every glyph anew. Bounded: a long
// scroll through a large legion keeps only the latest rows' cells.
const spare = new Map<string, Cell[]>();
const SPARE_ROWS = 96;

/** Forgets the cells kept for rows drawn again (for tests). */
export function forgetSpareCells(): void {
	spare.clear();
}

/**
 * One row's task cells, kept just before `anchor` (the row's total) and patched in place: a new
 * value touches its own cell, a change of sections reuses the cells it already has. With a
 * `key` (the row's member), a row drawn anew takes back the cells a former row of that key
 * left behind.
 */
export class RowCells {
	readonly #anchor: Element;
	readonly #size: number;
	readonly #key: string | undefined;
	#cells: Cell[] = [];

	constructor(anchor: Element, size: number, key?: unknown) {
		this.#anchor = anchor;
		this.#size = size;
		this.#key = key === undefined ? undefined : `${size}|${String(key)}`;
	}

	update(views: readonly CellView[]): void {
		// New cells are filled in while out of the document and put in together: one insertion
		// into the table per row, and no attribute change on a live element.
		let added: DocumentFragment | null = null;
		if (this.#cells.length === 0 && this.#key !== undefined) {
			const kept = spare.get(this.#key);
			// Still in the document: another row has them (a row is leaving as this one comes).
			if (kept !== undefined && !kept.some((c) => c.td.isConnected)) {
				this.#cells = kept;
				added = document.createDocumentFragment();
				for (const c of kept) added.append(c.td);
			}
		}
		while (this.#cells.length > views.length) this.#cells.pop()?.td.remove();
		views.forEach((view, i) => {
			let cell = this.#cells[i];
			if (cell === undefined) {
				cell = this.#make(view);
				this.#cells.push(cell);
				(added ??= document.createDocumentFragment()).append(cell.td);
			}
			const { td, gem, partial } = cell;
			if (td.classList.contains('first') !== view.first) td.classList.toggle('first', view.first);
			if (td.title !== view.title) td.title = view.title;
			gem.set(view.value, view.task.target);
			const text = partialText(view.value, view.task.target);
			if (partial.textContent !== text) partial.textContent = text;
		});
		if (added !== null) this.#anchor.before(added);
		if (this.#key !== undefined && added !== null) {
			spare.delete(this.#key);
			spare.set(this.#key, this.#cells);
			if (spare.size > SPARE_ROWS) spare.delete(spare.keys().next().value!);
		}
	}

	#make(view: CellView): Cell {
		// One clone of a whole cell drawn once per glyph size and state.
		const key = `${this.#size}|${view.value}|${view.task.target}`;
		let model = cellModels.get(key);
		if (model === undefined) {
			model = makeCellModel();
			const gem = PlainGem.of(this.#size, view.value, view.task.target);
			(model.firstChild as HTMLSpanElement).prepend(gem.box);
			cellModels.set(key, model);
		}
		const td = model.cloneNode(true) as HTMLTableCellElement;
		const inner = td.firstChild as HTMLSpanElement;
		const gem = PlainGem.adopt(inner.firstChild as HTMLSpanElement, view.value, view.task.target);
		return { td, gem, partial: inner.lastChild as HTMLSpanElement };
	}
}

const cellModels = new Map<string, HTMLTableCellElement>();

/** An empty cell, its glyph still to put in. */
function makeCellModel(): HTMLTableCellElement {
	const td = document.createElement('td');
	td.className = 'cell';
	const inner = document.createElement('span');
	inner.className = 'cell-in';
	// Always there, empty unless partial: cheaper than adding and removing it.
	const partial = document.createElement('span');
	partial.className = 'partial num';
	inner.append(partial);
	td.append(inner);
	return td;
}
