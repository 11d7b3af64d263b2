// The desktop host draws the main window's loading screen itself until the page has drawn its
// own (src/core/loading_screen.hpp): both must look the same, or the window jumps when one
// replaces the other. The host's description is read from its source and compared with the
// page set's HTML and theme.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { MAIN_SCREEN_SHOWN_EVENT } from '../host';

const root = resolve(import.meta.dirname, '../..');
const read = (path: string) => readFileSync(resolve(root, path), 'utf8');
const header = read('src/core/loading_screen.hpp');
const html = read('ui/index.html');
const theme = read('ui/views/theme.css');

// The initialiser of `main_look`, field by field in declaration order.
const look = /main_look\{([\s\S]*?)\n\};/.exec(header)![1];
const strings = [...look.matchAll(/"([^"]*)"/g)].map((m) => m[1]);
const colours = [...look.matchAll(/\{0x(\w\w), 0x(\w\w), 0x(\w\w), 255\}/g)].map(
	(m) => `#${m[1]}${m[2]}${m[3]}`,
);
const numbers = look
	.replace(/"[^"]*"/g, '')
	.replace(/\{0x\w\w, 0x\w\w, 0x\w\w, 255\}/g, '')
	.match(/\d+(\.\d+)?/g)!
	.map(Number);
const [logo, logoFace, caption, captionFace] = strings;
// logo size, three gradient offsets, gap, caption size, spacing
const [logoSize, , , , gap, captionSize, spacing] = numbers;

const rule = (selector: string) => {
	const m = new RegExp(`(?:^|\\n)${selector.replace('.', '\\.')} \\{([^}]*)\\}`).exec(theme);
	if (!m) throw new Error(`no rule ${selector}`);
	return m[1];
};
const prop = (block: string, name: string) =>
	new RegExp(`(?:^|[\\s;])${name}:\\s*([^;]+);`).exec(block)?.[1].trim();
const faceFile = (family: string, weight: string) =>
	[...theme.matchAll(/@font-face \{([^}]*)\}/g)]
		.map((m) => m[1])
		.filter((b) => prop(b, 'font-family') === `'${family}'` && prop(b, 'font-weight') === weight)
		.map((b) => /url\('([^']+)'\)/.exec(b)![1]);
const variable = (name: string) => new RegExp(`${name}:\\s*([^;]+);`).exec(theme)![1].trim();

describe("the host's loading screen", () => {
	it('shows the texts of the page set’s own, the caption in capitals as the page shows it', () => {
		const boot = /<div class="boot">([\s\S]*?)<\/div>\s*<\/div>/.exec(html)![1];
		expect(logo).toBe(/<div class="logo">([^<]*)<\/div>/.exec(boot)![1]);
		expect(caption).toBe(
			/<p class="boot-caption caps">([^<]*)<\/p>/.exec(boot)![1].toLocaleUpperCase('fr'),
		);
	});

	it('uses the same faces, sizes, spacing and colours as the theme', () => {
		expect(faceFile('Blackletter', '700')).toEqual([logoFace]);
		expect(prop(rule('.logo'), 'font-weight')).toBe('700');
		expect(prop(rule('.logo'), 'line-height')).toBe('1');
		expect(prop(rule('.boot .logo'), 'font-size')).toBe(`${logoSize}px`);
		expect(prop(rule('.logo'), 'background')).toBe(
			`linear-gradient(180deg, ${colours[0]}, ${colours[1]} ${Math.round(numbers[2] * 100)}%, ${colours[2]})`,
		);

		const caps = rule('.caps');
		expect(prop(caps, 'font-family')).toBe('var(--font-label)');
		expect(variable('--font-label').split(',')[0]).toBe("'Barlow Condensed'");
		expect(faceFile('Barlow Condensed', prop(caps, 'font-weight')!)).toEqual([captionFace]);
		expect(prop(caps, 'letter-spacing')).toBe(`${spacing}em`);
		const bootCaption = rule('.boot-caption');
		expect(prop(bootCaption, 'font-size')).toBe(`${captionSize}px`);
		expect(prop(bootCaption, 'margin')).toBe(`${gap}px 0 0`);
		expect(prop(bootCaption, 'color')).toBe('var(--muted)');
		expect(variable('--muted')).toBe(colours[3]);
	});

	it('goes on the event the host listens for', () => {
		expect(header).toContain(`shown_event = "${MAIN_SCREEN_SHOWN_EVENT}"`);
	});
});
