import { describe, expect, it } from 'vitest';
import { FrameCoalescer, mayReorder, rowOffsets, rowWindow, rowWindowOf } from './rowWindow';

describe('row window', () => {
	// 35 px rows below a 64 px header, 700 px of view, 8 rows of overscan.
	const cases = [
		['top of the list', 0, 200, [0, 27]],
		['inside the header still', 50, 200, [0, 28]],
		['a row partly in view counts', 64 + 35 * 50 + 1, 200, [42, 79]],
		['the end clamps', 64 + 35 * 190, 200, [182, 200]],
		['a list shorter than the view', 0, 5, [0, 5]],
		['scrolled past a list that shrank', 5000, 10, [10, 10]],
		['empty list', 0, 0, [0, 0]],
	] as const;
	it.each(cases)('%s', (_, scrollTop, count, [start, end]) => {
		expect(rowWindow(scrollTop, 700, 64, 35, count, 8)).toEqual({ start, end });
	});
	it.each(cases)('the same rows from their offsets: %s', (_, scrollTop, count, [start, end]) => {
		const offsets = rowOffsets(new Array<number>(count).fill(35));
		expect(rowWindowOf(scrollTop, 700, 64, offsets, 8)).toEqual({ start, end });
	});

	it('rows of two heights: each edge falls on the row that holds it', () => {
		// Ten 40 px rows, then ten of 50 px: offsets 0, 40 … 400, 450 … 900.
		const offsets = rowOffsets([
			...new Array<number>(10).fill(40),
			...new Array<number>(10).fill(50),
		]);
		expect(offsets[10]).toBe(400);
		expect(offsets[20]).toBe(900);
		// View 20 px below the header: rows from y = 380 (row 9) to 480 (row 11, begun at 450).
		expect(rowWindowOf(400, 100, 20, offsets, 0)).toEqual({ start: 9, end: 12 });
		// An edge on a boundary: row 10 ends at 450, so 450 starts with row 11 and ends with row 10.
		expect(rowWindowOf(470, 0, 20, offsets, 0)).toEqual({ start: 11, end: 11 });
		expect(rowWindowOf(370, 100, 20, offsets, 0)).toEqual({ start: 8, end: 11 });
		expect(rowWindowOf(400, 100, 20, offsets, 2)).toEqual({ start: 7, end: 14 });
	});
});

describe('re-sort under the pointer', () => {
	const list = (...ids: string[]) => ids.map((id) => ({ id }));
	it.each([
		['nothing hovered', null, list('a', 'b', 'c'), true],
		['hovered row keeps its place', 'a', list('a', 'c', 'b'), true],
		['hovered row would move', 'b', list('b', 'a', 'c'), false],
		['rows around it would shift it', 'c', list('x', 'a', 'b', 'c'), false],
		['hovered row left the list', 'b', list('a', 'c'), true],
	])('%s', (_, hovered, next, allowed) => {
		expect(mayReorder(list('a', 'b', 'c'), next, hovered)).toBe(allowed);
	});
});

describe('frame coalescer', () => {
	it('runs once at the next frame however often it was asked, and can be cancelled', () => {
		const frames = new Map<number, () => void>();
		let id = 0;
		let runs = 0;
		const c = new FrameCoalescer(
			() => (runs += 1),
			(cb) => (frames.set(++id, cb), id),
			(n) => frames.delete(n),
		);
		c.request();
		c.request();
		c.request();
		expect(frames.size).toBe(1);
		expect(runs).toBe(0);
		frames.get(1)?.();
		expect(runs).toBe(1);
		expect(c.pending).toBe(false);
		c.request();
		c.cancel();
		expect(frames.size).toBe(1); // the spent first one
		expect(c.pending).toBe(false);
	});
});
