// Renders the artwork in assets/svg/ into the PNGs the pages and the host use, and the Windows
// icon. The results are committed, so a build never needs this script; run it after changing
// a drawing:  node tools/render-assets.mjs
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Resvg } from '@resvg/resvg-js';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const svgDir = join(root, 'assets/svg');
const publicDir = join(root, 'assets/public');
const iconDir = join(root, 'assets/icons');

// File name of each emblem (without .png) and the class colour that lights its field, from the
// pages' class table.
export const EMBLEMS = Object.fromEntries(
	JSON.parse(readFileSync(join(root, 'ui/model/classes.json'), 'utf8')).map((c) => [
		c.icon.replace(/\.png$/, ''),
		c.color,
	]),
);
export const EMBLEM_SIZE = 160;
export const APP_ICON_SIZES = [16, 24, 32, 48, 64, 256];
const FRAME_ACCENT = '#8f8778';

function inner(svg) {
	return svg.slice(svg.indexOf('>', svg.indexOf('<svg')) + 1, svg.lastIndexOf('</svg>'));
}

/** The standalone SVG of one class emblem: the shared medallion with the class glyph. */
export function emblemSvg(name) {
	const frame = readFileSync(join(svgDir, 'emblem-frame.svg'), 'utf8');
	const glyph = readFileSync(join(svgDir, 'classes', `${name}.svg`), 'utf8');
	return frame.replaceAll(FRAME_ACCENT, EMBLEMS[name]).replace('<!--glyph-->', inner(glyph));
}

export function render(svg, size) {
	return new Resvg(svg, {
		fitTo: { mode: 'width', value: size },
		font: { loadSystemFonts: false },
	}).render();
}

// A 32-bit BMP entry of an icon file: the bitmap header with doubled height (image + mask),
// bottom-up BGRA rows, then the 1-bit AND mask (all zero: alpha carries the transparency).
// The renderer's pixels are premultiplied; icon bitmaps are not.
function bmpEntry(image) {
	const { width: w, height: h } = image;
	const rgba = image.pixels;
	const maskRow = Math.ceil(w / 32) * 4;
	const buf = Buffer.alloc(40 + w * h * 4 + maskRow * h);
	buf.writeUInt32LE(40, 0);
	buf.writeInt32LE(w, 4);
	buf.writeInt32LE(h * 2, 8);
	buf.writeUInt16LE(1, 12);
	buf.writeUInt16LE(32, 14);
	buf.writeUInt32LE(w * h * 4 + maskRow * h, 20);
	let o = 40;
	for (let y = h - 1; y >= 0; y--) {
		for (let x = 0; x < w; x++) {
			const i = (y * w + x) * 4;
			const a = rgba[i + 3];
			const un = (c) => (a === 0 ? 0 : Math.min(255, Math.round((c * 255) / a)));
			buf[o++] = un(rgba[i + 2]);
			buf[o++] = un(rgba[i + 1]);
			buf[o++] = un(rgba[i]);
			buf[o++] = a;
		}
	}
	return buf;
}

/** A Windows .ico holding every image: small sizes as BMP, 256 px as PNG (what Windows reads
 * fastest and what keeps the file small). */
export function icoFile(images) {
	const entries = images.map((img) => (img.width >= 256 ? img.asPng() : bmpEntry(img)));
	const header = Buffer.alloc(6 + 16 * images.length);
	header.writeUInt16LE(0, 0);
	header.writeUInt16LE(1, 2);
	header.writeUInt16LE(images.length, 4);
	let offset = header.length;
	images.forEach((img, i) => {
		const d = 6 + 16 * i;
		header[d] = img.width >= 256 ? 0 : img.width;
		header[d + 1] = img.height >= 256 ? 0 : img.height;
		header[d + 2] = 0;
		header[d + 3] = 0;
		header.writeUInt16LE(1, d + 4);
		header.writeUInt16LE(32, d + 6);
		header.writeUInt32LE(entries[i].length, d + 8);
		header.writeUInt32LE(offset, d + 12);
		offset += entries[i].length;
	});
	return Buffer.concat([header, ...entries]);
}

function main() {
	mkdirSync(join(publicDir, 'classes'), { recursive: true });
	mkdirSync(iconDir, { recursive: true });
	for (const name of Object.keys(EMBLEMS)) {
		const png = render(emblemSvg(name), EMBLEM_SIZE).asPng();
		writeFileSync(join(publicDir, 'classes', `${name}.png`), png);
	}
	const icon = readFileSync(join(svgDir, 'icon.svg'), 'utf8');
	writeFileSync(join(publicDir, 'icon.png'), render(icon, 32).asPng());
	const images = APP_ICON_SIZES.map((size) => render(icon, size));
	images.forEach((img) => writeFileSync(join(iconDir, `icon-${img.width}.png`), img.asPng()));
	writeFileSync(join(iconDir, 'icon.ico'), icoFile(images));
	console.log(
		`rendered ${Object.keys(EMBLEMS).length} emblems, icon.png, ${images.length} app icons`,
	);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) main();
