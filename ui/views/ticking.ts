// Texts that change every second (the countdowns) are drawn in boxes WebKit lays out on their
// own: a box of fixed size that clips its content is a layout boundary, so a new text there is
// laid out and repainted inside it. When two such boxes change in the same frame, WebKit gives up
// on laying them out one by one and lays out the whole page, which costs the main window most of
// its idle time. The boxes of a page therefore take turns: one new text per frame.

type RequestFrame = (cb: () => void) => number;

/** One box: shows the text it is handed when its turn comes. */
export interface TickingBox {
	show(text: string): void;
}

export class TickingTurns {
	/** The latest text of each box waiting for its turn, in the order they asked: leading boxes
	 * first. */
	readonly #leading = new Map<TickingBox, string>();
	readonly #waiting = new Map<TickingBox, string>();
	/** The box that took a text last, while the frames after it run, and whether it leads. */
	#last: TickingBox | null = null;
	#lastLeads = false;
	/** Animation frames to let pass before another box may take a text. */
	#frames = 0;
	#scheduled = false;
	readonly #request: RequestFrame | null;

	constructor(request: RequestFrame | null = defaultRequest()) {
		this.#request = request;
	}

	/** Hands `text` to `box` now when no other box took one in this frame, else at its turn. A
	 * leading box (the top bar's, always in view) waits only for another leading box, and the
	 * others wait after the leading ones. */
	offer(box: TickingBox, text: string, lead = false): void {
		if (this.#request === null) return box.show(text);
		if (this.#last === null || this.#last === box || (lead && !this.#lastLeads)) {
			this.#unqueue(box);
			this.#take(box, text, lead);
			// Frame callbacks run before the frame they belong to is laid out: the first one after
			// a change made outside of them still lays out that change, the second is a new frame.
			this.#frames = 2;
		} else {
			(lead ? this.#leading : this.#waiting).set(box, text);
		}
		this.#schedule();
	}

	/** Forgets a box taken off the page. */
	remove(box: TickingBox): void {
		this.#unqueue(box);
		// Taking a box off lays out around it anyway: no need to keep the others waiting.
		if (this.#last === box) this.#last = null;
	}

	/** Takes back a text not yet shown: the box shows the right one already. */
	withdraw(box: TickingBox): void {
		this.#unqueue(box);
	}

	#unqueue(box: TickingBox): void {
		this.#leading.delete(box);
		this.#waiting.delete(box);
	}

	#take(box: TickingBox, text: string, lead: boolean): void {
		this.#last = box;
		this.#lastLeads = lead;
		box.show(text);
	}

	#schedule(): void {
		if (this.#scheduled) return;
		this.#scheduled = true;
		this.#request!(() => this.#frame());
	}

	#frame(): void {
		this.#scheduled = false;
		if (this.#frames > 0) this.#frames--;
		if (this.#frames === 0) {
			const lead = this.#leading.size > 0;
			const next = (lead ? this.#leading : this.#waiting).entries().next();
			if (next.done) {
				this.#last = null;
				return;
			}
			const [box, text] = next.value;
			this.#unqueue(box);
			this.#take(box, text, lead);
			// Taken inside a frame callback: the next callback already belongs to the next frame.
			this.#frames = 1;
		}
		this.#schedule();
	}
}

function defaultRequest(): RequestFrame | null {
	return typeof globalThis.requestAnimationFrame === 'function'
		? (cb) => globalThis.requestAnimationFrame(cb)
		: null;
}

/** The turns of this page's boxes. */
export const tickingTurns = new TickingTurns();
