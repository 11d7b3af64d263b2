import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createHarness, hello, member, MemoryStorage } from '../testing/fakeLegion';
import App, { DESKTOP_STEPS_AT_THE_LATEST } from './App.svelte';
import type { DesktopSteps } from './desktopSteps';
import { fakePinning } from '../testing/fakePinning.svelte';

// Whole screens render slowly under jsdom on a busy machine.
vi.setConfig({ testTimeout: 30_000 });

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const ROSTER = [member('me', 'Aube'), member('x', 'Brume'), member('y', 'Cendre')];

function app(
	options: {
		token?: string | null;
		desktop?: boolean;
		steps?: DesktopSteps;
		storage?: MemoryStorage;
	} = {},
) {
	const h = createHarness({
		token: options.token === undefined ? null : options.token,
		storage: options.storage,
		keepSnapshot: true,
	});
	let onTicket: (t: string) => void = () => {};
	const watch = vi.fn(async (cb: (t: string) => void) => {
		onTicket = cb;
	});
	const login = vi.fn(async () => {});
	const steps: DesktopSteps = options.steps ?? {
		startIntegration: vi.fn(async () => undefined),
		startPinning: vi.fn(async () => fakePinning().store),
	};
	const r = render(App, {
		props: { store: h.store, desktop: options.desktop ?? false, steps, watch, login },
	});
	return {
		...r,
		h,
		watch,
		login,
		steps,
		ticket: (t: string) => {
			onTicket(t);
			flushSync();
		},
		hello: (me = 'me', members = ROSTER) => {
			h.ready(me, { members });
			flushSync();
		},
		send: (msg: object) => {
			h.net.last.receive(msg);
			flushSync();
		},
	};
}

const screenName = () =>
	document.querySelector('.login')
		? 'login'
		: document.querySelector('.shell')
			? 'shell'
			: 'loading';
const sheetName = () => document.querySelector('.sheet h1')?.textContent ?? null;
const HINT = "Termine la connexion dans la fenêtre Discord qui s'est ouverte.";

describe('App', () => {
	it('from sign-in to the own sheet: hint after the click, loading while connecting', async () => {
		const a = app();
		expect(screenName()).toBe('login');
		expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Tavrell');
		expect(screen.queryByText(HINT)).toBeNull();
		await fireEvent.click(screen.getByRole('button', { name: 'Se connecter avec Discord' }));
		expect(a.login).toHaveBeenCalledOnce();
		expect(screen.getByText(HINT)).toBeTruthy();

		// The ticket watcher runs from the start and hands tickets to the store.
		expect(a.watch).toHaveBeenCalledOnce();
		a.ticket('T1');
		expect(screenName()).toBe('loading');
		expect(screen.getByText('Connexion à la légion…')).toBeTruthy();
		a.h.net.last.open();
		expect(a.h.net.last.messages()).toEqual([{ type: 'auth', ticket: 'T1' }]);
		a.hello();
		expect(screenName()).toBe('shell');
		expect(sheetName()).toBe('Aube');

		// After a sign-out the sign-in screen comes back without the hint.
		await fireEvent.click(screen.getByRole('button', { name: 'Déconnexion' }));
		expect(screenName()).toBe('login');
		expect(screen.queryByText(HINT)).toBeNull();
	});

	it('with a stored token and no server, the loading screen stays while the store retries', () => {
		const a = app({ token: 'tok' });
		expect(screenName()).toBe('loading');
		a.h.net.last.drop(1006);
		vi.advanceTimersByTime(5000);
		flushSync();
		expect(screenName()).toBe('loading');
		expect(a.h.net.sockets.length).toBeGreaterThan(1);
	});

	it("when the open sheet's member leaves the legion, the own sheet replaces it", async () => {
		const a = app({ token: 'tok' });
		a.hello();
		await fireEvent.click(
			within(document.querySelector('.roster') as HTMLElement).getByText('Brume'),
		);
		expect(sheetName()).toBe('Brume');
		a.send({ type: 'member', member: member('x', 'Brume renommée') });
		expect(sheetName()).toBe('Brume renommée');
		a.send({ type: 'member-removed', id: 'x' });
		expect(sheetName()).toBe('Aube');
	});

	it('the guild view survives a sign-out; signing in as another member selects their sheet', async () => {
		const a = app({ token: 'tok' });
		a.hello();
		await fireEvent.click(
			within(document.querySelector('.roster') as HTMLElement).getByText('Cendre'),
		);
		await fireEvent.click(screen.getByRole('button', { name: "Vue d'ensemble" }));
		expect(document.querySelector('.guild')).not.toBeNull();
		a.send({ type: 'presence', id: 'y', online: true }); // unrelated changes keep the view
		await fireEvent.click(screen.getByRole('button', { name: 'Déconnexion' }));
		expect(screenName()).toBe('login');

		a.ticket('T2');
		a.hello('y');
		expect(document.querySelector('.guild')).not.toBeNull();
		await fireEvent.click(screen.getByRole('button', { name: 'Carnet' }));
		expect(sheetName()).toBe('Cendre');
		expect(document.querySelector('.state')?.textContent?.trim()).toBe('Ton carnet');
	});

	it("a guild row opens that member's sheet and leaves the guild view", async () => {
		const a = app({ token: 'tok' });
		a.hello();
		await fireEvent.click(screen.getByRole('button', { name: "Vue d'ensemble" }));
		await fireEvent.click(
			within(document.querySelector('table') as HTMLElement).getByRole('button', { name: /Brume/ }),
		);
		expect(document.querySelector('.guild')).toBeNull();
		expect(sheetName()).toBe('Brume');
	});

	it('errors: a toast in the shell for 5 s, a paragraph on sign-in, nothing while loading', () => {
		const a = app({ token: 'tok' });
		a.send({ type: 'error', message: 'Trop de requêtes' });
		expect(screenName()).toBe('loading');
		expect(screen.queryByText('Trop de requêtes')).toBeNull();

		a.hello();
		a.send({ type: 'error', message: 'Trop de requêtes' });
		expect(screen.getByRole('alert').textContent).toBe('Trop de requêtes');
		vi.advanceTimersByTime(5000);
		flushSync();
		expect(screen.queryByRole('alert')).toBeNull();

		a.h.net.last.drop(4001, 'departed');
		flushSync();
		expect(screenName()).toBe('login');
		expect(
			screen
				.getByText("Tu n'es plus membre du serveur Discord de la légion.")
				.classList.contains('error'),
		).toBe(true);
	});

	it('the Membres tab opens the roster panel; choosing a member or a view closes it', async () => {
		const a = app({ token: 'tok' });
		a.hello();
		const body = document.querySelector('.body') as HTMLElement;
		const members = screen.getByRole('button', { name: 'Membres' });
		const carnet = screen.getByRole('button', { name: 'Carnet' });
		expect(members.getAttribute('aria-expanded')).toBe('false');
		expect(carnet.classList.contains('on')).toBe(true);
		await fireEvent.click(members);
		expect(body.classList.contains('roster-open')).toBe(true);
		expect(members.getAttribute('aria-expanded')).toBe('true');
		expect(carnet.classList.contains('on')).toBe(false);
		await fireEvent.click(
			within(document.querySelector('.roster') as HTMLElement).getByText('Brume'),
		);
		expect(body.classList.contains('roster-open')).toBe(false);
		expect(sheetName()).toBe('Brume');
		await fireEvent.click(members);
		await fireEvent.click(screen.getByRole('button', { name: "Vue d'ensemble" }));
		expect(body.classList.contains('roster-open')).toBe(false);
		await fireEvent.click(members);
		await fireEvent.click(members);
		expect(body.classList.contains('roster-open')).toBe(false);
	});

	it('in a browser the sign-in card and the top bar link to the download page; in the program, neither', async () => {
		const installLinks = () => screen.queryAllByRole('link', { name: "Installer l'appli" });
		for (const desktop of [false, true]) {
			const signIn = app({ desktop });
			expect(screenName()).toBe('login');
			expect(installLinks().map((l) => l.getAttribute('href'))).toEqual(
				desktop ? [] : [expect.stringMatching(/\/telecharger$/)],
			);
			signIn.unmount();
			const shell = app({ token: 'tok', desktop });
			shell.hello();
			expect(screenName()).toBe('shell');
			expect(installLinks()).toHaveLength(desktop ? 0 : 1);
			shell.unmount();
		}
	});

	it('browser mode starts neither the desktop integration nor the pinning store', async () => {
		const a = app({ token: 'tok' });
		a.hello();
		await Promise.resolve();
		expect(a.steps.startIntegration).not.toHaveBeenCalled();
		expect(a.steps.startPinning).not.toHaveBeenCalled();
		expect(a.watch).toHaveBeenCalledOnce();
	});

	it('desktop mode starts both, shows pin buttons once pinning is up, stops the integration on teardown', async () => {
		const stop = vi.fn();
		const steps: DesktopSteps = {
			startIntegration: vi.fn(async () => stop),
			startPinning: vi.fn(async () => fakePinning().store),
		};
		const a = app({ token: 'tok', desktop: true, steps });
		// Not before the shell has been drawn: the overlays' pages would compete with it.
		vi.advanceTimersByTime(1000);
		expect(steps.startIntegration).not.toHaveBeenCalled();
		expect(steps.startPinning).not.toHaveBeenCalled();
		a.hello();
		vi.advanceTimersByTime(100);
		flushSync();
		expect(steps.startIntegration).toHaveBeenCalledWith(a.h.store);
		await vi.waitFor(() =>
			expect(screen.getAllByRole('button', { name: /^Épingler / })).toHaveLength(3),
		);
		a.unmount();
		expect(stop).toHaveBeenCalledOnce();
	});

	it('desktop steps start at the latest 3 s after start without a server', () => {
		const a = app({ token: 'tok', desktop: true });
		vi.advanceTimersByTime(DESKTOP_STEPS_AT_THE_LATEST - 1);
		flushSync();
		expect(a.steps.startPinning).not.toHaveBeenCalled();
		vi.advanceTimersByTime(1);
		flushSync();
		expect(a.steps.startPinning).toHaveBeenCalledOnce();
		expect(a.steps.startIntegration).toHaveBeenCalledOnce();
		expect(screenName()).toBe('loading');
	});

	it('desktop steps that fail to load are silent and the window keeps working', async () => {
		const steps: DesktopSteps = {
			startIntegration: vi.fn(() => Promise.reject(new Error('module not built'))),
			startPinning: vi.fn(() => Promise.reject(new Error('module not built'))),
		};
		const a = app({ token: 'tok', desktop: true, steps });
		a.hello();
		vi.advanceTimersByTime(100);
		flushSync();
		await Promise.resolve();
		await Promise.resolve();
		flushSync();
		expect(steps.startPinning).toHaveBeenCalled();
		expect(screen.queryByRole('alert')).toBeNull();
		expect(screen.queryByRole('button', { name: /Épingler/ })).toBeNull();
		expect(sheetName()).toBe('Aube');
	});
});

describe('top bar', () => {
	it('the daily timer turns soon at 00:59:59, not at 01:00:00; Reconnexion… while reconnecting', () => {
		// 04:00 UTC is 05:00 in Paris in December: one hour before 03:00 UTC is the daily reset.
		vi.setSystemTime(Date.UTC(2026, 11, 15, 3, 0, 0));
		const a = app({ token: 'tok' });
		a.h.net.last.open();
		a.h.net.last.receive(hello('me', { members: ROSTER }));
		flushSync();
		const daily = document.querySelector('.timer.daily') as HTMLElement;
		expect(daily.textContent).toContain('01:00:00');
		expect(daily.classList.contains('soon')).toBe(false);
		vi.advanceTimersByTime(1000);
		flushSync();
		expect(daily.textContent).toContain('00:59:59');
		expect(daily.classList.contains('soon')).toBe(true);
		expect(document.querySelector('.timer.weekly')?.textContent).toContain('Reset hebdo');

		expect(screen.queryByText('Reconnexion…')).toBeNull();
		a.h.net.last.drop(1006);
		flushSync();
		expect(screen.getByText('Reconnexion…')).toBeTruthy();
		expect(screenName()).toBe('shell');
	});

	it('a start with the last session kept opens on its sheet, said stale until the server answers', () => {
		const storage = new MemoryStorage();
		const first = app({ token: 'tok', storage });
		first.hello();
		first.unmount();

		const a = app({ token: 'tok', storage });
		expect(screenName()).toBe('shell');
		expect(sheetName()).toBe('Aube');
		const notice = 'Connexion… données du dernier lancement';
		expect(screen.getByRole('status').textContent).toBe(notice);
		a.hello('me', [member('me', 'Aube'), member('z', 'Dune')]);
		expect(screen.queryByText(notice)).toBeNull();
		expect(screen.getByText('Dune')).toBeTruthy();
		expect(screen.queryByText('Brume')).toBeNull();
	});
});
