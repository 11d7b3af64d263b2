// The user's unconfirmed edits kept in local storage, so that closing the program (or a crash,
// or closing the browser tab) while the link is down loses nothing.
//
// Every page life has an id and writes its own pending edits under a key of its own
// (`tavrell.pending.<id>`): no two windows ever write the same key, so there is nothing to
// merge and no lost update. While it lives, a page holds an exclusive Web Lock named after its
// id; the engine releases the lock when the page goes (closed, reloaded, crashed, the program
// quit). A record whose lock is free therefore belongs to a page that is gone. Whoever takes
// that lock first owns the record: it reads it, takes the edits into its own pending ones and
// removes the record, all under the lock, so a second window that tries at the same moment
// finds the lock taken and the record gone afterwards. An edit thus lives under exactly one key
// at a time and is sent by one window only.

import type { MemberId } from './protocol';
import type { StorageLike } from '../environment';

export const QUEUE_PREFIX = 'tavrell.pending.';
/** Web Lock a page holds for its whole life. */
export const LIFE_LOCK_PREFIX = 'tavrell.life.';

/** One unconfirmed edit as it is kept: the value for a task in the period it was made in. */
export interface QueuedEdit {
	task: string;
	value: number;
	period: string;
	/** When it was made (local clock): the newest edit of a task wins when records meet. */
	at: number;
}

/** The pending edits of one page life, all made as one member. */
export interface QueueRecord {
	member: MemberId;
	edits: QueuedEdit[];
}

/** The part of the Web Locks API the queue uses (`navigator.locks`). */
export interface LocksLike {
	request(
		name: string,
		options: { ifAvailable?: boolean },
		callback: (lock: unknown) => unknown,
	): Promise<unknown>;
}

/** Local storage as far as the queue needs to list its keys. */
export interface ListableStorage extends StorageLike {
	readonly length: number;
	key(index: number): string | null;
}

export function defaultLocks(): LocksLike | null {
	try {
		return (globalThis.navigator?.locks as LocksLike | undefined) ?? null;
	} catch {
		return null;
	}
}

function isEdit(e: unknown): e is QueuedEdit {
	if (typeof e !== 'object' || e === null) return false;
	const { task, value, period, at } = e as Record<string, unknown>;
	return (
		typeof task === 'string' &&
		typeof period === 'string' &&
		Number.isInteger(value) &&
		(value as number) >= 0 &&
		typeof at === 'number' &&
		Number.isFinite(at)
	);
}

/** A stored record, or null for anything that is not one (it is then dropped). */
export function decodeRecord(text: string | null): QueueRecord | null {
	if (text === null) return null;
	let parsed: unknown;
	try {
		parsed = JSON.parse(text);
	} catch {
		return null;
	}
	if (typeof parsed !== 'object' || parsed === null) return null;
	const { member, edits } = parsed as Record<string, unknown>;
	if (typeof member !== 'string' && typeof member !== 'number') return null;
	if (!Array.isArray(edits) || !edits.every(isEdit)) return null;
	return { member, edits };
}

function listable(storage: StorageLike | null): ListableStorage | null {
	const s = storage as Partial<ListableStorage> | null;
	try {
		return s !== null && typeof s.key === 'function' && typeof s.length === 'number'
			? (s as ListableStorage)
			: null;
	} catch {
		return null; // a storage that cannot be read keeps nothing
	}
}

/**
 * One page's share of the queue. Without storage or Web Locks (a page on an insecure origin)
 * it keeps nothing: with no way to tell a live page from a gone one, taking over records could
 * send an edit twice.
 */
export class OfflineQueue {
	readonly #storage: ListableStorage | null;
	readonly #locks: LocksLike | null;
	readonly #key: string;
	#holding = false;
	#onHolding: () => void = () => {};

	constructor(storage: StorageLike | null, locks: LocksLike | null, id: string) {
		this.#storage = listable(storage);
		this.#locks = this.#storage === null ? null : locks;
		this.#key = QUEUE_PREFIX + id;
		// Held until the page goes: the callback's promise never settles.
		try {
			void this.#locks
				?.request(LIFE_LOCK_PREFIX + id, {}, () => {
					this.#holding = true;
					this.#onHolding();
					return new Promise(() => {});
				})
				.catch(() => {});
		} catch {
			// No lock, no record: the edits live in memory only.
		}
	}

	/** Whether records are kept at all. */
	get enabled(): boolean {
		return this.#locks !== null;
	}

	/** The storage key of this page's record. */
	get key(): string {
		return this.#key;
	}

	/** Calls back once this page holds its life lock (at once if it already does); a record is
	 * written only from then on, so that no one takes it for a gone page's. */
	whenHolding(fn: () => void): void {
		if (this.#holding) fn();
		else this.#onHolding = fn;
	}

	/** Replaces this page's record; an empty list removes it. Failures are ignored. */
	save(record: QueueRecord | null): void {
		if (!this.#holding || this.#storage === null) return;
		try {
			if (record === null || record.edits.length === 0) this.#storage.removeItem(this.#key);
			else this.#storage.setItem(this.#key, JSON.stringify(record));
		} catch {
			// Full or denied: the edits stay in memory as before.
		}
	}

	/**
	 * Offers every record of a gone page to `take`, one at a time and each under its page's
	 * lock. `take` returns what is to stay stored of it (null: nothing; the record is removed).
	 * Records of live pages, and records another window is taking now, are skipped.
	 */
	async adopt(take: (record: QueueRecord) => QueueRecord | null): Promise<void> {
		const storage = this.#storage;
		const locks = this.#locks;
		if (storage === null || locks === null) return;
		const others: string[] = [];
		try {
			for (let i = 0; i < storage.length; i++) {
				const k = storage.key(i);
				if (k !== null && k.startsWith(QUEUE_PREFIX) && k !== this.#key) others.push(k);
			}
		} catch {
			return;
		}
		for (const k of others) {
			const id = k.slice(QUEUE_PREFIX.length);
			try {
				await locks.request(LIFE_LOCK_PREFIX + id, { ifAvailable: true }, (lock) => {
					if (lock === null) return; // its page lives, or another window is taking it
					let text: string | null;
					try {
						text = storage.getItem(k);
					} catch {
						return;
					}
					if (text === null) return; // taken meanwhile
					const record = decodeRecord(text);
					const keep = record === null ? null : take(record);
					try {
						if (keep === null || keep.edits.length === 0) storage.removeItem(k);
						else if (keep !== record) storage.setItem(k, JSON.stringify(keep));
					} catch {
						// ignored
					}
				});
			} catch {
				// A lock request the engine refuses: the record waits for another start.
			}
		}
	}
}
