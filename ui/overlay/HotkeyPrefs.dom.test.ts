import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, uninstallFakeHost, type FakeHost } from '../testing/fakeHost';
import HotkeyPrefs from './HotkeyPrefs.svelte';

const TAKEN = 'Ce raccourci est déjà utilisé par un autre programme. Choisissez-en un autre.';
let host: FakeHost;
let keys: Record<string, { key: string; error: string | null }>;

beforeEach(() => {
	keys = {
		'toggle-overlays': { key: 'Ctrl+Shift+F9', error: null },
		'click-through': { key: 'Ctrl+Shift+F10', error: TAKEN },
	};
	host = installFakeHost({
		label: 'main',
		answers: {
			hotkeys_get: () => ({ available: true, keys }),
			hotkeys_set: ({ id, key }: { id: string; key: string }) => {
				if (key === 'Ctrl+Alt+O') return new Error(TAKEN);
				keys[id as string] = { key: key as string, error: null };
				return null;
			},
		},
	});
});
afterEach(() => uninstallFakeHost());

const field = (id: string) =>
	document.querySelector(`input[data-hotkey="${id}"]`) as HTMLInputElement;

describe('global keys in the preferences', () => {
	it('shows each key and a key already held elsewhere, takes a new key and shows a refusal', async () => {
		render(HotkeyPrefs);
		await fireEvent.click(screen.getByText('Raccourcis'));
		await vi.waitFor(() => expect(field('toggle-overlays').value).toBe('Ctrl+Shift+F9'));
		expect(document.getElementById('hotkey-error-click-through')!.textContent!.trim()).toBe(TAKEN);

		await fireEvent.keyDown(field('toggle-overlays'), { code: 'ShiftLeft', shiftKey: true });
		expect(host.callsOf('hotkeys_set')).toEqual([]); // modifiers alone are no key yet
		await fireEvent.keyDown(field('toggle-overlays'), {
			code: 'KeyO',
			ctrlKey: true,
			altKey: true,
		});
		await vi.waitFor(() =>
			expect(document.getElementById('hotkey-error-toggle-overlays')!.textContent!.trim()).toBe(
				TAKEN,
			),
		);
		expect(field('toggle-overlays').value).toBe('Ctrl+Shift+F9');

		await fireEvent.keyDown(field('click-through'), { code: 'F8', ctrlKey: true, shiftKey: true });
		await vi.waitFor(() => expect(field('click-through').value).toBe('Ctrl+Shift+F8'));
		expect(document.getElementById('hotkey-error-click-through')!.textContent!.trim()).toBe('');
		expect(host.callsOf('hotkeys_set')).toEqual([
			{ id: 'toggle-overlays', key: 'Ctrl+Alt+O' },
			{ id: 'click-through', key: 'Ctrl+Shift+F8' },
		]);
	});

	it('says plainly that a Wayland session has no global keys', async () => {
		host.answers.hotkeys_get = { available: false, keys };
		render(HotkeyPrefs);
		await fireEvent.click(screen.getByText('Raccourcis'));
		await vi.waitFor(() => expect(screen.getByRole('status').textContent).toMatch(/Wayland/));
		expect(document.querySelector('input[data-hotkey]')).toBeNull();
	});
});
