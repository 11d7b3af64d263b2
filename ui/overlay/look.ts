// How an overlay sits over the game: its background fades to the chosen opacity while its text
// stays opaque, in inks raised enough to keep 4.5:1 on the faded background over the game.

/** The opacities the overlay offers, lowest first (the host keeps the nearest of these). */
export const OPACITY_STEPS = [0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1] as const;

/** The overlay's own backgrounds (its list and its header), as the theme has them. */
export const OVERLAY_BACKGROUNDS = { panel: '#0e0d0b', bar: '#0b0a08' } as const;

/** The theme's text colours, and the ones an overlay uses while its background is faded. */
export const FADED_INKS: Readonly<Record<string, string>> = {
	'--text': '#f1e9d8',
	'--text-dim': '#efe6d3',
	'--muted': '#e6dece',
	'--gold': '#f3dc9c',
	'--gold-bright': '#f6e7c2',
	'--gold-deep': '#f3dc9c',
	'--danger': '#ffd9cf',
};

type Rgb = readonly [number, number, number];

export function parseHex(hex: string): Rgb {
	const n = Number.parseInt(hex.slice(1), 16);
	return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

/** `top` at `alpha` over `under`, as a compositor blends them. */
export function composite(top: Rgb, alpha: number, under: Rgb): Rgb {
	return [0, 1, 2].map((i) =>
		Math.round(alpha * top[i] + (1 - alpha) * under[i]),
	) as unknown as Rgb;
}

function luminance([r, g, b]: Rgb): number {
	const lin = (c: number) => {
		const s = c / 255;
		return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
	};
	return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

/** The WCAG 2 contrast ratio of two colours, 1 to 21. */
export function contrastRatio(a: Rgb, b: Rgb): number {
	const [x, y] = [luminance(a), luminance(b)];
	return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
}
