// Theme rules that only a real browser shows: reduced motion, the keyboard-only focus ring, the
// logo face never drawn in a fallback, and the Latin Extended file at weight 500 only.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, shot, signIn, startLegion } from './views-setup.mjs';

describe('theme in a browser', { timeout: 120_000 }, () => {
	let legion;
	let browser;

	before(async () => {
		legion = await startLegion();
		browser = await launchBrowser();
	});

	after(async () => {
		await browser?.close();
		await legion?.stop();
	});

	/** A page whose connection never opens: the store stays "connecting" on the loading screen. */
	async function loadingPage(options = {}) {
		const page = await (
			await browser.newContext({ viewport: { width: 900, height: 600 }, ...options })
		).newPage();
		await page.routeWebSocket(/\/ws$/, () => {});
		await page.addInitScript(() => localStorage.setItem('tavrell.token', 'pending'));
		await page.goto(`${legion.base}/`);
		await page.getByText('Connexion à la légion…').waitFor();
		return page;
	}

	it('the loading caption pulses, and does not when reduced motion is asked for', async () => {
		const moving = await loadingPage();
		const caption = moving.getByText('Connexion à la légion…');
		assert.match(await caption.evaluate((e) => getComputedStyle(e).animationName), /pulse$/);
		await shot(moving, 'loading');

		const still = await loadingPage({ reducedMotion: 'reduce' });
		const name = await still
			.getByText('Connexion à la légion…')
			.evaluate((e) => getComputedStyle(e).animationName);
		assert.equal(name, 'none');
	});

	it('the logo stays hidden until its face is ready, then shows in it', async () => {
		const page = await (await browser.newContext()).newPage();
		let release;
		const held = new Promise((r) => (release = r));
		await page.route('**/fonts/unifrakturcook-latin-700-normal.woff2', async (route) => {
			await held;
			await route.continue();
		});
		await page.goto(`${legion.base}/`, { waitUntil: 'commit' });
		const logo = page.locator('h1.logo');
		await logo.waitFor({ state: 'attached' });
		assert.equal(await logo.evaluate((e) => getComputedStyle(e).visibility), 'hidden');
		release();
		await page.waitForFunction(() => document.documentElement.classList.contains('logo-ready'));
		assert.equal(await logo.evaluate((e) => getComputedStyle(e).visibility), 'visible');
		assert.ok(await page.evaluate(() => document.fonts.check('700 84px Blackletter')));
	});

	it('keyboard focus draws the gold ring, a pointer click does not', async () => {
		const page = await (
			await browser.newContext({ viewport: { width: 1440, height: 900 } })
		).newPage();
		await signIn(page, legion.base, 'Caïra');
		const outline = () =>
			page.evaluate(() => {
				const s = getComputedStyle(document.activeElement);
				return `${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor} ${s.outlineOffset}`;
			});
		await page.getByRole('button', { name: "Vue d'ensemble" }).click();
		assert.match(await outline(), /^none /);
		await page.keyboard.press('Shift+Tab');
		assert.equal(await outline(), 'solid 2px rgb(212, 175, 97) 2px');
		await shot(page, 'focus');
	});

	it('medium-weight body text takes Latin Extended letters from the extension file only', async () => {
		const page = await (await browser.newContext()).newPage();
		await page.goto(`${legion.base}/`);
		const loaded = await page.evaluate(async () => {
			const probe = (weight) => {
				const el = document.createElement('span');
				el.style.cssText = `font-family: 'Noto Sans'; font-weight: ${weight}`;
				el.textContent = 'łș';
				document.body.append(el);
			};
			probe(500);
			probe(400);
			await document.fonts.ready;
			await new Promise((r) => setTimeout(r, 300));
			return [...document.fonts]
				.filter((f) => f.status === 'loaded' && f.family.includes('Noto'))
				.map((f) => `${f.weight} ${f.unicodeRange.includes('U+100-24F') ? 'ext' : 'latin'}`);
		});
		assert.ok(loaded.includes('500 ext'), `loaded: ${loaded}`);
		assert.ok(!loaded.includes('400 ext'));
	});
});
