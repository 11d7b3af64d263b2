import { fireEvent, render, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { sectionOf } from '../model';
import { installFakeHost, uninstallFakeHost, type FakeHost } from '../testing/fakeHost';
import { MemoryStorage } from '../testing/fakeLegion';
import PinButton from '../views/PinButton.svelte';
import { OVERLAYS_KEY, OverlayPinning } from './pinning.svelte';

let host: FakeHost;
let storage: MemoryStorage;
let storageChanged: (key: string | null) => void;

beforeEach(() => {
	host = installFakeHost();
	storage = new MemoryStorage();
});
afterEach(() => uninstallFakeHost());

async function sheetButtons(stored?: string) {
	if (stored !== undefined) storage.data.set(OVERLAYS_KEY, stored);
	const pinning = new OverlayPinning({
		desktop: true,
		storage,
		watchStorage: (cb) => (storageChanged = cb),
	});
	await pinning.start();
	for (const freq of ['daily', 'weekly'] as const) {
		render(PinButton, { props: { section: sectionOf(freq), pinning } });
	}
	return pinning;
}

const pressed = (name: string) => screen.getByRole('button', { name }).getAttribute('aria-pressed');

describe('the pin buttons over the real pinning store', () => {
	it('follow pins, the host\'s "overlay-closed" and changes made by another page', async () => {
		await sheetButtons('["weekly"]');
		expect(pressed('Détacher Hebdomadaire')).toBe('true');
		await fireEvent.click(screen.getByRole('button', { name: 'Épingler Quotidien' }));
		await Promise.resolve();
		flushSync();
		expect(pressed('Détacher Quotidien')).toBe('true');

		host.dispatch('overlay-closed', 'weekly');
		flushSync();
		expect(pressed('Épingler Hebdomadaire')).toBe('false');

		storage.data.set(OVERLAYS_KEY, '["weekly"]');
		storageChanged(OVERLAYS_KEY);
		flushSync();
		expect(pressed('Épingler Quotidien')).toBe('false');
		expect(pressed('Détacher Hebdomadaire')).toBe('true');
	});

	it('stay unpinned, with nothing shown, when the host cannot open the overlay', async () => {
		host.answers.pin_section = new Error('fenêtre impossible à créer');
		const pinning = await sheetButtons();
		await fireEvent.click(screen.getByRole('button', { name: 'Épingler Quotidien' }));
		await Promise.resolve();
		flushSync();
		expect(pressed('Épingler Quotidien')).toBe('false');
		expect(pinning.pinned).toEqual([]);
		expect(screen.queryByRole('alert')).toBeNull();
		expect(host.callsOf('pin_section')).toEqual([{ freq: 'daily' }]);
	});
});
