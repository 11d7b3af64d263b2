import { fireEvent, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { taskById, type TaskDef } from '../model';
import MentionBar from './MentionBar.svelte';
import SheetExtras from './SheetExtras.svelte';
import { legion, member, renderView } from '../testing/viewEnv';

vi.setConfig({ testTimeout: 30_000 });
afterEach(() => vi.useRealTimers());

const sentOfType = (l: ReturnType<typeof legion>, type: string) =>
	l.net.last.messages().filter((m) => m.type === type);

describe('reminder switch on the own sheet', () => {
	it('appears once the server offers it, sends the choice and follows the other windows', () => {
		const l = legion('me');
		renderView(SheetExtras, { memberId: 'me', own: true }, l.store);
		expect(screen.queryByRole('switch')).toBeNull(); // a server without reminders
		l.send({ type: 'reminders', enabled: true });
		const sw = screen.getByRole('switch', { name: 'Rappels sur Discord' });
		expect(sw.getAttribute('aria-checked')).toBe('true');
		fireEvent.click(sw);
		flushSync();
		expect(sw.getAttribute('aria-checked')).toBe('false');
		expect(sentOfType(l, 'reminders')).toEqual([{ type: 'reminders', enabled: false }]);
		l.send({ type: 'reminders', enabled: true });
		expect(sw.getAttribute('aria-checked')).toBe('true');
	});
});

describe('last seen on another member sheet', () => {
	it('reads "Vu il y a …" and moves on with the clock; online or never shows no time', () => {
		vi.useFakeTimers();
		const now = Date.now();
		const l = legion('me', [member('b', 'Brume'), member('c', 'Cendre'), member('d', 'Dune')], {
			online: ['d'],
		});
		l.send({ type: 'seen', id: 'b', lastOnline: now - 2 * 3600_000 - 1000 });
		renderView(SheetExtras, { memberId: 'b', own: false }, l.store);
		expect(document.querySelector('.seen')?.textContent).toBe('Vu il y a 2 h');
		vi.advanceTimersByTime(3600_000);
		flushSync();
		expect(document.querySelector('.seen')?.textContent).toBe('Vu il y a 3 h');
		document.body.innerHTML = '';
		renderView(SheetExtras, { memberId: 'c', own: false }, l.store);
		expect(document.querySelector('.seen')?.textContent).toBe('Jamais connecté');
		document.body.innerHTML = '';
		renderView(SheetExtras, { memberId: 'd', own: false }, l.store);
		expect(document.querySelector('.seen')).toBeNull(); // the state line says "En ligne"
	});
});

describe('mention bar', () => {
	const abyss = taskById('weekly.abyss-quests') as TaskDef;
	const members = [member('118034250000000002', 'Caïra'), member(42, 'Dorvan')];

	it('copies the mentions on one line and confirms, or says the copy failed', async () => {
		const copy = vi.fn(async (_text: string) => {});
		const l = legion('me');
		renderView(MentionBar, { task: abyss, members, onclose: () => {}, copy }, l.store);
		expect(screen.getByText("Quêtes d'Abysses")).toBeTruthy();
		expect(screen.getByText("2 membres n'ont pas terminé")).toBeTruthy();
		await fireEvent.click(screen.getByRole('button', { name: 'Copier les mentions' }));
		expect(copy).toHaveBeenCalledWith('<@118034250000000002> @Dorvan');
		expect((await screen.findByRole('status')).textContent).toBe('Mentions copiées');

		copy.mockRejectedValueOnce(new Error('denied'));
		await fireEvent.click(screen.getByRole('button', { name: 'Copier les mentions' }));
		await vi.waitFor(() => expect(screen.getByRole('status').textContent).toBe('Copie impossible'));
	});

	it('offers nothing to copy when everyone has finished', () => {
		const l = legion('me');
		renderView(MentionBar, { task: abyss, members: [], onclose: () => {} }, l.store);
		expect(screen.getByText('Tout le monde a terminé')).toBeTruthy();
		expect(
			screen.getByRole('button', { name: 'Copier les mentions' }).hasAttribute('disabled'),
		).toBe(true);
	});
});
