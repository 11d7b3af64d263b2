import { afterEach, describe, expect, it, vi } from 'vitest';
import { showTicking } from './ticking';

/** A ticking box as TickingText draws it, with a record of the forced layouts of its text. */
function box(text: string, log: string[], name: string) {
	const outer = document.createElement('span');
	outer.dataset.shape = text.replace(/\d/g, '0');
	const live = document.createElement('span');
	live.textContent = text;
	outer.append(live);
	document.body.append(outer);
	vi.spyOn(live, 'getBoundingClientRect').mockImplementation(() => {
		log.push(`layout ${name}`);
		return new DOMRect();
	});
	const show = (t: string) => {
		showTicking(outer, live, t);
		log.push(`${name}=${live.textContent}`);
	};
	return { outer, live, show };
}

afterEach(() => document.body.replaceChildren());

describe('ticking boxes', () => {
	it('take the new text into the same text node, and their shape only when it changes', () => {
		const a = box('00:00:09', [], 'a');
		const node = a.live.firstChild;
		const shapes = new MutationObserver(() => {});
		shapes.observe(a.outer, { attributes: true });
		a.show('00:00:08');
		expect(a.live.firstChild).toBe(node);
		expect(a.live.textContent).toBe('00:00:08');
		expect(shapes.takeRecords()).toEqual([]);
		a.show('1 j 00 h 00');
		expect(a.outer.dataset.shape).toBe('0 j 00 h 00');
		expect(shapes.takeRecords()).toHaveLength(1);
	});

	it('changed together, each after the first has the previous one laid out before it changes', async () => {
		const log: string[] = [];
		const [a, b, c] = [box('00:00:09', log, 'a'), box('00:00:09', log, 'b'), box('1', log, 'c')];
		a.show('00:00:08');
		a.show('00:00:07');
		b.show('00:00:08');
		b.show('00:00:08');
		c.show('2');
		expect(log).toEqual([
			'a=00:00:08',
			'a=00:00:07',
			'layout a',
			'b=00:00:08',
			'b=00:00:08',
			'layout b',
			'c=2',
		]);
		// A later task starts afresh: the box changed then is laid out with the next frame.
		await Promise.resolve();
		log.length = 0;
		a.show('00:00:06');
		expect(log).toEqual(['a=00:00:06']);
	});
});
