// The legion's own tasks in a real browser against the demo server: an officer adds a weekly
// counted task from the overview's panel, another member's window shows it at once and ticks
// it, and the officer's overview shows the tick. Screenshots go to e2e/artifacts/.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, shot, signIn, startLegion } from './views-setup.mjs';

describe("the legion's own tasks in a browser", { timeout: 240_000 }, () => {
	let legion;
	let browser;
	let officer; // Aelis, an officer of the demo legion
	let member; // Brennor, not an officer

	before(async () => {
		legion = await startLegion();
		browser = await launchBrowser();
		const open = async () =>
			(await browser.newContext({ viewport: { width: 1440, height: 900 } })).newPage();
		officer = await open();
		member = await open();
		await signIn(officer, legion.base, 'Aelis');
		await signIn(member, legion.base, 'Brennor');
	});

	after(async () => {
		await browser?.close();
		await legion?.stop();
	});

	it('an officer adds a weekly counted task; a member sees it live, ticks it, the officer sees the tick', async () => {
		await officer.getByRole('button', { name: "Vue d'ensemble" }).click();
		await officer.getByRole('button', { name: 'Tâches de la légion' }).click();
		const panel = officer.getByRole('region', { name: 'Tâches de la légion' });
		await panel.waitFor();
		// From the keyboard: the title field has the focus, Tab leads through the form.
		await officer.keyboard.type('Raid de légion');
		await officer.keyboard.press('Tab');
		await officer.keyboard.press('Tab'); // the section, "Hebdomadaire" by default
		await officer.keyboard.press('Control+A');
		await officer.keyboard.type('3');
		await officer.keyboard.press('Tab');
		await officer.keyboard.type('Samedi 21 h · forteresse');
		await officer.keyboard.press('Enter');
		await panel.getByText('Raid de légion').waitFor();
		await panel.getByText('1 / 24').waitFor();

		// The member's own sheet shows it at once, last of the weekly section, with its mark.
		const row = member.locator('section.weekly .row').last();
		await row.getByText('Raid de légion').waitFor();
		assert.equal(await row.getByRole('img', { name: 'Tâche de la légion' }).count(), 1);
		await row.getByRole('button', { name: 'Ajouter 1' }).click();
		await member.waitForFunction(
			() => document.querySelector('[aria-label="Raid de légion : 1 sur 3"]') !== null,
		);
		await row.scrollIntoViewIfNeeded();
		await shot(member, 'legion-tasks-sheet');

		// The officer's overview shows the tick in the task's column.
		// The overview draws only the rows and columns in view, and the demo's live edits move
		// the rows: each poll moves every scroller on until Brennor's cell is drawn.
		await officer.waitForFunction(
			() => {
				if (document.querySelector('[title="Brennor · Raid de légion : 1/3"]')) return true;
				for (const el of document.querySelectorAll('*')) {
					const style = getComputedStyle(el);
					if (el.scrollHeight > el.clientHeight + 1 && /auto|scroll/.test(style.overflowY))
						el.scrollTop =
							el.scrollTop + el.clientHeight >= el.scrollHeight
								? 0
								: el.scrollTop + el.clientHeight / 2;
					if (el.scrollWidth > el.clientWidth + 1 && /auto|scroll/.test(style.overflowX))
						el.scrollLeft = el.scrollWidth;
				}
				return false;
			},
			null,
			{ polling: 250, timeout: 60_000 },
		);
		await officer.locator('th.column').last().getByText('Raid de légion').waitFor();
		await shot(officer, 'legion-tasks-panel');

		// A non-officer has no panel.
		await member.getByRole('button', { name: "Vue d'ensemble" }).click();
		await member.locator('th.column').last().getByText('Raid de légion').waitFor();
		assert.equal(await member.getByRole('button', { name: 'Tâches de la légion' }).count(), 0);

		// Closing the panel leaves the overview with the new column.
		await officer.keyboard.press('Escape');
		await panel.waitFor({ state: 'detached' });
		await shot(officer, 'legion-tasks-overview');
	});
});
