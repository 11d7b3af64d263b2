import { render } from '@testing-library/svelte';
import { describe, expect, it } from 'vitest';
import Gem from './Gem.svelte';
import { PlainGem, SHARED_CLIP, SHARED_FILL } from './gem';

function gem(value: number, target: number) {
	const { container } = render(Gem, { props: { value, target } });
	return container.querySelector('svg') as SVGSVGElement;
}

describe('gem', () => {
	it.each([
		[0, 20, null],
		[7, 20, 7],
		[10, 20, 10],
		[20, 20, 20],
		[25, 20, 20], // above the target: full, never taller
		[1, 2, 10],
		[3, 0, null], // no target: no fill
	])('%i of %i fills %j units from the bottom', (value, target, height) => {
		const fill = gem(value, target).querySelector('.fill');
		if (height === null) return expect(fill).toBeNull();
		expect(Number(fill?.getAttribute('height'))).toBeCloseTo(height);
		expect(Number(fill?.getAttribute('y'))).toBeCloseTo(20 - height);
	});

	it('shows facet and done state only at the target', () => {
		expect(gem(19, 20).querySelector('.facet')).toBeNull();
		expect(gem(19, 20)?.classList.contains('done')).toBe(false);
		const full = gem(20, 20);
		expect(full?.classList.contains('done')).toBe(true);
		expect(full.querySelector('.facet')).not.toBeNull();
		expect(full.getAttribute('aria-hidden')).toBe('true');
	});

	it('shares one clip and gradient per document, and a coloured glyph owns its own', () => {
		const plain = [gem(5, 10), gem(10, 10)];
		const { container } = render(Gem, { props: { value: 5, target: 10, color: '#7fcf8a' } });
		const coloured = container.querySelector('svg') as SVGSVGElement;
		// Defined once, outside the glyphs, whatever their number.
		expect(document.querySelectorAll(`#${SHARED_CLIP}`)).toHaveLength(1);
		expect(document.querySelectorAll(`#${SHARED_FILL} stop`)).toHaveLength(3);
		for (const svg of plain) {
			expect(svg.querySelector('defs')).toBeNull();
			const fill = svg.querySelector('.fill');
			expect(fill?.getAttribute('clip-path')).toBe(`url(#${SHARED_CLIP})`);
			expect(fill?.getAttribute('fill')).toBe(`url(#${SHARED_FILL})`);
		}
		const clip = coloured.querySelector('clipPath')?.id;
		const grad = coloured.querySelector('linearGradient')?.id;
		expect(clip).not.toBe(SHARED_CLIP);
		expect(coloured.querySelector('.fill')?.getAttribute('clip-path')).toBe(`url(#${clip})`);
		expect(coloured.querySelector('.fill')?.getAttribute('fill')).toBe(`url(#${grad})`);
	});
});

// Elements, classes and attributes in document order; Svelte's comment anchors left out.
function shape(root: Element): string[] {
	return [root, ...root.querySelectorAll('*')].map(
		(e) =>
			`${e.tagName} ${[...e.attributes]
				.map(
					(a) => `${a.name}=${a.name === 'class' ? a.value.split(' ').sort().join(' ') : a.value}`,
				)
				.sort()
				.join(' ')}`,
	);
}

describe('gem drawn by hand', () => {
	const states: [number, number][] = [
		[0, 1],
		[1, 1],
		[0, 20],
		[7, 20],
		[20, 20],
		[25, 20],
		[3, 0],
	];
	it.each(states)(
		'is the component glyph at %i of %i, drawn fresh or moved there',
		(value, target) => {
			const component = render(Gem, { props: { value, target, size: 15 } }).container
				.firstElementChild as Element;
			const fresh = PlainGem.of(15, value, target);
			expect(shape(fresh.box)).toEqual(shape(component));
			// Patched from every other state: nothing left over from the one before.
			for (const [v, t] of states) {
				const moved = PlainGem.of(15, v, t);
				moved.set(value, target);
				expect(shape(moved.box)).toEqual(shape(component));
			}
		},
	);
});
