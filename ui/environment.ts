// What the stores reach outside themselves in a real window: local storage, shared by every
// window of the program, and the timers. Each store takes these as options with these defaults,
// so tests pass fakes.

export interface StorageLike {
	getItem(key: string): string | null;
	setItem(key: string, value: string): void;
	removeItem(key: string): void;
}

/** The window's local storage, or null where there is none or the browser denies it (nothing is
 * then kept). */
export function defaultStorage(): StorageLike | null {
	try {
		return globalThis.localStorage ?? null;
	} catch {
		return null;
	}
}

/** Calls back with the key (null: all cleared) and new value whenever another window of the
 * program changes local storage. */
export function watchStorage(onChange: (key: string | null, value: string | null) => void): void {
	globalThis.addEventListener?.('storage', (e: StorageEvent) => onChange(e.key, e.newValue));
}

export type TimerId = unknown;
export interface Timers {
	setTimeout(fn: () => void, ms: number): TimerId;
	clearTimeout(id: TimerId): void;
	setInterval(fn: () => void, ms: number): TimerId;
	clearInterval(id: TimerId): void;
}

// Resolved at call time, so fake timers installed after a store was built still apply.
export const defaultTimers: Timers = {
	setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
	clearTimeout: (id) => globalThis.clearTimeout(id as ReturnType<typeof setTimeout>),
	setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
	clearInterval: (id) => globalThis.clearInterval(id as ReturnType<typeof setInterval>),
};

/** A named point in the page's performance timeline, read by whoever measures the start-up. */
export function markTime(name: string): void {
	try {
		globalThis.performance?.mark?.(name);
	} catch {
		// no timeline here
	}
}
