// The faces fetched ahead of the signed-in screen must be faces the theme declares: a face
// renamed in the theme but not here would be fetched for nothing, and the screen would again
// lay out once in a fallback face.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { FONT_FILES } from '../../tools/vite-fonts';
import { MAIN_SCREEN_FACES } from './faces';

const theme = readFileSync(resolve(import.meta.dirname, 'theme.css'), 'utf8');
const declared = [...theme.matchAll(/@font-face \{([^}]*)\}/g)].map(([, block]) => ({
	family: /font-family:\s*'([^']+)'/.exec(block)![1],
	weight: /font-weight:\s*(\d+)/.exec(block)![1],
	file: /url\('\/fonts\/([^']+)'\)/.exec(block)![1],
}));
const shipped = Object.values(FONT_FILES).flat();

describe('the faces fetched ahead of the signed-in screen', () => {
	it.each(MAIN_SCREEN_FACES)(
		'%s is declared by the theme, with a file the page set ships',
		(face) => {
			const [, weight, family] = /^(\d+) 1em "([^"]+)"$/.exec(face)!;
			const matches = declared.filter((d) => d.family === family && d.weight === weight);
			expect(matches).not.toEqual([]);
			for (const m of matches) expect(shipped).toContain(m.file);
		},
	);
});
