// Screenshots of the main views with the clock held still, for comparing the look of two page
// sets pixel for pixel: the own sheet and the overview, at 1440×900 and 420×800, against the
// stand-in legion (tools/bench/views-legion.mjs) with 30 members.
//   node tools/bench/screenshots.mjs OUT_DIR [DIST]    (DIST: a built page set, dist/ by default)
// Then e.g. `compare -metric AE before/sheet-1440.png after/sheet-1440.png diff.png`.
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';

const [out, dist] = process.argv.slice(2);
if (!out) throw new Error('usage: screenshots.mjs OUT_DIR [DIST]');
// Tuesday 15 December 2026, 21:47:13 UTC: both countdowns show hours, minutes and seconds.
const NOW = Date.UTC(2026, 11, 15, 21, 47, 13);
Date.now = () => NOW;
const { startServer } = await import('./views-legion.mjs');

mkdirSync(out, { recursive: true });
const server = await startServer({
	members: 30,
	allRegistered: true,
	dist: dist && resolve(dist),
});
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium' });
try {
	for (const [width, height] of [
		[1440, 900],
		[420, 800],
	]) {
		const page = await browser.newPage({ viewport: { width, height } });
		await page.clock.setFixedTime(NOW);
		await page.goto(`${server.url}/?ticket=as-${server.legion.roster[0].id}`);
		await page.locator('.sheet h1').waitFor();
		await page.evaluate(() => document.fonts.ready);
		const settle = () => page.waitForTimeout(600);
		await settle();
		await page.screenshot({ path: join(out, `sheet-${width}.png`) });
		await page.getByRole('button', { name: "Vue d'ensemble" }).click();
		await page.locator('table').first().waitFor();
		await settle();
		await page.screenshot({ path: join(out, `overview-${width}.png`) });
		await page.close();
	}
} finally {
	await browser.close();
	server.close();
}
console.log(`screenshots in ${out}`);
