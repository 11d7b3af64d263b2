// Edits made while the link is down survive closing the page: the next page of the same
// browser profile sends them once signed in as the same member, and says how many it had to
// drop because their period had ended. Real server (demo mode), real chromium; the link is cut
// by a loopback proxy that stalls on demand.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startStallProxy } from './stall-proxy.mjs';
import { launchBrowser, root, shot, signIn, startLegion } from './views-setup.mjs';

const catalogue = JSON.parse(readFileSync(join(root, 'ui/model/catalogue.json'), 'utf8'));
// A task that one click turns done or open.
const task = catalogue.tasks.find((t) => t.freq === 'daily' && t.target === 1);
const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const rowName = new RegExp(`^${escape(task.label)} : `);

/** The unsent-edit records in the page's local storage. */
const records = (page) =>
	page.evaluate(() =>
		Object.keys(localStorage)
			.filter((k) => k.startsWith('tavrell.pending.'))
			.map((k) => JSON.parse(localStorage.getItem(k))),
	);

const pressedIn = (page, want) =>
	page.waitForFunction(
		([l, w]) =>
			document.querySelector(`[aria-label^="${l} : "]`)?.getAttribute('aria-pressed') === w,
		[task.label, want],
		{ timeout: 30_000 },
	);

describe('edits made offline, then the page closed', { timeout: 180_000 }, () => {
	let legion;
	let proxy;
	let browser;
	let aelis; // the browser profile of the member who edits offline
	let other; // another member's window, on Aelis's sheet
	let aelisId;

	before(async () => {
		legion = await startLegion();
		proxy = await startStallProxy(Number(new URL(legion.base).port));
		browser = await launchBrowser();
		aelis = await browser.newContext({ viewport: { width: 1440, height: 900 } });
		other = await (await browser.newContext({ viewport: { width: 1440, height: 900 } })).newPage();
	});

	after(async () => {
		await browser?.close();
		await proxy?.close();
		await legion?.stop();
	});

	it('reach another member once a new page of the same profile is signed in', async () => {
		const page = await aelis.newPage();
		await signIn(page, proxy.base, 'Aelis');
		await signIn(other, legion.base, 'Brennor');
		await other.locator('.roster .member', { hasText: 'Aelis' }).click();
		await other.locator('.sheet h1', { hasText: 'Aelis' }).waitFor();

		const row = page.getByRole('button', { name: rowName });
		const was = await row.getAttribute('aria-pressed');
		const want = was === 'true' ? 'false' : 'true';
		await pressedIn(other, was);

		proxy.stall();
		await row.click();
		assert.equal(await row.getAttribute('aria-pressed'), want, 'the edit shows at once');
		const kept = await records(page);
		assert.deepEqual(
			kept.flatMap((r) => r.edits.map((e) => [e.task, e.value])),
			[[task.id, want === 'true' ? 1 : 0]],
			'kept in local storage as it was made',
		);
		aelisId = kept[0].member;
		proxy.cut(); // the "set" held in the stalled link is lost with it
		await page.close();

		proxy.resume();
		assert.equal(
			await other.getByRole('button', { name: rowName }).getAttribute('aria-pressed'),
			was,
			'nothing reached the server before the page closed',
		);
		const again = await aelis.newPage();
		await again.goto(`${proxy.base}/`);
		await pressedIn(other, want);
		await pressedIn(again, want);
		await again.waitForFunction(
			() => !Object.keys(localStorage).some((k) => k.startsWith('tavrell.pending.')),
			null,
			{ timeout: 15_000 },
		);
		await again.close();
	});

	it('are dropped when their period has ended, with one notice in the strip', async () => {
		const page = await aelis.newPage();
		await page.goto(`${proxy.base}/`);
		await page.locator('.sheet h1', { hasText: 'Aelis' }).waitFor();
		const daily = catalogue.tasks.filter((t) => t.freq === 'daily');
		// What a page closed offline on an earlier day left behind.
		await page.evaluate(
			([member, edits]) =>
				localStorage.setItem('tavrell.pending.earlier-day', JSON.stringify({ member, edits })),
			[aelisId, daily.map((t) => ({ task: t.id, value: t.target, period: 'd:2000-01-01', at: 0 }))],
		);
		await page.reload();
		const notice = page.getByRole('alert');
		await notice.waitFor();
		assert.equal(
			await notice.textContent(),
			`${daily.length} modifications hors ligne non envoyées : la période est terminée`,
		);
		await shot(page, 'offline-edits-expired');
		assert.deepEqual(await records(page), [], 'dropped, so never told again');
		await notice.waitFor({ state: 'hidden', timeout: 15_000 });
	});
});
