// The main window's record of which sections are pinned as overlay windows above the game.
// The host shows and hides the windows; this store asks it to, remembers the list across
// restarts, and follows the host's "overlay-closed" whatever retired an overlay (its own unpin
// button, the system close gesture, the tray menu).

import { FREQS, type Freq } from '../model';
import * as host from '../host';
import { defaultStorage, watchStorage, type StorageLike } from '../environment';

export const OVERLAYS_KEY = 'tavrell.overlays';

/** What the store reaches outside itself; tests pass their own. */
export interface OverlaysOptions {
	desktop?: boolean;
	storage?: StorageLike | null;
	pinSection?: (freq: string) => Promise<void>;
	unpinSection?: (freq: string) => Promise<void>;
	/** May hand the unlisten function back later; `start` waits for it. */
	listen?: (event: string, handler: (payload: unknown) => void) => unknown;
	/** Calls back with the key that another page of the program changed in local storage. */
	watchStorage?: (onChange: (key: string | null) => void) => void;
}

function defaultWatchStorage(onChange: (key: string | null) => void): void {
	watchStorage((key) => onChange(key));
}

/** The admitted keys found in a stored value, once each and in catalogue order; anything that
 * is not a JSON array gives the empty list. */
export function parsePinned(text: string | null): Freq[] {
	let parsed: unknown;
	try {
		parsed = JSON.parse(text ?? '[]');
	} catch {
		return [];
	}
	if (!Array.isArray(parsed)) return [];
	const entries: unknown[] = parsed;
	return FREQS.filter((f) => entries.includes(f));
}

export class OverlayPinning {
	/** Replaced whole on every change, never edited in place. Pin order while the page runs;
	 * catalogue order after a load from storage. */
	pinned = $state.raw<readonly string[]>([]);

	readonly #storage: StorageLike | null;
	readonly #pinSection: (freq: string) => Promise<void>;
	readonly #unpinSection: (freq: string) => Promise<void>;
	readonly #listen: (event: string, handler: (payload: unknown) => void) => unknown;
	readonly #watchStorage: (onChange: (key: string | null) => void) => void;

	constructor(options: OverlaysOptions = {}) {
		const desktop = options.desktop ?? host.isDesktop;
		this.#storage = options.storage === undefined ? defaultStorage() : options.storage;
		this.#pinSection = options.pinSection ?? ((f) => host.invoke<void>('pin_section', { freq: f }));
		this.#unpinSection =
			options.unpinSection ?? ((f) => host.invoke<void>('unpin_section', { freq: f }));
		this.#listen = options.listen ?? host.listen;
		this.#watchStorage = options.watchStorage ?? defaultWatchStorage;
		// A browser has no overlays: its storage is not even read.
		if (desktop) this.pinned = this.loadPinned();
	}

	loadPinned(): Freq[] {
		let text: string | null;
		try {
			text = this.#storage?.getItem(OVERLAYS_KEY) ?? null;
		} catch {
			return [];
		}
		return parsePinned(text);
	}

	save(list: readonly string[]): void {
		this.pinned = list;
		try {
			this.#storage?.setItem(OVERLAYS_KEY, JSON.stringify(list));
		} catch {
			// The in-memory list stays set; it is written again at the next change.
		}
	}

	has(key: string): boolean {
		return this.pinned.includes(key);
	}

	/** Fails with the host's error when it refuses; the list is then unchanged. */
	async pin(key: string): Promise<void> {
		await this.#pinSection(key);
		// Read after the answer: an "overlay-closed" may have changed the list meanwhile.
		if (!this.pinned.includes(key)) this.save([...this.pinned, key]);
	}

	/** The key leaves the list before the host is asked, and stays out if the call fails. */
	async unpin(key: string): Promise<void> {
		this.save(this.pinned.filter((k) => k !== key));
		await this.#unpinSection(key);
	}

	toggle(key: string): Promise<void> {
		return this.has(key) ? this.unpin(key) : this.pin(key);
	}

	/** Once per page: the listeners, then the overlays that were pinned when the program last
	 * ran come back. */
	async start(): Promise<void> {
		await this.#listen(host.OVERLAY_CLOSED_EVENT, (payload) => {
			this.save(this.pinned.filter((k) => k !== payload));
		});
		this.#watchStorage((key) => {
			if (key === OVERLAYS_KEY) this.pinned = this.loadPinned();
		});
		for (const key of this.pinned) this.#pinSection(key).catch(() => {});
	}
}

/** The main window's one pinning store. */
export const overlays = new OverlayPinning();
