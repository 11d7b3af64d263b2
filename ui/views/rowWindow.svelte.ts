// What a list drawn in part (rowWindow.ts) asks of its component: where it stands (scroll, view
// height, every row while printing), and keyboard focus kept while its row is not drawn. Both
// are set up by effects, so they are made while the component initialises and live as long as
// it does.

import { untrack } from 'svelte';
import type { RowWindow } from './rowWindow';

/** Calls `set(true)` when the page is about to print ("print to PDF" too), `set(false)` after. */
function followPrinting(set: (printing: boolean) => void): void {
	$effect(() => {
		const before = () => set(true);
		const after = () => set(false);
		globalThis.addEventListener?.('beforeprint', before);
		globalThis.addEventListener?.('afterprint', after);
		return () => {
			globalThis.removeEventListener?.('beforeprint', before);
			globalThis.removeEventListener?.('afterprint', after);
		};
	});
}

/**
 * Where a list drawn in part stands: its scroll position and the height of its view, which the
 * component keeps up to date, and whether the page is printing. The roster and the overview
 * both draw their rows through it.
 */
export class WindowedRows {
	scrollTop = $state(0);
	viewport = $state(0);
	printing = $state(false);

	/** Made while the component initialises; `viewport` is the height known before measuring. */
	constructor(viewport: number) {
		this.viewport = viewport;
		// Printing and "print to PDF" get every row.
		followPrinting((p) => (this.printing = p));
	}

	/** The rows to draw of `count`: every one while printing, else what `window` gives for the
	 * scroll position and the view's height. */
	of(count: number, window: (scrollTop: number, viewport: number) => RowWindow): RowWindow {
		return this.printing ? { start: 0, end: count } : window(this.scrollTop, this.viewport);
	}
}

export interface ParkingRows<Id> {
	/** The element focus waits on: the list, focusable (a tabindex, -1 at least). */
	list: () => HTMLElement | undefined;
	/** The ids of the rows drawn now. Read in effects: the parking follows them. */
	drawn: () => Iterable<Id>;
	/** The row of the focused element inside the list, when its focus may wait for it. */
	rowOf: (active: Element) => Id | undefined;
	/** The element of a drawn row that takes focus back; null while the row is not drawn. */
	buttonOf: (id: Id) => HTMLElement | null;
}

/**
 * Keyboard focus on a row that is not drawn waits on the list itself, and goes to the row's
 * button as soon as it is drawn again: after a scroll by wheel or scroll bar took the row away,
 * or while a key press brings a far row into view (`park`). Focus put elsewhere meanwhile ends
 * the wait.
 */
export class FocusParking<Id> {
	/** The row whose focus waits on the list, or null. */
	parked: Id | null = null;
	readonly #rows: ParkingRows<Id>;

	/** Made by `parkFocus`, while the component initialises. */
	constructor(rows: ParkingRows<Id>) {
		this.#rows = rows;
		// Before the DOM changes, while the focused row's button is still there to lose focus.
		$effect.pre(() => {
			const ids = new Set(rows.drawn());
			untrack(() => this.#leave(ids));
		});
		$effect(() => {
			void rows.drawn();
			untrack(() => this.#restore());
		});
	}

	/** Focus waits on the list for the row `id`. */
	park(id: Id): void {
		this.parked = id;
		this.#rows.list()?.focus({ preventScroll: true });
	}

	#leave(drawn: ReadonlySet<Id>): void {
		const list = this.#rows.list();
		const active = document.activeElement;
		if (list === undefined || active === null || !list.contains(active)) return;
		const id = this.#rows.rowOf(active);
		if (id === undefined || drawn.has(id)) return;
		this.park(id);
	}

	#restore(): void {
		const list = this.#rows.list();
		if (this.parked === null || list === undefined) return;
		if (document.activeElement !== list) {
			this.parked = null;
			return;
		}
		const button = this.#rows.buttonOf(this.parked);
		if (button !== null) {
			this.parked = null;
			button.focus({ preventScroll: true });
		}
	}
}

/** Keeps keyboard focus on the rows of a list drawn in part; see `FocusParking`. */
export function parkFocus<Id>(rows: ParkingRows<Id>): FocusParking<Id> {
	return new FocusParking(rows);
}
