import { fireEvent, render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { periodKey, taskById, tasksOf, type Freq } from '../model';
import { installFakeHost, uninstallFakeHost, type FakeHost } from '../testing/fakeHost';
import { createHarness, type Harness } from '../testing/fakeLegion';
import Overlay from './Overlay.svelte';
import { FADED_INKS } from './look';

// 03:00 in Paris on Wednesday 5 March 2025: the daily reset is 2 h away, the weekly one too.
const NOW = Date.parse('2025-03-05T02:00:00Z');

let host: FakeHost;

beforeEach(() => {
	vi.useFakeTimers();
	vi.setSystemTime(NOW);
	host = installFakeHost({ label: 'overlay-weekly' });
});
afterEach(() => {
	uninstallFakeHost();
	vi.useRealTimers();
});

/** A signed-in overlay page whose own values are `values` (task id → value). */
function signedIn(freq: Freq, values: Record<string, number> = {}, desktop = true) {
	const h = createHarness();
	h.ready(1, {
		progress: Object.entries(values).map(([task, value]) => ({
			member: 1,
			task,
			period: periodKey(taskById(task)!.freq, NOW),
			value,
		})),
	});
	return { h, ...show(freq, h, desktop) };
}

function show(freq: Freq, h: Harness, desktop = true) {
	const view = render(Overlay, {
		props: { freq, store: h.store, desktop },
	});
	return { view };
}

/** The task button of a task, found by its label. */
function taskButton(id: string): HTMLButtonElement {
	return screen.getByText(taskById(id)!.label).closest('button')!;
}
const valueOf = (h: Harness, id: string) => h.store.value(1, taskById(id)!);
const labels = () => [...document.querySelectorAll('.task .label')].map((e) => e.textContent);
/** The labels of a section's tasks, in catalogue order, but those of `except`. */
const labelsOf = (freq: Freq, ...except: string[]) =>
	tasksOf(freq)
		.filter((t) => !except.includes(t.id))
		.map((t) => t.label);

describe('header and body states', () => {
	it('before sign-in: title and countdown, no progress, asks to sign in in the main window', () => {
		show('daily', createHarness({ token: null }));
		expect(screen.getByText('Quotidien')).toBeTruthy();
		expect(screen.getByTitle('Avant le reset').textContent).toBe('02:00:00');
		expect(document.querySelector('.progress')).toBeNull();
		expect(screen.getByText('Connecte-toi dans la fenêtre principale.')).toBeTruthy();
	});

	it('shows "Connexion…" while the store connects, then the list', () => {
		const h = createHarness();
		show('weekly', h);
		expect(screen.getByText('Connexion…')).toBeTruthy();
		h.ready(1);
		flushSync();
		expect(screen.queryByText('Connexion…')).toBeNull();
		expect(labels()).toEqual(labelsOf('weekly'));
		expect(screen.getByText(`0/${tasksOf('weekly').length}`)).toBeTruthy();
	});

	it('ticks the countdown every second; the once section has none', () => {
		signedIn('weekly');
		const countdown = screen.getByTitle('Avant le reset');
		vi.advanceTimersByTime(3000);
		flushSync();
		expect(countdown.textContent).toBe('01:59:57');
		document.body.innerHTML = '';
		signedIn('once');
		expect(screen.queryByTitle('Avant le reset')).toBeNull();
	});

	it('shows "Reconnexion…" at the bottom while the store reconnects, list still there', () => {
		const { h } = signedIn('daily');
		h.net.last.drop();
		flushSync();
		expect(screen.getByText('Reconnexion…')).toBeTruthy();
		expect(labels()).toEqual(labelsOf('daily'));
	});
});

describe('counting with the mouse', () => {
	it('a single task: click ticks, click again clears, right click changes nothing and opens no menu', async () => {
		const { h } = signedIn('daily');
		await fireEvent.click(taskButton('daily.duty'));
		expect(valueOf(h, 'daily.duty')).toBe(1);
		expect(taskButton('daily.duty').closest('li')!.classList.contains('done')).toBe(true);
		expect(taskButton('daily.duty').title).toBe('Quêtes quotidiennes Duty');
		await fireEvent.click(taskButton('daily.duty'));
		expect(valueOf(h, 'daily.duty')).toBe(0);
		const shown = await fireEvent.contextMenu(taskButton('daily.duty'));
		expect(shown).toBe(false);
		expect(valueOf(h, 'daily.duty')).toBe(0);
	});

	it('a counted task counts up to its target, wraps to 0, and counts back down to 0', async () => {
		const { h } = signedIn('weekly', { 'weekly.odyle-bought': 19 });
		const item = () => taskButton('weekly.odyle-bought').closest('li')!;
		expect(taskButton('weekly.odyle-bought').title).toBe(
			"Recharges d'Odyle achetées · clic : +1, clic droit : −1",
		);
		expect(item().querySelector('.max')).not.toBeNull();
		await fireEvent.click(taskButton('weekly.odyle-bought'));
		expect(valueOf(h, 'weekly.odyle-bought')).toBe(20);
		expect(item().classList.contains('done')).toBe(true);
		expect(item().querySelector('.max')).toBeNull();
		await fireEvent.click(taskButton('weekly.odyle-bought'));
		expect(valueOf(h, 'weekly.odyle-bought')).toBe(0);
		expect(await fireEvent.contextMenu(taskButton('weekly.odyle-bought'))).toBe(false);
		expect(valueOf(h, 'weekly.odyle-bought')).toBe(0);
		await fireEvent.click(taskButton('weekly.odyle-bought'));
		await fireEvent.click(taskButton('weekly.odyle-bought'));
		await fireEvent.contextMenu(taskButton('weekly.odyle-bought'));
		expect(valueOf(h, 'weekly.odyle-bought')).toBe(1);
	});

	it('"max" completes a counted task, and the edit reaches the server', async () => {
		const { h } = signedIn('weekly', { 'weekly.fissure-tickets': 3 });
		const max = taskButton('weekly.fissure-tickets').closest('li')!.querySelector('.max')!;
		expect(max.getAttribute('title')).toBe('Marquer comme terminé');
		await fireEvent.click(max);
		expect(valueOf(h, 'weekly.fissure-tickets')).toBe(21);
		expect(taskButton('weekly.fissure-tickets').textContent).toContain('21/21');
		vi.advanceTimersByTime(80);
		expect(h.net.last.messages().at(-1)).toMatchObject({
			type: 'set',
			task: 'weekly.fissure-tickets',
			value: 21,
		});
	});

	it('with done tasks hidden, a task leaves when done and returns to its place when undone', async () => {
		const { h } = signedIn('daily', { 'daily.duty': 1 });
		const eye = screen.getByTitle('Masquer les tâches faites');
		await fireEvent.click(eye);
		expect(eye.getAttribute('aria-pressed')).toBe('true');
		expect(eye.title).toBe('Afficher les tâches faites');
		expect(labels()).toEqual(labelsOf('daily', 'daily.duty'));
		await fireEvent.click(taskButton('daily.odyle-dungeons'));
		expect(labels()).toEqual(labelsOf('daily', 'daily.duty', 'daily.odyle-dungeons'));
		h.store.set(taskById('daily.duty')!, 0);
		flushSync();
		expect(labels()).toEqual(labelsOf('daily', 'daily.odyle-dungeons'));
	});

	it('with every task done and done tasks hidden: "Tout est fait" and a full progress', async () => {
		const daily = tasksOf('daily');
		signedIn('daily', Object.fromEntries(daily.map((t) => [t.id, t.target])));
		await fireEvent.click(screen.getByTitle('Masquer les tâches faites'));
		expect(labels()).toEqual([]);
		expect(screen.getByText('Tout est fait')).toBeTruthy();
		const all = `${daily.length}/${daily.length}`;
		expect(screen.getByText(all).classList.contains('full')).toBe(true);
	});
});

describe('window operations', () => {
	it.each([
		['a 300-pixel window comes back to 300', 600, 2, 300],
		['a 120-pixel window expands to 160', 240, 2, 160],
	])('collapse to 38, expand: %s', async (_, physical, scale, expanded) => {
		host.answers.window_inner_size = () =>
			collapsed ? { width: 680, height: 76 } : { width: 680, height: physical };
		host.answers.window_scale_factor = scale;
		let collapsed = false;
		signedIn('daily');
		const button = screen.getByTitle('Replier');
		expect(button.getAttribute('aria-expanded')).toBe('true');
		await fireEvent.click(button);
		collapsed = true;
		expect(document.querySelector('.body')).toBeNull();
		expect(button.title).toBe('Déplier');
		expect(button.getAttribute('aria-expanded')).toBe('false');
		await vi.waitFor(() => expect(host.callsOf('window_set_size')).toHaveLength(1));
		expect(host.callsOf('window_set_size')[0]).toEqual({ width: 340, height: 38 });

		await fireEvent.click(button);
		await vi.waitFor(() => expect(host.callsOf('window_set_size')).toHaveLength(2));
		expect(host.callsOf('window_set_size')[1]).toEqual({ width: 340, height: expanded });
		expect(document.querySelector('.body')).not.toBeNull();
	});

	it('a refused resize still hides the body; browser mode resizes nothing', async () => {
		host.answers.window_set_size = new Error('refusé');
		signedIn('daily');
		await fireEvent.click(screen.getByTitle('Replier'));
		expect(document.querySelector('.body')).toBeNull();
		document.body.innerHTML = '';
		host.calls.length = 0;

		signedIn('daily', {}, false);
		await fireEvent.click(screen.getByTitle('Replier'));
		await fireEvent.click(screen.getByTitle("Détacher l'overlay"));
		expect(document.querySelector('.body')).toBeNull();
		expect(host.calls).toEqual([]);
	});

	it('unpin asks the host to retire this section', async () => {
		signedIn('once');
		await fireEvent.click(screen.getByTitle("Détacher l'overlay"));
		expect(host.callsOf('unpin_section')).toEqual([{ freq: 'once' }]);
	});

	it('pressing the header or its text drags the window; its buttons and other mouse buttons do not', async () => {
		signedIn('weekly');
		const drags = () => host.callsOf('window_start_dragging').length;
		await fireEvent.mouseDown(screen.getByText('Hebdomadaire'), { button: 0 });
		await fireEvent.mouseDown(document.querySelector('.bar')!, { button: 0 });
		await fireEvent.mouseDown(screen.getByTitle('Avant le reset'), { button: 0 });
		expect(drags()).toBe(3);
		await fireEvent.mouseDown(screen.getByTitle('Replier').querySelector('svg')!, { button: 0 });
		await fireEvent.mouseDown(screen.getByTitle("Détacher l'overlay"), { button: 0 });
		await fireEvent.mouseDown(screen.getByText('Hebdomadaire'), { button: 2 });
		await fireEvent.mouseDown(taskButton('weekly.ascension'), { button: 0 });
		expect(drags()).toBe(3);
	});
});

describe('the look over the game', () => {
	it('starts from the host, lets clicks through on demand and shows the mark instead', async () => {
		host.answers.overlay_look = { label: 'overlay-daily', clickThrough: false, opacity: 0.6 };
		signedIn('daily');
		await vi.waitFor(() => expect(screen.getByText('60 %')).toBeTruthy());
		expect(document.querySelector('.through-mark')).toBeNull();
		await fireEvent.click(screen.getByTitle('Laisser passer les clics'));
		expect(host.callsOf('overlay_set_click_through')).toEqual([{ value: true }]);

		// The host's word decides; another overlay's change and a malformed one are not ours.
		host.dispatch('overlay-look', { label: 'overlay-weekly', clickThrough: true, opacity: 1 });
		host.dispatch('overlay-look', { label: 'overlay-daily', clickThrough: 'yes', opacity: 1 });
		flushSync();
		expect(document.querySelector('.through-mark')).toBeNull();
		host.dispatch('overlay-look', { label: 'overlay-daily', clickThrough: true, opacity: 0.6 });
		flushSync();
		expect(screen.getByTitle('Clics traversants')).toBeTruthy();
		expect(screen.queryByTitle('Laisser passer les clics')).toBeNull();
		expect(screen.queryByLabelText('Opacité')).toBeNull();
	});

	it('the opacity control asks for the chosen step; browser mode has none', async () => {
		signedIn('weekly');
		const range = screen.getByLabelText('Opacité') as HTMLInputElement;
		expect(range.min).toBe('30');
		await fireEvent.input(range, { target: { value: '40' } });
		expect(host.callsOf('overlay_set_opacity')).toEqual([{ value: 0.4 }]);
		expect(screen.getByText('40 %')).toBeTruthy();
		// Only the background fades; the text takes the inks that stay readable over the game.
		const panel = document.querySelector('.overlay') as HTMLElement;
		expect(panel.style.getPropertyValue('--fade')).toBe('0.4');
		expect(panel.style.getPropertyValue('--muted')).toBe(FADED_INKS['--muted']);
		expect(panel.style.opacity).toBe('');
		await fireEvent.input(range, { target: { value: '100' } });
		expect(panel.getAttribute('style') ?? '').toBe('');
		document.body.innerHTML = '';

		signedIn('weekly', {}, false);
		expect(screen.queryByLabelText('Opacité')).toBeNull();
	});
});
