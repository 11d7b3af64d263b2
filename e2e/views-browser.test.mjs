// The main window in browser mode against the real Legion server in demo mode: sign-in through
// the dev provider, the own sheet, live updates across two signed-in members, the guild table,
// the narrow layout and sign-out. Screenshots of each screen go to e2e/artifacts/.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, shot, signIn, startLegion } from './views-setup.mjs';

const { tasks } = JSON.parse(
	readFileSync(new URL('../ui/model/catalogue.json', import.meta.url), 'utf8'),
);
// The guild table's columns: daily and weekly tasks by default, or one section's.
const columnsOf = (...freqs) => tasks.filter((t) => freqs.includes(t.freq)).length;

describe('main window in a browser', { timeout: 180_000 }, () => {
	let legion;
	let browser;
	let a; // signed in as Aelis
	let b; // signed in as Brennor

	before(async () => {
		legion = await startLegion();
		browser = await launchBrowser();
		a = await (await browser.newContext({ viewport: { width: 1440, height: 900 } })).newPage();
		b = await (await browser.newContext({ viewport: { width: 1440, height: 900 } })).newPage();
	});

	after(async () => {
		await browser?.close();
		await legion?.stop();
	});

	it('shows the sign-in screen, then the own sheet after signing in with the dev provider', async () => {
		await a.goto(`${legion.base}/`);
		await a.getByRole('heading', { name: 'Tavrell' }).waitFor();
		assert.equal(await a.title(), 'Tavrell · Carnet de légion');
		assert.equal(await a.locator('html').getAttribute('lang'), 'fr');
		await a.waitForFunction(() => document.documentElement.classList.contains('logo-ready'));
		await shot(a, 'login');

		await signIn(a, legion.base, 'Aelis');
		assert.equal(new URL(a.url()).search, '', 'the ticket left the address');
		await a.getByText('Ton carnet').waitFor();
		// The faces and the emblems loaded (a face is fetched once text needs it: wait for it).
		await a.waitForFunction(() => document.fonts.check('700 16px "Barlow Condensed"'));
		const emblem = a.locator('.hero img.emblem');
		assert.equal(await emblem.getAttribute('src'), '/classes/templar.png');
		await a.waitForFunction(() => {
			const img = document.querySelector('.hero img.emblem');
			return img?.complete && img.naturalWidth === 160;
		});
		await shot(a, 'sheet');
	});

	it('ticks and counts on the own sheet', async () => {
		const duty = a.getByRole('button', { name: /^Quêtes quotidiennes Duty : / });
		const before = await duty.getAttribute('aria-pressed');
		await duty.click();
		await a.waitForFunction(
			(was) =>
				document
					.querySelector('[aria-label^="Quêtes quotidiennes Duty"]')
					?.getAttribute('aria-pressed') !== was,
			before,
		);

		const odyle = a.locator('.row', { hasText: "Recharges d'Odyle achetées" });
		const field = odyle.getByRole('textbox', { name: 'Quantité' });
		await field.fill('7x');
		await field.press('Enter');
		assert.equal(await field.inputValue(), '7');
		await odyle.getByRole('button', { name: 'Ajouter 1' }).click();
		assert.equal(await field.inputValue(), '8');
		await field.fill('abc');
		await field.press('Tab');
		assert.equal(await field.inputValue(), '8');
		await field.fill('25');
		await field.press('Enter');
		assert.equal(await field.inputValue(), '20');
		assert.equal(await odyle.getByRole('button', { name: 'Ajouter 1' }).isDisabled(), true);

		// The value survives a reload: it went to the server (edits leave 80 ms after the last
		// one; give the send and the commit time before the page goes away).
		await a.waitForTimeout(1000);
		await a.reload();
		await a.locator('.sheet h1', { hasText: 'Aelis' }).waitFor();
		assert.equal(
			await a
				.locator('.row', { hasText: "Recharges d'Odyle achetées" })
				.getByRole('textbox')
				.inputValue(),
			'20',
		);
	});

	it("another member sees the change live on Aelis's read-only sheet", async () => {
		await signIn(b, legion.base, 'Brennor');
		await b.locator('.roster .member', { hasText: 'Aelis' }).click();
		await b.locator('.sheet h1', { hasText: 'Aelis' }).waitFor();
		await b.getByText('Consultation seule : chaque membre coche son propre carnet.').waitFor();
		assert.equal(await b.getByRole('textbox').count(), 0);
		assert.equal(await b.getByRole('button', { name: 'Ajouter 1' }).count(), 0);
		assert.equal(await b.getByRole('button', { name: /^Épingler/ }).count(), 0);

		const label = 'Boss Nightmare du jour';
		const mine = a.getByRole('button', { name: new RegExp(`^${label} : `) });
		const theirs = b.getByRole('button', { name: new RegExp(`^${label} : `) });
		assert.equal(await theirs.isDisabled(), true);
		const wasPressed = await mine.getAttribute('aria-pressed');
		await mine.click();
		const want = wasPressed === 'true' ? 'false' : 'true';
		await b.waitForFunction(
			([l, w]) =>
				document.querySelector(`[aria-label^="${l} : "]`)?.getAttribute('aria-pressed') === w,
			[label, want],
		);
		await shot(b, 'readonly-sheet');
	});

	it('filters and sorts the guild table', async () => {
		await b.getByRole('button', { name: "Vue d'ensemble" }).click();
		const corner = b.locator('th.corner');
		await corner.waitFor();
		assert.match(await corner.innerText(), /^\d+ INSCRITS$/);
		assert.equal(await b.locator('th.column').count(), columnsOf('daily', 'weekly'));
		await shot(b, 'guild');

		const shown = b.getByRole('group', { name: 'Tâches affichées' });
		await shown.getByRole('button', { name: 'Une seule fois' }).click();
		assert.equal(await b.locator('th.column').count(), columnsOf('once'));
		await b.getByRole('group', { name: 'Tri' }).getByRole('button', { name: 'Nom' }).click();
		const names = await b.locator('tbody .who-name').allInnerTexts();
		const sorted = [...names].sort(new Intl.Collator('fr', { sensitivity: 'base' }).compare);
		assert.deepEqual(names, sorted);
		assert.ok(!names.includes('Nérée'), 'unregistered members are left out');

		// Coming back resets filter and sort.
		await b.getByRole('button', { name: 'Carnet' }).click();
		await b.getByRole('button', { name: "Vue d'ensemble" }).click();
		assert.equal(await b.locator('th.column').count(), columnsOf('daily', 'weekly'));
	});

	it('narrow window: the Membres tab opens the roster over the content', async () => {
		await b.setViewportSize({ width: 700, height: 860 });
		await b.getByRole('button', { name: 'Carnet' }).click();
		const members = b.getByRole('button', { name: 'Membres' });
		assert.equal(await members.isVisible(), true);
		assert.equal(await b.locator('.roster').isVisible(), false);
		await shot(b, 'narrow-sheet');
		await members.click();
		assert.equal(await members.getAttribute('aria-expanded'), 'true');
		await b.locator('.roster').waitFor({ state: 'visible' });
		await shot(b, 'narrow-roster');
		await b.locator('.roster .member', { hasText: 'Caïra' }).click();
		await b.locator('.sheet h1', { hasText: 'Caïra' }).waitFor();
		assert.equal(await b.locator('.roster').isVisible(), false);

		await b.setViewportSize({ width: 1440, height: 900 });
		assert.equal(await members.isVisible(), false);
	});

	it('signing out returns to the sign-in screen', async () => {
		await b.getByRole('button', { name: 'Déconnexion' }).click();
		await b.getByRole('button', { name: 'Se connecter avec Discord' }).waitFor();
		await b.reload();
		await b.getByRole('button', { name: 'Se connecter avec Discord' }).waitFor();
		// The other member's session is untouched.
		assert.equal(await a.locator('.shell').count(), 1);
	});
});
