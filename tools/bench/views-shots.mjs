// Screenshots of the own sheet and of the overview (200 members of the stand-in legion, headless
// chromium) at 1440×900 and 420×800, the overview at rest and scrolled to the middle, for this
// tree's built pages and for a page set built from another commit; prints for each pair the
// number of differing pixels (ImageMagick's `compare -metric AE`). The clock is held still, in
// the server and the pages, so the countdowns show the same figures in both. The overview is
// shot once more after scrolling back and opening it again, when its rows are drawn anew.
//
//   node tools/bench/views-shots.mjs --baseline DIR [--out DIR]
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

// Tuesday 15 December 2026, 21:47:13 UTC: both countdowns show hours, minutes and seconds.
const NOW = Date.UTC(2026, 11, 15, 21, 47, 13);
Date.now = () => NOW;
const { startServer } = await import('./views-legion.mjs');

const arg = (name, d) => {
	const i = process.argv.indexOf(name);
	return i > 0 ? process.argv[i + 1] : d;
};
const BASELINE = arg('--baseline', null);
const OUT = arg('--out', '/tmp/views-shots');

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
		await page.clock.setFixedTime(NOW);
		await page.goto(`${server.url}/?ticket=as-${server.legion.roster[0].id}`);
		await page.locator('.sheet h1').waitFor();
		await page.evaluate(() => document.fonts.ready);
		await page.mouse.move(width - 1, height - 1);
		await page.waitForTimeout(1000);
		const sheet = `sheet-${width}x${height}.png`;
		await page.screenshot({ path: join(dir, sheet), animations: 'disabled' });
		files.push(sheet);
		await page.getByRole('button', { name: "Vue d'ensemble" }).click();
		await page.locator('tbody tr').first().waitFor();
		// Transitions settled.
		await page.waitForTimeout(1000);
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
			await page.screenshot({ path: join(dir, file), animations: 'disabled' });
			files.push(file);
		}
		// Back to the top, to the sheet and to the overview again: rows drawn a second time.
		await page.evaluate(() => {
			const frame = document.querySelector('.frame');
			frame.scrollTop = 0;
			frame.scrollLeft = 0;
		});
		await page.waitForTimeout(300);
		await page.getByRole('button', { name: 'Carnet' }).click();
		await page.locator('.sheet h1').waitFor();
		await page.getByRole('button', { name: "Vue d'ensemble" }).click();
		await page.locator('tbody tr').first().waitFor();
		await page.waitForTimeout(1000);
		const again = `overview-${width}x${height}-again.png`;
		await page.screenshot({ path: join(dir, again), animations: 'disabled' });
		files.push(again);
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
