import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import {
	FADED_INKS,
	OPACITY_STEPS,
	OVERLAY_BACKGROUNDS,
	composite,
	contrastRatio,
	parseHex,
} from './look';

const GAME_GREY = parseHex('#808080');

describe('readability of a faded overlay', () => {
	it('every ink keeps 4.5:1 on both backgrounds at every step over a mid-grey game frame', () => {
		const worst: string[] = [];
		for (const opacity of OPACITY_STEPS.filter((o) => o < 1))
			for (const [bgName, bg] of Object.entries(OVERLAY_BACKGROUNDS))
				for (const [ink, colour] of Object.entries(FADED_INKS)) {
					const ratio = contrastRatio(
						parseHex(colour),
						composite(parseHex(bg), opacity, GAME_GREY),
					);
					if (ratio < 4.5) worst.push(`${ink} on ${bgName} at ${opacity}: ${ratio.toFixed(2)}`);
				}
		expect(worst).toEqual([]);
	});

	it('the faded inks replace colours the theme defines, over the theme’s own backgrounds', () => {
		const theme = readFileSync(new URL('../views/theme.css', import.meta.url), 'utf8');
		for (const ink of Object.keys(FADED_INKS)) expect(theme).toMatch(new RegExp(`${ink}: #`));
		expect(theme).toContain(`--panel: ${OVERLAY_BACKGROUNDS.panel};`);
		expect(theme).toContain(`--bg-raised: ${OVERLAY_BACKGROUNDS.bar};`);
	});

	it('measures contrast as WCAG does', () => {
		expect(contrastRatio(parseHex('#000000'), parseHex('#ffffff'))).toBeCloseTo(21, 5);
		expect(contrastRatio(parseHex('#777777'), parseHex('#ffffff'))).toBeCloseTo(4.48, 2);
		expect(composite(parseHex('#000000'), 0.3, GAME_GREY)).toEqual([90, 90, 90]);
	});
});
