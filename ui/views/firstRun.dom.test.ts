// What a new user meets first: a server that does not answer, getting around by keyboard, the
// way back to one's own sheet and taking back an edit.
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { taskById, type TaskDef } from '../model';
import { TOKEN_KEY } from '../sync/LegionStore.svelte';
import { createHarness, member } from '../testing/fakeLegion';
import App from './App.svelte';

vi.setConfig({ testTimeout: 30_000 });
beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const ROSTER = [member('me', 'Aube'), member('x', 'Brume'), member('y', 'Cendre')];

function app(token: string | null = 'tok') {
	const h = createHarness({ token });
	render(App, { props: { store: h.store, watch: async () => {}, login: async () => {} } });
	flushSync();
	return {
		h,
		hello: () => {
			h.ready('me', { members: ROSTER });
			flushSync();
		},
	};
}

const sheetName = () => document.querySelector('.sheet h1')?.textContent ?? null;
const task = (id: string) => taskById(id) as TaskDef;
const sets = (h: ReturnType<typeof createHarness>) =>
	h.net.last.messages().filter((m) => m.type === 'set');

describe('a server that does not answer', () => {
	it('after ten seconds explains itself, retries on demand and lets the user sign out', async () => {
		const { h } = app();
		h.net.last.drop(); // the first attempt fails; the store retries on its own
		flushSync();
		vi.advanceTimersByTime(9_000);
		flushSync();
		expect(screen.queryByText(/ne répond pas/)).toBeNull();
		vi.advanceTimersByTime(1_000);
		flushSync();
		expect(screen.getByText('Le serveur de la légion ne répond pas pour le moment.')).toBeTruthy();
		expect(screen.getByText('Connexion à la légion…')).toBeTruthy();

		const opened = h.net.sockets.length;
		await fireEvent.click(screen.getByRole('button', { name: 'Réessayer' }));
		expect(h.net.sockets.length).toBe(opened + 1);
		expect(h.store.retry).toBe(0);

		await fireEvent.click(screen.getByRole('button', { name: 'Se déconnecter' }));
		expect(h.store.status).toBe('login');
		expect(h.storage.data.has(TOKEN_KEY)).toBe(false);
		expect(document.querySelector('.login')).not.toBeNull();
	});
});

describe('keyboard and navigation', () => {
	it('the roster is one Tab stop with arrow keys inside, rows report the open member', async () => {
		const a = app();
		a.hello();
		const rows = [...document.querySelectorAll<HTMLElement>('[role="listbox"] .member')];
		expect(rows.map((r) => r.getAttribute('tabindex'))).toEqual(['0', '-1', '-1']);
		expect(rows[0]!.getAttribute('aria-selected')).toBe('true');

		rows[0]!.focus();
		await fireEvent.keyDown(rows[0]!, { key: 'ArrowDown' });
		expect(document.activeElement).toBe(rows[1]);
		await fireEvent.keyDown(rows[1]!, { key: 'End' });
		expect(document.activeElement).toBe(rows[2]);
		await fireEvent.keyDown(rows[2]!, { key: 'ArrowDown' });
		expect(document.activeElement).toBe(rows[2]);
		expect(rows.map((r) => r.getAttribute('tabindex'))).toEqual(['-1', '-1', '0']);
		await fireEvent.keyDown(rows[2]!, { key: 'Home' });
		expect(document.activeElement).toBe(rows[0]);
	});

	it('"Aller à mon carnet" is the first stop and lands on the first task of the own sheet', async () => {
		const a = app();
		a.hello();
		await fireEvent.click(
			within(document.querySelector('.roster') as HTMLElement).getByText('Brume'),
		);
		expect(sheetName()).toBe('Brume');

		const skip = screen.getByRole('link', { name: 'Aller à mon carnet' });
		const focusable = document.querySelectorAll('a[href], button:not([disabled]), input');
		expect(focusable[0]).toBe(skip);
		await fireEvent.click(skip);
		await vi.waitFor(() =>
			expect(document.activeElement?.getAttribute('aria-label')).toBe(
				'Quêtes quotidiennes Duty : à faire',
			),
		);
		expect(sheetName()).toBe('Aube');
	});

	it('"← Mon carnet" shows on other sheets only and goes back in one click', async () => {
		const a = app();
		a.hello();
		expect(screen.queryByRole('button', { name: '← Mon carnet' })).toBeNull();
		await fireEvent.click(
			within(document.querySelector('.roster') as HTMLElement).getByText('Cendre'),
		);
		await fireEvent.click(screen.getByRole('button', { name: '← Mon carnet' }));
		expect(sheetName()).toBe('Aube');
		expect(screen.getByRole('button', { name: 'Carnet' }).classList.contains('on')).toBe(true);
	});
});

describe('undo', () => {
	it('a jump of a counted task offers "Annuler" for five seconds, which restores the value', async () => {
		const a = app();
		a.hello();
		const shugo = task('daily.shugo');
		await fireEvent.click(screen.getAllByRole('button', { name: 'Ajouter 1' })[0]!, { detail: 1 });
		expect(screen.queryByRole('status')).toBeNull(); // a pointer step is not offered back
		expect(a.h.store.value('me', shugo)).toBe(1);

		await fireEvent.click(screen.getByRole('button', { name: 'Events Shugo du jour : 1 sur 2' }), {
			detail: 1,
		});
		expect(a.h.store.value('me', shugo)).toBe(2);
		const toast = screen.getByRole('status');
		expect(toast.textContent?.replace(/\s+/g, ' ').trim()).toBe('Annulé ? — Annuler');
		await fireEvent.click(within(toast).getByRole('button', { name: 'Annuler' }));
		expect(a.h.store.value('me', shugo)).toBe(1);
		expect(screen.queryByRole('status')).toBeNull();

		await fireEvent.click(screen.getByRole('button', { name: 'Events Shugo du jour : 1 sur 2' }), {
			detail: 1,
		});
		vi.advanceTimersByTime(5_000);
		flushSync();
		expect(screen.queryByRole('status')).toBeNull();
		vi.advanceTimersByTime(100);
		expect(sets(a.h).at(-1)).toMatchObject({ task: 'daily.shugo', value: 2 });
	});

	it('offers keyboard edits back, but not a pointer tick of a single task', async () => {
		const a = app();
		a.hello();
		const duty = screen.getByRole('button', { name: 'Quêtes quotidiennes Duty : à faire' });
		await fireEvent.click(duty, { detail: 1 });
		expect(screen.queryByRole('status')).toBeNull();
		await fireEvent.click(screen.getByRole('button', { name: 'Quêtes quotidiennes Duty : fait' }), {
			detail: 0,
		});
		expect(screen.getByRole('status')).toBeTruthy();

		const field = screen.getAllByRole('textbox', { name: 'Quantité' })[0]!;
		await fireEvent.input(field, { target: { value: '2' } });
		await fireEvent.blur(field);
		await fireEvent.click(
			within(screen.getByRole('status')).getByRole('button', { name: 'Annuler' }),
		);
		expect(a.h.store.value('me', task('daily.shugo'))).toBe(0);
		expect(a.h.store.value('me', task('daily.duty'))).toBe(0); // only the last edit is kept
	});
});
