// The main window in a browser whose link to the Legion server goes silent without closing:
// an edit made then must not look saved. The page reaches the real server (demo mode) through
// a loopback proxy that stalls on demand.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startStallProxy } from './stall-proxy.mjs';
import { launchBrowser, signIn, startLegion } from './views-setup.mjs';

describe('main window on a stalled link', { timeout: 120_000 }, () => {
	let legion;
	let proxy;
	let browser;

	before(async () => {
		legion = await startLegion();
		proxy = await startStallProxy(Number(new URL(legion.base).port));
		browser = await launchBrowser();
	});

	after(async () => {
		await browser?.close();
		await proxy?.close();
		await legion?.stop();
	});

	it('shows "Reconnexion…" for an edit left unanswered, then saves it once the link is back', async () => {
		const page = await (
			await browser.newContext({ viewport: { width: 1440, height: 900 } })
		).newPage();
		await signIn(page, proxy.base, 'Aelis');
		const strip = page.getByText('Reconnexion…');
		const duty = page.getByRole('button', { name: /^Quêtes quotidiennes Duty : / });
		const before = await duty.getAttribute('aria-pressed');
		const after = before === 'true' ? 'false' : 'true';

		proxy.stall();
		await duty.click();
		assert.equal(await duty.getAttribute('aria-pressed'), after, 'the edit shows at once');
		// The answer deadline is 10 s; the browser itself would wait minutes.
		await strip.waitFor({ timeout: 15_000 });

		proxy.resume();
		await strip.waitFor({ state: 'hidden', timeout: 15_000 });
		await page.waitForTimeout(1000);
		await page.reload();
		await page.locator('.sheet h1', { hasText: 'Aelis' }).waitFor();
		assert.equal(
			await page
				.getByRole('button', { name: /^Quêtes quotidiennes Duty : / })
				.getAttribute('aria-pressed'),
			after,
			'the edit reached the server',
		);
	});
});
