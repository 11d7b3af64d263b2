// What members meet in a real browser against the demo server: the history block, the undo
// toast, keyboard ways through the page, a server that does not answer and the demo's sign-in
// page. Screenshots go to e2e/artifacts/.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, shot, signIn, startLegion } from './views-setup.mjs';

describe('member features in a browser', { timeout: 240_000 }, () => {
	let legion;
	let browser;
	let page; // signed in as Aelis

	before(async () => {
		legion = await startLegion();
		browser = await launchBrowser();
		page = await (await browser.newContext({ viewport: { width: 1440, height: 900 } })).newPage();
	});

	after(async () => {
		await browser?.close();
		await legion?.stop();
	});

	it('the demo sign-in page wears the app and says it is a demo', async () => {
		await page.goto(`${legion.base}/auth/discord`);
		await page.getByText('Légion de démonstration').waitFor();
		await page.evaluate(() => document.fonts.ready);
		assert.ok(await page.evaluate(() => document.fonts.check('700 84px Blackletter')));
		assert.match(
			await page.locator('h1').evaluate((e) => getComputedStyle(e).fontFamily),
			/Blackletter/,
		);
		await shot(page, 'members-demo-signin');
	});

	it("shows a member's history and streaks, live for the current day", async () => {
		await signIn(page, legion.base, 'Aelis');
		const history = page.locator('.history');
		await history.locator('.daily .mark').nth(13).waitFor();
		assert.equal(await history.locator('.daily .mark').count(), 14);
		assert.equal(await history.locator('.weekly .mark').count(), 8);
		const title = await history.locator('.daily .mark').first().getAttribute('title');
		assert.match(title, /^[a-z]+\. \d+ [a-zéû]+ : \d\/4$/);
		assert.match(await history.locator('.daily .streak').textContent(), /^Série : \d+ jours?$/);

		// Finishing today shows at once on the current mark.
		const open = page.locator('section.daily .row:not(.done) .main');
		for (let left = await open.count(); left > 0; left--) await open.first().click();
		await page.locator('.history .daily .mark.current.complete').waitFor();
		await history.scrollIntoViewIfNeeded();
		await shot(page, 'members-history');

		// Someone else's sheet has one too, and the chip leads back.
		await page.locator('.roster .member', { hasText: 'Brennor' }).click();
		await page.locator('.sheet h1', { hasText: 'Brennor' }).waitFor();
		await page.locator('.history .daily .mark').nth(13).waitFor();
		await page.getByRole('button', { name: '← Mon carnet' }).click();
		await page.locator('.sheet h1', { hasText: 'Aelis' }).waitFor();
	});

	it('a jump of a counted task can be taken back from the toast', async () => {
		const shugo = page.getByRole('button', { name: /^Events Shugo du jour : / });
		const before = await shugo.getAttribute('aria-label');
		await shugo.click();
		const toast = page.getByRole('status').filter({ hasText: 'Annulé ?' });
		await toast.waitFor();
		assert.notEqual(await shugo.getAttribute('aria-label'), before);
		await shot(page, 'members-undo');
		await toast.getByRole('button', { name: 'Annuler' }).click();
		assert.equal(await shugo.getAttribute('aria-label'), before);
		await toast.waitFor({ state: 'detached' });
	});

	it('keyboard: skip link first, the roster one Tab stop with arrows and a whole focus ring', async () => {
		await page.reload();
		await page.locator('.sheet h1', { hasText: 'Aelis' }).waitFor();
		await page.keyboard.press('Tab');
		assert.equal(
			await page.evaluate(() => document.activeElement?.textContent),
			'Aller à mon carnet',
		);
		await page.keyboard.press('Enter');
		assert.match(
			await page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? ''),
			/^Quêtes quotidiennes Duty : /,
		);

		await page.reload();
		await page.locator('.sheet h1', { hasText: 'Aelis' }).waitFor();
		let presses = 0;
		while (!(await page.evaluate(() => !!document.activeElement?.closest('[role=listbox]')))) {
			await page.keyboard.press('Tab');
			assert.ok(++presses < 30, 'the roster was never reached');
		}
		await page.keyboard.press('ArrowDown');
		await page.keyboard.press('ArrowDown');
		const row = page.locator('[role=listbox] .member:focus');
		assert.equal(await row.getAttribute('tabindex'), '0');
		// The ring lies inside the scrolling list, so none of it is cut.
		const ring = await row.evaluate((e) => {
			const s = getComputedStyle(e);
			const r = e.getBoundingClientRect();
			const list = e.closest('.list').getBoundingClientRect();
			const offset = parseFloat(s.outlineOffset);
			const width = parseFloat(s.outlineWidth);
			return {
				style: s.outlineStyle,
				left: r.left - offset - width >= list.left - 0.5,
				right: r.right + offset + width <= list.right + 0.5,
			};
		});
		assert.deepEqual(ring, { style: 'solid', left: true, right: true });
		await page
			.locator('.roster')
			.screenshot({ path: 'e2e/artifacts/views-members-focus-ring.png' });
		await page.keyboard.press('Tab');
		assert.equal(
			await page.evaluate(() => !!document.activeElement?.closest('[role=listbox]')),
			false,
		);
	});

	it('a long roster draws the rows in view; scrolling and keys keep every member and the focus', async () => {
		const context = await browser.newContext({ viewport: { width: 1440, height: 560 } });
		const p = await context.newPage();
		try {
			await signIn(p, legion.base, 'Aelis');
			await p.evaluate(() => document.fonts.ready);
			const list = p.locator('.roster .list');
			const state = () =>
				list.evaluate((l) => {
					const options = [...l.querySelectorAll('[role=option]')];
					const a = document.activeElement;
					return {
						drawn: options.length,
						size: Number(options[0].getAttribute('aria-setsize')),
						last: Math.max(...options.map((o) => Number(o.getAttribute('aria-posinset')))),
						height: l.scrollHeight,
						active: a?.getAttribute('role') ?? a?.tagName,
						activeId: a?.dataset.id ?? null,
					};
				});
			const members = Number((await p.locator('.roster .counts').textContent()).match(/^\d+/)[0]);
			const top = await state();
			assert.equal(top.size, members);
			assert.ok(top.drawn < members, `${top.drawn} of ${members} rows drawn`);

			// A row with focus that scrolls away leaves the focus on the list, and gets it back.
			const second = p.locator('[role=option][aria-posinset="2"]');
			const id = await second.getAttribute('data-id');
			await second.focus();
			await list.evaluate((l) => (l.scrollTop = l.scrollHeight));
			await p.waitForFunction(() => document.activeElement?.getAttribute('role') === 'listbox');
			const bottom = await state();
			assert.equal(bottom.last, members);
			assert.ok(
				Math.abs(bottom.height - top.height) <= 1,
				`the scroll height stays: ${top.height} → ${bottom.height}`,
			);
			await list.evaluate((l) => (l.scrollTop = 0));
			await p.waitForFunction((i) => document.activeElement?.dataset.id === i, id);

			// End reaches the last member, drawn and in view; Home the own row.
			await p.keyboard.press('End');
			await p.waitForFunction(
				(n) => document.activeElement?.getAttribute('aria-posinset') === String(n),
				members,
			);
			const inView = await p.evaluate(() => {
				const r = document.activeElement.getBoundingClientRect();
				const l = document.querySelector('.roster .list').getBoundingClientRect();
				return r.top >= l.top - 0.5 && r.bottom <= l.bottom + 0.5;
			});
			assert.ok(inView, 'the last row is scrolled into view');
			await p.keyboard.press('Home');
			assert.equal(
				await p.evaluate(() => document.activeElement?.textContent.includes('Moi')),
				true,
			);
		} finally {
			await context.close();
		}
	});

	it('a server that does not answer: after ten seconds a calm notice, retry and sign-out', async () => {
		const dead = await (
			await browser.newContext({ viewport: { width: 1024, height: 640 } })
		).newPage();
		await dead.routeWebSocket(/\/ws$/, () => {});
		await dead.addInitScript(() => localStorage.setItem('tavrell.token', 'stale'));
		await dead.goto(`${legion.base}/`);
		await dead.getByText('Connexion à la légion…').waitFor();
		const notice = dead.getByText('Le serveur de la légion ne répond pas pour le moment.');
		await notice.waitFor({ timeout: 15_000 });
		await shot(dead, 'members-dead-server');
		await dead.getByRole('button', { name: 'Réessayer' }).click();
		await dead.getByRole('button', { name: 'Se déconnecter' }).click();
		await dead.getByRole('button', { name: 'Se connecter avec Discord' }).waitFor();
		assert.equal(await dead.evaluate(() => localStorage.getItem('tavrell.token')), null);
	});
});
