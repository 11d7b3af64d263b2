// The class emblems as drawn from their sources: nothing in the corners (an emblem sits beside
// every member's name, so a stray fragment shows everywhere), the medallion centred, and the
// committed images the same as a fresh rendering.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { EMBLEMS, EMBLEM_SIZE, emblemSvg, render } from '../tools/render-assets.mjs';

const root = join(fileURLToPath(new URL('.', import.meta.url)), '..');

/** Alpha-weighted centre of the drawing and the opaque pixels in the four corner squares. */
function measure({ width: w, height: h, pixels }) {
	const corner = Math.round(w * 0.1);
	let sx = 0;
	let sy = 0;
	let sa = 0;
	const stray = [];
	for (let y = 0; y < h; y++) {
		for (let x = 0; x < w; x++) {
			const a = pixels[(y * w + x) * 4 + 3];
			if (a === 0) continue;
			sx += x * a;
			sy += y * a;
			sa += a;
			const inCorner = (x < corner || x >= w - corner) && (y < corner || y >= h - corner);
			if (inCorner && stray.length < 3) stray.push(`(${x}, ${y})`);
		}
	}
	return { cx: sx / sa, cy: sy / sa, stray };
}

describe('class emblems', () => {
	for (const name of Object.keys(EMBLEMS)) {
		it(`${name}: transparent corners, centred, committed image up to date`, () => {
			const image = render(emblemSvg(name), EMBLEM_SIZE);
			assert.equal(image.width, EMBLEM_SIZE);
			const { cx, cy, stray } = measure(image);
			assert.deepEqual(stray, [], 'drawn pixels in a corner');
			const mid = (EMBLEM_SIZE - 1) / 2;
			assert.ok(Math.abs(cx - mid) <= 0.25 && Math.abs(cy - mid) <= 0.25, `centre (${cx}, ${cy})`);
			const committed = readFileSync(join(root, 'assets/public/classes', `${name}.png`));
			assert.ok(committed.equals(image.asPng()), 'run node tools/render-assets.mjs');
		});
	}
});
