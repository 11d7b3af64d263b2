// The diamond progress glyph's parts that do not need a component: the clip and gradient
// shared by every glyph in the theme's gold, and the glyph drawn by hand for the overview,
// where hundreds of them open at once. Gem.svelte draws the same elements with the same classes
// (gem.css styles both).
import './gem.css';

export const SHARED_CLIP = 'gem-shared-clip';
export const SHARED_FILL = 'gem-shared-fill';
export const DIAMOND = '10,1.5 18.5,10 10,18.5 1.5,10';
export const FACET = '10,4.5 15.5,10 10,15.5 4.5,10';
const SVG = 'http://www.w3.org/2000/svg';

function svg<K extends keyof SVGElementTagNameMap>(
	name: K,
	attrs: Record<string, string>,
	...children: Element[]
): SVGElementTagNameMap[K] {
	const e = document.createElementNS(SVG, name);
	for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
	e.append(...children);
	return e;
}

let shared: SVGSVGElement | null = null;
const models = new Map<string, PlainGem>();

/** Socket and rim only: a glyph before its first value. */
function bare(size: number): HTMLSpanElement {
	const px = String(size);
	const box = document.createElement('span');
	box.className = 'gem-box';
	box.style.width = `${px}px`;
	box.style.height = `${px}px`;
	box.append(
		svg(
			'svg',
			{ class: 'gem', width: px, height: px, viewBox: '0 0 20 20', 'aria-hidden': 'true' },
			svg('polygon', { class: 'socket', points: DIAMOND }),
			svg('polygon', { class: 'rim', points: DIAMOND }),
		),
	);
	return box;
}

/** Puts the shared clip and gradient in the document, once (again if something removed them). */
export function sharedDefs(): void {
	if (shared?.isConnected || typeof document === 'undefined') return;
	shared = document.getElementById(SHARED_CLIP)?.closest('svg') ?? null;
	if (shared?.isConnected) return;
	const mid = svg('stop', { offset: '0.45' });
	// Set through the style object, which no content security policy refuses.
	mid.style.setProperty('stop-color', 'var(--gold)');
	shared = svg(
		'svg',
		{ width: '0', height: '0', 'aria-hidden': 'true' },
		svg(
			'defs',
			{},
			svg('clipPath', { id: SHARED_CLIP }, svg('polygon', { points: DIAMOND })),
			svg(
				'linearGradient',
				{ id: SHARED_FILL, x1: '0', y1: '0', x2: '1', y2: '1' },
				svg('stop', { offset: '0', 'stop-color': '#fff4d2' }),
				mid,
				svg('stop', { offset: '1', 'stop-color': '#6b4b17' }),
			),
		),
	);
	// Not display:none, under which the browser would not paint the gradient.
	shared.style.position = 'absolute';
	document.body.append(shared);
}

/** A glyph in the theme's gold drawn without a framework, patched in place when its value
 * changes (so the fill rises with the same transition as the component's). */
export class PlainGem {
	readonly box: HTMLSpanElement;
	readonly #svg: SVGSVGElement;
	readonly #rim: SVGPolygonElement;
	#fill: SVGRectElement | null = null;
	#facet: SVGPolygonElement | null = null;
	#value = Number.NaN;
	#target = Number.NaN;

	private constructor(box: HTMLSpanElement) {
		this.box = box;
		this.#svg = box.firstChild as SVGSVGElement;
		this.#rim = this.#svg.lastChild as SVGPolygonElement;
	}

	// The fill and facet a cloned glyph came with, looked up at its first change rather than
	// for each of the hundreds drawn at once.
	#scanned = false;
	#scan(): void {
		this.#scanned = true;
		for (const part of this.#svg.children) {
			const name = part.getAttribute('class');
			if (name === 'fill') this.#fill = part as SVGRectElement;
			else if (name === 'facet') this.#facet = part as SVGPolygonElement;
		}
	}

	/** A glyph showing `value` of `target`. Cloned from one glyph drawn per size and state: a
	 * table shows a handful of states hundreds of times, and a clone costs far less than
	 * building one from its parts. */
	static of(size: number, value: number, target: number): PlainGem {
		sharedDefs();
		const key = `${size}|${value}|${target}`;
		let model = models.get(key);
		if (model === undefined) {
			model = new PlainGem(bare(size));
			model.set(value, target);
			models.set(key, model);
		}
		const gem = new PlainGem(model.box.cloneNode(true) as HTMLSpanElement);
		gem.#value = value;
		gem.#target = target;
		return gem;
	}

	/** A glyph showing `value` of `target` in `box`, cloned with the cell around it. */
	static adopt(box: HTMLSpanElement, value: number, target: number): PlainGem {
		sharedDefs();
		const gem = new PlainGem(box);
		gem.#value = value;
		gem.#target = target;
		return gem;
	}

	set(value: number, target: number): void {
		if (value === this.#value && target === this.#target) return;
		if (!this.#scanned) this.#scan();
		this.#value = value;
		this.#target = target;
		const fraction = target > 0 ? Math.min(1, value / target) : 0;
		const done = value >= target;
		this.box.classList.toggle('glow', done);
		this.#svg.classList.toggle('done', done);
		if (fraction > 0) {
			this.#fill ??= svg('rect', {
				class: 'fill',
				x: '0',
				width: '20',
				'clip-path': `url(#${SHARED_CLIP})`,
				fill: `url(#${SHARED_FILL})`,
			});
			this.#fill.setAttribute('y', String(20 - 20 * fraction));
			this.#fill.setAttribute('height', String(20 * fraction));
			if (this.#fill.parentNode === null)
				this.#svg.insertBefore(this.#fill, this.#facet ?? this.#rim);
		} else {
			this.#fill?.remove();
			this.#fill = null;
		}
		if (done) {
			this.#facet ??= svg('polygon', { class: 'facet', points: FACET });
			if (this.#facet.parentNode === null) this.#svg.insertBefore(this.#facet, this.#rim);
		} else {
			this.#facet?.remove();
			this.#facet = null;
		}
	}
}
