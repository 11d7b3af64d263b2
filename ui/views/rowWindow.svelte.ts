// What a list drawn in part (rowWindow.ts) asks of its component: every row while printing, and
// keyboard focus kept while its row is not drawn. Both are set up by effects, so they are made
// while the component initialises and live as long as it does.

import { untrack } from 'svelte';

/** Calls `set(true)` when the page is about to print ("print to PDF" too), `set(false)` after. */
export function followPrinting(set: (printing: boolean) => void): void {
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
