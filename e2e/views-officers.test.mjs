// The guild table as an officer uses it, in a browser against the demo legion: who has not done
// a task and their mentions on the clipboard in three clicks from the sheet, sorting by a task's
// column and back, "Moins avancés", and the table's own filters. Screenshots go to e2e/artifacts/.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, shot, signIn, startLegion } from './views-setup.mjs';

/** The column's cells in row order: true for done. One evaluation, so live demo edits cannot
 * land between two reads. */
function tableState(page, short) {
	return page.evaluate((short) => {
		const heads = [...document.querySelectorAll('thead th.column')];
		const index = heads.findIndex((th) => th.textContent.trim() === short);
		const rows = [...document.querySelectorAll('tbody tr[data-id]')];
		return {
			sort: heads[index]?.getAttribute('aria-sort') ?? null,
			done: rows.map((r) => !r.querySelectorAll('td.cell')[index].title.endsWith('à faire')),
			chosen: rows.filter((r) => r.classList.contains('chosen')).map((r) => r.dataset.id ?? ''),
			chosenNames: rows
				.filter((r) => r.classList.contains('chosen'))
				.map((r) => r.querySelector('.who-name').textContent),
			totals: rows.map((r) => Number(r.querySelector('td.total').firstChild.textContent)),
			online: rows.map((r) => r.querySelector('.online-dot') !== null),
			count: Number(document.querySelectorAll('tfoot td.count')[index]?.textContent.trim()),
		};
	}, short);
}

describe('guild table for officers', { timeout: 180_000 }, () => {
	let legion;
	let browser;
	let page;

	before(async () => {
		legion = await startLegion();
		browser = await launchBrowser();
		const context = await browser.newContext({
			viewport: { width: 1440, height: 900 },
			permissions: ['clipboard-read', 'clipboard-write'],
		});
		page = await context.newPage();
		await signIn(page, legion.base, 'Aelis');
	});

	after(async () => {
		await browser?.close();
		await legion?.stop();
	});

	it('finds who has not done "Quêtes d\'Abysses" and copies their mentions in three clicks', async () => {
		await page.getByRole('button', { name: "Vue d'ensemble" }).click(); // 1
		await page.getByRole('button', { name: /^Qui n'a pas terminé : Quêtes d'Abysses \(/ }).click(); // 2
		const bar = page.getByRole('region', { name: 'Sélection' });
		await bar.getByText("Quêtes d'Abysses").waitFor();
		await bar.getByRole('button', { name: 'Copier les mentions' }).click(); // 3
		await bar.getByRole('status').getByText('Mentions copiées').waitFor();

		const copied = await page.evaluate(() => navigator.clipboard.readText());
		const state = await tableState(page, 'Abysses');
		const listed = (await bar.innerText()).match(/(\d+) membres? n'/);
		// The demo's ids are Discord snowflakes: one <@id> per member not done, on one line.
		assert.match(copied, /^<@\d{17,20}>( <@\d{17,20}>)*$/);
		const notDone = state.done.filter((d) => !d).length;
		assert.ok(notDone > 0, 'the demo has members who have not done it');
		assert.equal(copied.split(' ').length, state.chosenNames.length);
		assert.equal(state.chosenNames.length, notDone);
		assert.equal(Number(listed[1]), notDone);
		// Choosing the count also sorts by the task: those not done come first.
		assert.equal(state.sort, 'ascending');
		assert.deepEqual(
			state.done,
			[...state.done].sort((a, b) => Number(a) - Number(b)),
		);
		await shot(page, 'officers-bar');

		await bar.getByRole('button', { name: 'Fermer la sélection' }).click();
		assert.equal(await bar.count(), 0);
	});

	it('a task column sorts by that task, a second click returns to the chosen sort', async () => {
		const tri = page.getByRole('group', { name: 'Tri' });
		await tri.getByRole('button', { name: 'Moins avancés' }).click();
		let state = await tableState(page, 'Abysses');
		assert.equal(state.sort, null);
		assert.deepEqual(
			state.totals,
			[...state.totals].sort((a, b) => a - b),
		);
		await shot(page, 'officers-sorted-behind');

		const header = page.getByRole('columnheader', { name: 'Abysses' });
		await header.getByRole('button').click();
		state = await tableState(page, 'Abysses');
		assert.equal(state.sort, 'ascending');
		assert.deepEqual(
			state.done,
			[...state.done].sort((a, b) => Number(a) - Number(b)),
		);
		await shot(page, 'officers-sorted-task');

		await header.getByRole('button').click();
		state = await tableState(page, 'Abysses');
		assert.equal(state.sort, null);
		assert.deepEqual(
			state.totals,
			[...state.totals].sort((a, b) => a - b),
		);
	});

	it('its own filters narrow the rows and the foot says over whom it counts', async () => {
		const filters = page.getByRole('group', { name: 'Filtrer le tableau' });
		const all = (await tableState(page, 'Abysses')).totals.length;
		await filters.getByRole('button', { name: 'En ligne' }).click();
		const state = await tableState(page, 'Abysses');
		assert.ok(state.online.every(Boolean), 'only online members are listed');
		assert.ok(state.online.length < all);
		const foot = await page.locator('tfoot th.foot-head').innerText();
		assert.match(foot, new RegExp(`· sur ${state.online.length}$`));
		assert.match(
			await page.locator('th.corner').innerText(),
			new RegExp(`^${state.online.length} SUR ${all} INSCRITS$`),
		);
		assert.ok(state.count <= state.online.length);
		await filters.getByRole('button', { name: 'En ligne' }).click();
		assert.equal((await tableState(page, 'Abysses')).totals.length, all);
	});
});
