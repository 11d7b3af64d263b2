import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeHost, uninstallFakeHost, type FakeHost } from '../testing/fakeHost';
import { MemoryStorage } from '../testing/fakeLegion';
import { OVERLAYS_KEY, OverlayPinning } from './pinning.svelte';

let host: FakeHost;
let storage: MemoryStorage;
let storageChanged: (key: string | null) => void;

beforeEach(() => {
	host = installFakeHost();
	storage = new MemoryStorage();
	storageChanged = () => {};
});
afterEach(() => uninstallFakeHost());

function make(stored?: string, desktop = true): OverlayPinning {
	if (stored !== undefined) storage.data.set(OVERLAYS_KEY, stored);
	return new OverlayPinning({ desktop, storage, watchStorage: (cb) => (storageChanged = cb) });
}

const stored = () => storage.data.get(OVERLAYS_KEY);
const pinCalls = () => host.callsOf('pin_section').map((a) => a.freq);

/** A host answer the test releases by hand. */
function deferred() {
	let resolve!: (v: unknown) => void;
	let reject!: (e: Error) => void;
	const promise = new Promise((res, rej) => {
		resolve = res;
		reject = rej;
	});
	return { promise, resolve, reject };
}

describe('the stored list', () => {
	it.each([
		['absent', undefined, []],
		[
			'catalogue order, duplicates and unknown keys dropped',
			'["once","daily","daily","foo"]',
			['daily', 'once'],
		],
		['an object', '{"daily":true}', []],
		['a plain text', '"daily"', []],
		['not JSON', '[daily', []],
		['an array of other things', '[1,null,["weekly"],"Weekly"]', []],
		['all three', '["weekly","once","daily"]', ['daily', 'weekly', 'once']],
	])('loads %s', (_, value, expected) => {
		expect(make(value).pinned).toEqual(expected);
	});

	it('counts as empty when storage cannot be read', () => {
		storage.data.set(OVERLAYS_KEY, '["daily"]');
		storage.failing = true;
		expect(make().pinned).toEqual([]);
	});

	it('is not read in browser mode', () => {
		expect(make('["daily"]', false).pinned).toEqual([]);
	});

	it('save keeps the list in memory when storage cannot be written', () => {
		const o = make();
		storage.failing = true;
		o.save(['weekly']);
		expect(o.pinned).toEqual(['weekly']);
		expect(o.has('weekly')).toBe(true);
	});
});

describe('pin and unpin', () => {
	it('appends a pinned key after the host accepts, and a second pin only asks the host', async () => {
		const o = make('["daily"]');
		await o.pin('weekly');
		expect(o.pinned).toEqual(['daily', 'weekly']);
		expect(stored()).toBe('["daily","weekly"]');

		storage.data.set(OVERLAYS_KEY, 'untouched');
		await o.pin('daily');
		expect(pinCalls()).toEqual(['weekly', 'daily']);
		expect(o.pinned).toEqual(['daily', 'weekly']);
		expect(stored()).toBe('untouched');
	});

	it('keeps the list when the host refuses, and fails with its error', async () => {
		host.answers.pin_section = new Error('liste inconnue');
		const o = make('["daily"]');
		await expect(o.pin('Daily')).rejects.toThrow('liste inconnue');
		expect(o.pinned).toEqual(['daily']);
		expect(stored()).toBe('["daily"]');
	});

	it('removes the key before asking the host, and keeps it removed when the host fails', async () => {
		const answer = deferred();
		host.answers.unpin_section = () => answer.promise;
		const o = make('["daily","weekly"]');
		const done = o.unpin('weekly');
		expect(o.pinned).toEqual(['daily']);
		expect(stored()).toBe('["daily"]');
		answer.reject(new Error('fenêtre introuvable'));
		await expect(done).rejects.toThrow('fenêtre introuvable');
		expect(o.pinned).toEqual(['daily']);
		expect(host.callsOf('unpin_section')).toEqual([{ freq: 'weekly' }]);
	});

	it('toggle pins what is not pinned and unpins what is', async () => {
		const o = make();
		await o.toggle('once');
		expect(o.pinned).toEqual(['once']);
		await o.toggle('once');
		expect(o.pinned).toEqual([]);
		expect(host.calls.map((c) => c.cmd)).toEqual(['pin_section', 'unpin_section']);
	});
});

describe('start', () => {
	it('re-pins the stored sections in list order without waiting, ignoring refusals', async () => {
		host.answers.pin_section = (args: Record<string, unknown>) =>
			args.freq === 'daily' ? new Error('non') : null;
		const o = make('["once","daily"]');
		await o.start();
		expect(pinCalls()).toEqual(['daily', 'once']);
		await Promise.resolve();
		expect(o.pinned).toEqual(['daily', 'once']);
	});

	it('drops the section of an "overlay-closed" and writes the list even when nothing changed', async () => {
		const o = make('["daily","once"]');
		await o.start();
		host.dispatch('overlay-closed', 'daily');
		expect(o.pinned).toEqual(['once']);
		expect(stored()).toBe('["once"]');

		storage.data.set(OVERLAYS_KEY, 'stale');
		host.dispatch('overlay-closed', 'weekly');
		expect(o.pinned).toEqual(['once']);
		expect(stored()).toBe('["once"]');
	});

	it('waits until the host has registered its listener', async () => {
		let registered = false;
		const o = new OverlayPinning({
			desktop: true,
			storage,
			watchStorage: () => {},
			listen: () =>
				new Promise((resolve) =>
					setTimeout(() => {
						registered = true;
						resolve(() => {});
					}, 5),
				),
		});
		await o.start();
		expect(registered).toBe(true);
	});

	it('reloads the list when another page changes it, without writing it back', async () => {
		const o = make('["daily"]');
		await o.start();
		storage.data.set(OVERLAYS_KEY, '["weekly","daily","x"]');
		storageChanged('tavrell.token');
		expect(o.pinned).toEqual(['daily']);
		storageChanged(OVERLAYS_KEY);
		expect(o.pinned).toEqual(['daily', 'weekly']);
		expect(stored()).toBe('["weekly","daily","x"]');
	});
});

describe('a pin interleaved with "overlay-closed"', () => {
	it('recomputes from the list as it is when the host answers', async () => {
		const answer = deferred();
		host.answers.pin_section = () => answer.promise;
		const o = make('["daily"]');
		await o.start();
		host.calls.length = 0;

		const pinning = o.pin('weekly');
		host.dispatch('overlay-closed', 'daily');
		answer.resolve(null);
		await pinning;
		// A copy taken before the host call would bring "daily" back.
		expect(o.pinned).toEqual(['weekly']);
		expect(stored()).toBe('["weekly"]');
	});

	it('still adds the key when its own "overlay-closed" came before the answer', async () => {
		const answer = deferred();
		host.answers.pin_section = () => answer.promise;
		const o = make('["weekly"]');
		await o.start();

		const pinning = o.pin('weekly');
		host.dispatch('overlay-closed', 'weekly');
		expect(o.pinned).toEqual([]);
		answer.resolve(null);
		await pinning;
		expect(o.pinned).toEqual(['weekly']);
		expect(stored()).toBe('["weekly"]');
	});
});
