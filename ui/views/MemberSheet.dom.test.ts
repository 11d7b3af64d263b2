import { fireEvent, screen, within } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { describe, expect, it, vi } from 'vitest';
import { TASKS, tasksOf, type TaskDef } from '../model';
import type { Pinning } from './context.svelte';
import { fakePinning } from '../testing/fakePinning.svelte';
import MemberSheet from './MemberSheet.svelte';
import { legion, member, renderView } from '../testing/viewEnv';

// Whole screens render slowly under jsdom on a busy machine.
vi.setConfig({ testTimeout: 30_000 });

const text = (sel: string) => document.querySelector(sel)?.textContent?.replace(/\s+/g, ' ').trim();

describe('member sheet', () => {
	it('own sheet: Ton carnet, editable rows, statistics and completion markers', () => {
		const daily = tasksOf('daily').map((t): ['me', TaskDef, number] => ['me', t, t.target]);
		const l = legion('me', [member('me', 'Aube', { classes: ['templar'], officer: true })], {
			values: daily,
		});
		renderView(MemberSheet, { memberId: 'me' }, l.store);
		expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Aube');
		expect(text('.class-line')).toBe('Templier · Tank · Officier');
		expect(text('.state')).toBe('Ton carnet');
		expect(screen.queryByText(/Consultation seule/)).toBeNull();
		const stats = [...document.querySelectorAll('.stat')];
		const [d, w, o] = (['daily', 'weekly', 'once'] as const).map((f) => tasksOf(f).length);
		expect(stats.map((s) => s.textContent?.replace(/\s+/g, ''))).toEqual([
			`Quotidien${d}/${d}`,
			`Hebdomadaire0/${w}`,
			`Uneseulefois0/${o}`,
		]);
		expect(stats.map((s) => s.classList.contains('complete'))).toEqual([true, false, false]);
		const daySection = document.querySelector('section.daily') as HTMLElement;
		expect(daySection.classList.contains('complete')).toBe(true);
		expect(text('section.daily .progress')).toBe(`${d}/${d}`);
		expect(within(daySection).getAllByRole('button', { pressed: true })).toHaveLength(d);
		expect(document.querySelectorAll('.row.editable')).toHaveLength(TASKS.length);
		// Browser mode: never a pin button.
		expect(screen.queryByRole('button', { name: /Épingler/ })).toBeNull();
	});

	it("another member's sheet is read-only, with the notice and no pin buttons", () => {
		const l = legion('me', [member('x', 'Brume', { classes: [] })], { online: ['x'] });
		renderView(MemberSheet, { memberId: 'x' }, l.store, {
			desktop: true,
			pinning: fakePinning().store,
		});
		expect(
			screen.getByText('Consultation seule : chaque membre coche son propre carnet.'),
		).toBeTruthy();
		expect(text('.class-line')).toBe('Sans rôle de classe');
		expect(text('.state')).toBe('En ligne');
		expect(document.querySelector('.emblem.placeholder')?.getAttribute('title')).toBe(
			'Aucun rôle de classe',
		);
		expect(
			(document.querySelector('.sheet') as HTMLElement).style.getPropertyValue('--sheet'),
		).toBe('#8f8778');
		expect(document.querySelectorAll('.row.editable')).toHaveLength(0);
		expect(screen.queryByRole('textbox')).toBeNull();
		expect(screen.queryByRole('button', { name: /Épingler/ })).toBeNull();
		expect(document.querySelectorAll('.bar')).toHaveLength(
			tasksOf('weekly').filter((t) => t.target > 1).length + 3,
		);
	});

	it.each([
		[{ registered: true }, [], 'Hors ligne'],
		[{ registered: false }, [], 'Pas encore inscrit'],
		[{ registered: false }, ['x'], 'En ligne'],
		[{ classes: ['elementalist', 'cleric'] }, [], 'Hors ligne'],
	] as const)('state line of %j online %j: %s', (extra, online, state) => {
		const l = legion('me', [member('x', 'Brume', extra)], { online: [...online] });
		renderView(MemberSheet, { memberId: 'x' }, l.store);
		expect(text('.state')).toBe(state);
	});

	it('a first class key that is only an alias gives no class', () => {
		const l = legion('me', [member('x', 'Brume', { classes: ['elementalist', 'cleric'] })]);
		renderView(MemberSheet, { memberId: 'x' }, l.store);
		expect(text('.class-line')).toBe('Sans rôle de classe');
	});

	it('reset notes count down for daily and weekly; once shows its subtitle', () => {
		const l = legion('me');
		renderView(MemberSheet, { memberId: 'me' }, l.store);
		const note = document.querySelector('section.daily .reset') as HTMLElement;
		expect(note.title).toBe('Se décoche chaque jour à 5 h');
		expect(note.textContent?.replace(/\s+/g, ' ').trim()).toMatch(
			/^Reset (\d+ j \d\d h \d\d|\d\d:\d\d:\d\d)$/,
		);
		expect((document.querySelector('section.weekly .reset') as HTMLElement).title).toBe(
			'Se décoche le mercredi à 5 h',
		);
		expect(text('section.once .reset')).toBe('Objectifs permanents');
	});

	it('shows nothing without a member record, and empties when the member is removed', () => {
		const l = legion('me', [member('x', 'Brume')]);
		const { container } = renderView(MemberSheet, { memberId: 'nobody' }, l.store);
		expect(container.textContent?.trim()).toBe('');
		l.send({ type: 'member', member: member('nobody', 'Nouveau') });
		expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Nouveau');
		l.send({ type: 'member-removed', id: 'nobody' });
		expect(container.textContent?.trim()).toBe('');
	});

	it('desktop: one pin button per section on the own sheet, following the pinned list', async () => {
		const l = legion('me');
		const pinning = fakePinning();
		renderView(MemberSheet, { memberId: 'me' }, l.store, { desktop: true, pinning: pinning.store });
		const pin = screen.getByRole('button', { name: 'Épingler Quotidien' });
		expect(screen.getAllByRole('button', { name: /^Épingler / })).toHaveLength(3);
		expect(pin.getAttribute('title')).toBe('Épingler au-dessus du jeu');
		expect(pin.getAttribute('aria-pressed')).toBe('false');
		await fireEvent.click(pin);
		flushSync();
		expect(pinning.toggle).toHaveBeenCalledWith('daily');
		const unpin = screen.getByRole('button', { name: 'Détacher Quotidien' });
		expect(unpin.getAttribute('title')).toBe("Détacher l'overlay");
		expect(unpin.getAttribute('aria-pressed')).toBe('true');
		expect(unpin.classList.contains('pinned')).toBe(true);
		expect(unpin.querySelector('path')?.getAttribute('fill')).toBe('currentColor');
	});

	it('a refused pin leaves the button unpinned and shows nothing', async () => {
		const l = legion('me');
		const pinning: Pinning = {
			has: () => false,
			toggle: () => Promise.reject(new Error('liste inconnue')),
		};
		renderView(MemberSheet, { memberId: 'me' }, l.store, { desktop: true, pinning });
		await fireEvent.click(screen.getByRole('button', { name: 'Épingler Hebdomadaire' }));
		await Promise.resolve();
		expect(
			screen.getByRole('button', { name: 'Épingler Hebdomadaire' }).getAttribute('aria-pressed'),
		).toBe('false');
	});
});
