// Drawing a long table in part: which rows are in view, and re-sorting it at most once a frame
// without moving the row under the pointer.

import type { MemberId } from '../sync/protocol';

/** Rows [start, end) of a list. */
export interface RowWindow {
	readonly start: number;
	readonly end: number;
}

/**
 * The rows to draw for a scroll position: those at least partly in view, plus `overscan` more
 * on each side so a short scroll or a keyboard step finds its row already drawn. The rows begin
 * `top` pixels below the top of the scrolled content (the header) and are `height` pixels each.
 */
export function rowWindow(
	scrollTop: number,
	viewport: number,
	top: number,
	height: number,
	count: number,
	overscan: number,
): RowWindow {
	if (count <= 0 || height <= 0) return { start: 0, end: 0 };
	const first = Math.floor(Math.max(0, scrollTop - top) / height);
	const last = Math.ceil(Math.max(0, scrollTop + viewport - top) / height);
	const end = Math.min(count, last + overscan);
	const start = Math.min(end, Math.max(0, first - overscan));
	return { start, end };
}

/**
 * Whether a new row order may replace the drawn one: not while it would move the row under the
 * pointer (the user is about to click it). A row that leaves the list does not hold it back.
 * `hovered` is the id as the row's `data-id` gives it back: a text, whatever the id's type.
 */
export function mayReorder(
	drawn: readonly { readonly id: MemberId }[],
	next: readonly { readonly id: MemberId }[],
	hovered: string | null,
): boolean {
	if (hovered === null) return true;
	const after = next.findIndex((m) => String(m.id) === hovered);
	return after < 0 || drawn.findIndex((m) => String(m.id) === hovered) === after;
}

/** Whether two lists hold the same rows in the same order. */
export function sameOrder<T>(a: readonly T[], b: readonly T[]): boolean {
	if (a.length !== b.length) return false;
	for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
	return true;
}

/** Whether two lists hold the same rows, in any order. */
export function sameMembers<T>(a: readonly T[], b: readonly T[]): boolean {
	if (a === b) return true;
	if (a.length !== b.length) return false;
	const inB = new Set(b);
	return a.every((x) => inB.has(x));
}

type RequestFrame = (cb: () => void) => number;
type CancelFrame = (id: number) => void;

/** Runs its task once at the next frame however many times it was asked for before then. */
export class FrameCoalescer {
	#id: number | null = null;
	readonly #task: () => void;
	readonly #request: RequestFrame;
	readonly #cancel: CancelFrame;

	constructor(
		task: () => void,
		request: RequestFrame = (cb) => globalThis.requestAnimationFrame(cb),
		cancel: CancelFrame = (id) => globalThis.cancelAnimationFrame(id),
	) {
		this.#task = task;
		this.#request = request;
		this.#cancel = cancel;
	}

	get pending(): boolean {
		return this.#id !== null;
	}

	request(): void {
		this.#id ??= this.#request(() => {
			this.#id = null;
			this.#task();
		});
	}

	cancel(): void {
		if (this.#id !== null) this.#cancel(this.#id);
		this.#id = null;
	}
}

/** Where each of a list's rows begins when their heights vary: `offsets[i]` is the top of row
 * i, `offsets[count]` the height of them all. */
export function rowOffsets(heights: readonly number[]): number[] {
	const offsets = new Array<number>(heights.length + 1);
	offsets[0] = 0;
	for (let i = 0; i < heights.length; i++) offsets[i + 1] = offsets[i]! + heights[i]!;
	return offsets;
}

/** How many of the sorted `offsets` from `from` on are at most (`orEqual`) or below `y`. */
function countBelow(offsets: readonly number[], from: number, y: number, orEqual: boolean): number {
	let lo = from;
	let hi = offsets.length;
	while (lo < hi) {
		const mid = (lo + hi) >> 1;
		if (orEqual ? offsets[mid]! <= y : offsets[mid]! < y) lo = mid + 1;
		else hi = mid;
	}
	return lo - from;
}

/** `rowWindow` for rows of varied heights, given by their `rowOffsets`. */
export function rowWindowOf(
	scrollTop: number,
	viewport: number,
	top: number,
	offsets: readonly number[],
	overscan: number,
): RowWindow {
	const count = offsets.length - 1;
	if (count <= 0) return { start: 0, end: 0 };
	// Scrolled past a list that shrank: nothing of it is in view.
	if (scrollTop - top > offsets[count]!) return { start: count, end: count };
	// Rows wholly above the view: those whose bottom (the next row's top) is at or above it.
	const first = countBelow(offsets, 1, Math.max(0, scrollTop - top), true);
	// Rows that begin above the view's bottom edge.
	const last = Math.min(
		count,
		countBelow(offsets, 0, Math.max(0, scrollTop + viewport - top), false),
	);
	const end = Math.min(count, last + overscan);
	const start = Math.min(end, Math.max(0, first - overscan));
	return { start, end };
}
