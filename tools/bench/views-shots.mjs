// Screenshots of the overview (200 members of the stand-in legion, headless chromium) at
// 1440×900 and 420×800, at rest and scrolled to the middle, for this tree's built pages and for
// a page set built from another commit; prints for each pair the number of differing pixels
// (ImageMagick's `compare -metric AE`) below the top bar's clocks, which tick between shots.
//
//   node tools/bench/views-shots.mjs --baseline DIR [--out DIR]
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { startServer } from './views-legion.mjs';

const arg = (name, d) => {
	const i = process.argv.indexOf(name);
	return i > 0 ? process.argv[i + 1] : d;
};
const BASELINE = arg('--baseline', null);
const OUT = arg('--out', '/tmp/views-shots');
// The clocks' band at the top of the window, left out of the comparison.
const CLOCKS = 90;

async function shoot(browser, dist, dir) {
	mkdirSync(dir, { recursive: true });
	const server = await startServer({ members: 200, allRegistered: true, dist });
	const files = [];
	for (const [width, height] of [
		[1440, 900],
		[420, 800],
	]) {
		const context = await browser.newContext({ viewport: { width, height } });
		const page = await context.newPage();
		await page.goto(`${server.url}/?ticket=as-${server.legion.roster[0].id}`);
		await page.locator('.sheet h1').waitFor();
		await page.getByRole('button', { name: "Vue d'ensemble" }).click();
		await page.locator('tbody tr').first().waitFor();
		await page.mouse.move(width - 1, height - 1);
		// Transitions settled.
		await page.waitForTimeout(1000);
		const clip = { x: 0, y: CLOCKS, width, height: height - CLOCKS };
		for (const [name, scroll] of [
			['rest', null],
			['scrolled', [2000, 300]],
		]) {
			if (scroll)
				await page.evaluate(([top, left]) => {
					const frame = document.querySelector('.frame');
					frame.scrollTop = top;
					frame.scrollLeft = left;
				}, scroll);
			await page.waitForTimeout(500);
			const file = `overview-${width}x${height}-${name}.png`;
			await page.screenshot({ path: join(dir, file), clip, animations: 'disabled' });
			files.push(file);
		}
		await context.close();
	}
	await server.close();
	return files;
}

const browser = await chromium.launch({
	executablePath: '/usr/bin/chromium',
	headless: true,
	args: ['--no-sandbox', '--disable-gpu', '--hide-scrollbars'],
});
try {
	const files = await shoot(browser, undefined, join(OUT, 'tree'));
	console.log(`screenshots in ${OUT}/tree`);
	if (BASELINE) {
		await shoot(browser, BASELINE, join(OUT, 'baseline'));
		for (const f of files) {
			let ae;
			try {
				ae = execFileSync(
					'compare',
					['-metric', 'AE', join(OUT, 'tree', f), join(OUT, 'baseline', f), 'null:'],
					{
						encoding: 'utf8',
						stdio: ['ignore', 'pipe', 'pipe'],
					},
				);
			} catch (e) {
				// `compare` exits 1 when the pictures differ; the count is on stderr either way.
				ae = e.stderr;
			}
			console.log(`   ${f}: ${String(ae).trim() || '0'} pixels differ`);
		}
	}
} finally {
	await browser.close();
}
