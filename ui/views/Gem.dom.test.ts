import { render } from '@testing-library/svelte';
import { describe, expect, it } from 'vitest';
import Gem from './Gem.svelte';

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

	it('gives every glyph its own clip and gradient', () => {
		const a = gem(5, 10);
		const b = gem(5, 10);
		const ids = [...document.querySelectorAll('clipPath, linearGradient')].map((e) => e.id);
		expect(new Set(ids).size).toBe(ids.length);
		for (const svg of [a, b]) {
			const clip = svg.querySelector('clipPath')?.id;
			const grad = svg.querySelector('linearGradient')?.id;
			const fill = svg.querySelector('.fill');
			expect(fill?.getAttribute('clip-path')).toBe(`url(#${clip})`);
			expect(fill?.getAttribute('fill')).toBe(`url(#${grad})`);
		}
	});
});
