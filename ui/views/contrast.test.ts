// WCAG 2.2 AA for the theme: every text and every state-bearing graphic against the surfaces it
// is drawn on, with the colours read from the theme and the components as they are written.
/// <reference types="node" />
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

const read = (file: string) => readFileSync(new URL(file, import.meta.url), 'utf8');
const theme = read('./theme.css');

const tokens = new Map(
	[...theme.matchAll(/(--[a-z0-9-]+):\s*(#[0-9a-f]{6})\s*;/gi)].map((m) => [m[1]!, m[2]!]),
);

function hex(token: string): string {
	const v = tokens.get(token);
	if (!v) throw new Error(`no colour token ${token} in theme.css`);
	return v;
}

/** The body of a component's style rule whose selector is exactly `selector`. */
function rule(file: string, selector: string): string | null {
	const css = read(file);
	const escaped = selector.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
	const m = new RegExp(`^\\s*${escaped} \\{([^}]*)\\}`, 'm').exec(css);
	return m ? m[1]! : null;
}

/** The token a component's rule gives to a property (`stroke: var(--faint)`). */
function used(file: string, selector: string, property: string): string {
	const body = rule(file, selector);
	const m = new RegExp(`(?:^|[;\\s])${property}:[^;]*?var\\((--[a-z0-9-]+)\\)`).exec(body ?? '');
	if (!m) throw new Error(`${file} ${selector}: no ${property} from a token`);
	return m[1]!;
}

/** The opacity a rule sets, 1 when it sets none. */
function opacity(file: string, selector: string): number {
	const m = /(?:^|[;\s])opacity:\s*([0-9.]+)/.exec(rule(file, selector) ?? '');
	return m ? Number(m[1]) : 1;
}

function channels(h: string): number[] {
	return [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
}

function luminance(rgb: number[]): number {
	const [r, g, b] = rgb.map((c) => {
		const s = c / 255;
		return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
	});
	return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
}

/** Contrast ratio of a colour drawn at `alpha` over a background. */
export function contrast(fg: string, bg: string, alpha = 1): number {
	const b = channels(bg);
	const f = channels(fg).map((c, i) => c * alpha + b[i]! * (1 - alpha));
	const [hi, lo] = [luminance(f), luminance(b)].sort((x, y) => y - x);
	return (hi! + 0.05) / (lo! + 0.05);
}

const TEXT = 4.5;
const GRAPHIC = 3;

interface Pair {
	what: string;
	fg: string;
	on: string[];
	min: number;
	alpha?: number;
}

const ALL_SURFACES = ['--bg', '--bg-raised', '--panel', '--panel-hover'];

const pairs: Pair[] = [
	// Text.
	{ what: 'main text', fg: '--text', on: [...ALL_SURFACES, '--panel-2'], min: TEXT },
	{ what: 'secondary text, countdowns', fg: '--text-dim', on: ALL_SURFACES, min: TEXT },
	{
		what: 'captions, inactive controls',
		fg: '--muted',
		on: [...ALL_SURFACES, '--panel-2'],
		min: TEXT,
	},
	{ what: 'placeholders', fg: '--faint', on: ['--panel'], min: TEXT },
	{ what: 'titles, active controls', fg: '--gold', on: [...ALL_SURFACES, '--panel-2'], min: TEXT },
	{ what: 'completed figures', fg: '--gold-bright', on: ALL_SURFACES, min: TEXT },
	{ what: 'errors, "Reconnexion…"', fg: '--danger', on: ['--bg', '--panel'], min: TEXT },
	{ what: 'online count', fg: '--online', on: ['--bg-raised'], min: TEXT },
	{
		what: '"Pas encore inscrit" in the roster',
		fg: used('./Roster.svelte', '.unregistered', 'color'),
		on: ['--bg-raised', '--panel'],
		alpha: opacity('./Roster.svelte', '.member.ghost'),
		min: TEXT,
	},
	// State-bearing graphics.
	{
		what: 'rim of a gem still to do',
		fg: used('./gem.css', '.gem .rim', 'stroke'),
		on: ['--panel', '--bg-raised', '--panel-hover'],
		min: GRAPHIC,
	},
	{ what: 'rim of a done gem', fg: '--gold', on: ['--panel', '--bg-raised'], min: GRAPHIC },
	{ what: 'focus ring', fg: '--gold', on: ALL_SURFACES, min: GRAPHIC },
	{ what: 'focused and active borders', fg: '--gold-deep', on: ALL_SURFACES, min: GRAPHIC },
	{ what: 'presence dots', fg: '--online', on: ['--bg-raised', '--panel'], min: GRAPHIC },
	{
		what: 'outline of an empty history mark',
		fg: used('./HistoryBlock.svelte', '.mark', 'border'),
		on: ['--panel'],
		min: GRAPHIC,
	},
];

describe('contrast of the theme', () => {
	it('computes WCAG ratios (black on white 21, #767676 on white just over 4.5)', () => {
		expect(contrast('#000000', '#ffffff')).toBeCloseTo(21, 5);
		expect(contrast('#767676', '#ffffff')).toBeCloseTo(4.54, 2);
		expect(contrast('#ffffff', '#000000', 0.5)).toBeCloseTo(contrast('#808080', '#000000'), 1);
	});

	const rows = pairs.flatMap((p) =>
		p.on.map((bg) => ({ what: p.what, fg: p.fg, bg, min: p.min, alpha: p.alpha ?? 1 })),
	);
	it.each(rows)('$what: $fg on $bg reaches $min:1', ({ fg, bg, min, alpha }) => {
		expect(contrast(hex(fg), hex(bg), alpha)).toBeGreaterThanOrEqual(min);
	});
});
