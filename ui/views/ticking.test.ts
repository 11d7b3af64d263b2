import { describe, expect, it } from 'vitest';
import { TickingTurns, type TickingBox } from './ticking';

/** Frame callbacks run by hand: `frame()` runs the ones asked for so far, as one frame does. */
function frames() {
	let queued: (() => void)[] = [];
	return {
		request: (cb: () => void) => queued.push(cb),
		frame() {
			const run = queued;
			queued = [];
			run.forEach((cb) => cb());
		},
		get idle() {
			return queued.length === 0;
		},
	};
}

function box(name: string, log: string[]): TickingBox {
	return { show: (t) => log.push(`${name}=${t}`) };
}

describe('ticking texts take turns, one box per frame', () => {
	it('a lone box takes every text at once', () => {
		const f = frames();
		const turns = new TickingTurns(f.request);
		const log: string[] = [];
		const a = box('a', log);
		turns.offer(a, '1');
		turns.offer(a, '2');
		f.frame();
		turns.offer(a, '3');
		expect(log).toEqual(['a=1', 'a=2', 'a=3']);
	});

	it('boxes changed together show their texts a frame apart, the latest text of each', () => {
		const f = frames();
		const turns = new TickingTurns(f.request);
		const log: string[] = [];
		const [a, b, c] = [box('a', log), box('b', log), box('c', log)];
		turns.offer(a, '1');
		turns.offer(b, '1');
		turns.offer(c, '1');
		turns.offer(b, '2');
		expect(log).toEqual(['a=1']);
		// The first frame after a change is the one that lays it out.
		f.frame();
		expect(log).toEqual(['a=1']);
		f.frame();
		expect(log).toEqual(['a=1', 'b=2']);
		f.frame();
		expect(log).toEqual(['a=1', 'b=2', 'c=1']);
		f.frame();
		f.frame();
		expect(f.idle).toBe(true);
		// Everyone has had a turn: the next change is shown at once again.
		turns.offer(c, '2');
		expect(log.at(-1)).toBe('c=2');
	});

	it('leading boxes wait only for each other, and go before the others', () => {
		const f = frames();
		const turns = new TickingTurns(f.request);
		const log: string[] = [];
		const [top, sheet] = [box('top', log), box('sheet', log)];
		turns.offer(sheet, '1');
		turns.offer(top, '1', true);
		turns.offer(sheet, '2');
		expect(log).toEqual(['sheet=1', 'top=1']);
		f.frame();
		f.frame();
		expect(log).toEqual(['sheet=1', 'top=1', 'sheet=2']);

		f.frame();
		f.frame();
		log.length = 0;
		const weekly = box('weekly', log);
		turns.offer(top, '2', true);
		turns.offer(sheet, '3');
		turns.offer(weekly, '1', true);
		f.frame();
		f.frame();
		f.frame();
		expect(log).toEqual(['top=2', 'weekly=1', 'sheet=3']);
	});

	it('a box taken off the page is forgotten and keeps nobody waiting; without frames every text is shown at once', () => {
		const f = frames();
		const turns = new TickingTurns(f.request);
		const log: string[] = [];
		const [a, b] = [box('a', log), box('b', log)];
		turns.offer(a, '1');
		turns.offer(b, '1');
		turns.remove(b);
		f.frame();
		f.frame();
		f.frame();
		expect(log).toEqual(['a=1']);
		// Taking off the box whose turn it is lets the next one in at once.
		turns.offer(a, '2');
		turns.remove(a);
		turns.offer(b, '2');
		expect(log).toEqual(['a=1', 'a=2', 'b=2']);
		log.length = 1;

		const now = new TickingTurns(null);
		now.offer(a, '2');
		now.offer(b, '2');
		expect(log).toEqual(['a=1', 'a=2', 'b=2']);
	});
});
