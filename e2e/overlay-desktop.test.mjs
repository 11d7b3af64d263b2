// The overlay windows and the pinning of the main window, in desktop mode: chromium pages with
// a stand-in host bridge, against the real Legion server in demo mode. Screenshots of the
// overlay go to e2e/artifacts/.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
	ARTIFACTS,
	OVERLAY_SIZE,
	demoMember,
	desktopTicketUrl,
	hostCalls,
	startDesktop,
} from './overlay-harness.mjs';

const shot = (page, name) => page.screenshot({ path: join(ARTIFACTS, `overlay-${name}.png`) });
const pinnedStored = (page) => page.evaluate(() => localStorage.getItem('tavrell.overlays'));

describe('overlays in desktop mode', () => {
	let desktop;
	let main;
	/** Opened before anyone signed in; follows the main window's sign-in. */
	let daily;

	before(async () => (desktop = await startDesktop()));
	after(async () => {
		assert.deepEqual(desktop.errors, []);
		await desktop.stop();
	});

	test('routing: only the exact overlay labels get the overlay view', async () => {
		for (const label of ['overlay-monthly', 'Overlay-daily', 'overlay-daily-2']) {
			const page = await desktop.open({ label });
			await page.getByText('Se connecter avec Discord').waitFor();
			assert.equal(await page.locator('.overlay').count(), 0, label);
			assert.equal(
				await page.evaluate(() => document.documentElement.classList.contains('is-overlay')),
				false,
			);
			await page.close();
		}
		const weekly = await desktop.open({ label: 'overlay-weekly', size: OVERLAY_SIZE.weekly });
		await weekly.locator('.overlay').waitFor();
		assert.ok(
			await weekly.evaluate(() => document.documentElement.classList.contains('is-overlay')),
		);
		await weekly.close();
	});

	test('signed out: title and countdown, no progress, a hint to sign in in the main window', async () => {
		daily = await desktop.open({ label: 'overlay-daily', size: OVERLAY_SIZE.daily });
		await daily.getByText('Connecte-toi dans la fenêtre principale.').waitFor();
		assert.equal(await daily.locator('.title').textContent(), 'Quotidien');
		assert.match(await daily.getByTitle('Avant le reset').textContent(), /^\d\d:\d\d:\d\d$/);
		assert.equal(await daily.locator('.progress').count(), 0);
		await shot(daily, 'signed-out');
	});

	test('a sign-in in the main window reaches the overlay through the stored token', async () => {
		const who = await demoMember(desktop.server);
		const url = await desktopTicketUrl(desktop.server, who.id);
		main = await desktop.open({ label: 'main', openedUrls: [url] });
		await main.locator('.sheet').waitFor();
		await daily.locator('.task').first().waitFor();
		assert.equal(await daily.locator('.task').count(), 4);
		assert.match(await daily.locator('.progress').textContent(), /^\d\/4$/);
	});

	test('an edit in the overlay appears in the main window, and one in the main window in the overlay', async () => {
		const duty = daily.locator('.item', { hasText: 'Quêtes quotidiennes Duty' });
		const wasDone = (await duty.getAttribute('class')).includes('done');
		await duty.locator('.task').click();
		await main
			.getByRole('button', { name: `Quêtes quotidiennes Duty : ${wasDone ? 'à faire' : 'fait'}` })
			.waitFor();

		// The demo legion starts with some progress: bring the counter below its target first.
		const shugo = daily.locator('.item', { hasText: 'Events Shugo du jour' });
		if ((await shugo.getAttribute('class')).includes('done')) {
			await shugo.locator('.task').click({ button: 'right' });
		}
		await shugo.locator('.max').click();
		await main.getByRole('button', { name: 'Events Shugo du jour : 2 sur 2' }).waitFor();
		await shugo.locator('.task').click({ button: 'right' });
		await main.getByRole('button', { name: 'Events Shugo du jour : 1 sur 2' }).waitFor();
		assert.equal(await shugo.locator('.qty').textContent(), '1/2');

		const boss = main.getByRole('button', { name: /^Boss Nightmare du jour : / });
		const before = await daily.locator('.item.done', { hasText: 'Boss Nightmare du jour' }).count();
		await boss.click();
		await daily
			.locator(before ? '.item:not(.done)' : '.item.done', { hasText: 'Boss Nightmare du jour' })
			.waitFor();
	});

	test('the main window puts the open counts into the tray tooltip; overlays never do', async () => {
		await main.waitForFunction(
			() => globalThis.__TAVRELL__.__calls.some((c) => c.cmd === 'set_tray_tooltip'),
			null,
			{ timeout: 8000 },
		);
		const [{ text }] = await hostCalls(main, 'set_tray_tooltip');
		assert.match(
			text,
			/^Tavrell · (\d+ quotidiennes?, \d+ hebdos? à faire|Tout est fait pour cette semaine)$/,
		);
		assert.deepEqual(await hostCalls(daily, 'set_tray_tooltip'), []);
	});

	test('the pin button pins and unpins; "overlay-closed" from the host unpins', async () => {
		const pin = main.getByRole('button', { name: 'Épingler Quotidien' });
		assert.equal(await pin.getAttribute('title'), 'Épingler au-dessus du jeu');
		await pin.click();
		const unpin = main.getByRole('button', { name: 'Détacher Quotidien' });
		await unpin.waitFor();
		assert.equal(await unpin.getAttribute('aria-pressed'), 'true');
		assert.equal(await unpin.getAttribute('title'), "Détacher l'overlay");
		assert.deepEqual(await hostCalls(main, 'pin_section'), [{ freq: 'daily' }]);
		assert.equal(await pinnedStored(main), '["daily"]');

		// The overlay's own unpin button: the host hides it and tells every page.
		await daily.getByRole('button', { name: "Détacher l'overlay" }).click();
		assert.deepEqual(await hostCalls(daily, 'unpin_section'), [{ freq: 'daily' }]);
		await pin.waitFor();
		assert.equal(await pinnedStored(main), '[]');

		// The tray menu or the close gesture: only the host's event.
		await main.getByRole('button', { name: 'Épingler Hebdomadaire' }).click();
		await main.getByRole('button', { name: 'Détacher Hebdomadaire' }).waitFor();
		await main.evaluate(() => globalThis.__TAVRELL__.__dispatch('overlay-closed', 'weekly'));
		await main.getByRole('button', { name: 'Épingler Hebdomadaire' }).waitFor();
		assert.equal(await pinnedStored(main), '[]');
	});

	test('pinned sections come back at the next start, in catalogue order', async () => {
		// A restart: the main window's page starts again, the session token kept.
		await main.evaluate(() => localStorage.setItem('tavrell.overlays', '["once","daily","x"]'));
		await main.close();
		main = await desktop.open({ label: 'main' });
		await main.getByRole('button', { name: 'Détacher Une seule fois' }).waitFor();
		assert.deepEqual(await hostCalls(main, 'pin_section'), [{ freq: 'daily' }, { freq: 'once' }]);
		assert.equal(await main.getByRole('button', { name: 'Détacher Quotidien' }).count(), 1);
		await main.getByRole('button', { name: 'Détacher Quotidien' }).click();
		await main.getByRole('button', { name: 'Détacher Une seule fois' }).click();
		await main.getByRole('button', { name: 'Épingler Une seule fois' }).waitFor();
	});

	test('in browser mode the main application shows no pin button', async () => {
		const page = await desktop.open();
		await page.locator('.sheet').waitFor();
		assert.equal(await page.locator('.sheet button.pin').count(), 0);
		await page.close();
	});

	test('weekly overlay: expanded, done tasks hidden, collapsed to 38 px and expanded again', async () => {
		const weekly = await desktop.open({ label: 'overlay-weekly', size: OVERLAY_SIZE.weekly });
		await weekly.locator('.task').first().waitFor();
		// A few tasks done and a few counted, so the shots show every kind of line.
		for (const label of ["Quêtes d'Abysses", 'Missions hebdomadaires de saison validées']) {
			const item = weekly.locator('.item', { hasText: label });
			if (!(await item.getAttribute('class')).includes('done')) await item.locator('.task').click();
		}
		const crafted = weekly.locator('.item', { hasText: "Recharges d'Odyle craftées" });
		if (await crafted.locator('.max').count()) await crafted.locator('.max').click();
		const daily = weekly.locator('.item', { hasText: 'Daily Dungeons' });
		for (let i = 0; i < 3; i++) await daily.locator('.task').click();
		await weekly.locator('.item.done', { hasText: "Recharges d'Odyle craftées" }).waitFor();
		await shot(weekly, 'expanded');

		await weekly.getByRole('button', { name: 'Masquer les tâches faites' }).click();
		await weekly.locator('.item.done').first().waitFor({ state: 'detached' });
		assert.equal(await weekly.locator('.item', { hasText: "Quêtes d'Abysses" }).count(), 0);
		await shot(weekly, 'show-done-off');
		await weekly.getByRole('button', { name: 'Afficher les tâches faites' }).click();

		await weekly.getByRole('button', { name: 'Replier' }).click();
		await weekly.waitForFunction(() => innerHeight === 38);
		assert.equal(await weekly.locator('.body').count(), 0);
		await shot(weekly, 'collapsed');
		await weekly.getByRole('button', { name: 'Déplier' }).click();
		await weekly.waitForFunction(() => innerHeight === 400);
		assert.deepEqual(await hostCalls(weekly, 'window_set_size'), [
			{ width: 380, height: 38 },
			{ width: 380, height: 400 },
		]);
		await weekly.locator('.task').first().waitFor();
		await weekly.close();
	});
});
