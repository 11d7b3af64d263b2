// Fakes at the edges of the LegionStore: a socket the test opens, feeds and closes by hand,
// a local storage that can be made to fail, the Web Locks that pages of one profile share, and
// a harness that wires them into a store.
// Timers and the clock are Vitest's fake timers (`vi.useFakeTimers()`): the store's defaults
// look them up at call time.

import { LegionStore, TOKEN_KEY, type StorageLike } from '../sync/LegionStore.svelte';
import type { LocksLike } from '../sync/offlineQueue';
import type { HelloMessage, Member, MemberId, ServerMessage } from '../sync/protocol';

export class FakeSocket {
	readyState = 0;
	readonly sent: string[] = [];
	closedByClient = false;
	onopen: ((ev: unknown) => void) | null = null;
	onmessage: ((ev: { data: unknown }) => void) | null = null;
	onclose: ((ev: { code: number; reason: string }) => void) | null = null;

	constructor(readonly url: string) {}

	send(data: string): void {
		if (this.readyState !== 1) throw new Error('send on a socket that is not open');
		this.sent.push(data);
	}

	close(): void {
		if (this.readyState >= 2) return;
		this.closedByClient = true;
		this.readyState = 3;
		// Like a browser, the close event comes later, not inside close().
		queueMicrotask(() => this.onclose?.({ code: 1005, reason: '' }));
	}

	/** The server accepted the connection. */
	open(): void {
		this.readyState = 1;
		this.onopen?.({});
	}

	/** A frame from the server: an object is sent as JSON, a string as it is. */
	receive(msg: ServerMessage | object | string): void {
		this.onmessage?.({ data: typeof msg === 'string' ? msg : JSON.stringify(msg) });
	}

	/** The server or the network ended the connection. */
	drop(code = 1006, reason = ''): void {
		this.readyState = 3;
		this.onclose?.({ code, reason });
	}

	/** What the client wrote, parsed. */
	messages(): Record<string, unknown>[] {
		return this.sent.map((s) => JSON.parse(s) as Record<string, unknown>);
	}
}

/** Every socket the store opened, in order. */
export class FakeNetwork {
	readonly sockets: FakeSocket[] = [];
	readonly Socket: new (url: string) => FakeSocket;

	constructor() {
		const sockets = this.sockets;
		this.Socket = class extends FakeSocket {
			constructor(url: string) {
				super(url);
				sockets.push(this);
			}
		};
	}

	get last(): FakeSocket {
		const s = this.sockets.at(-1);
		if (!s) throw new Error('no socket was opened');
		return s;
	}
}

export class MemoryStorage implements StorageLike {
	readonly data = new Map<string, string>();
	failing = false;

	getItem(key: string): string | null {
		if (this.failing) throw new Error('storage unavailable');
		return this.data.get(key) ?? null;
	}
	setItem(key: string, value: string): void {
		if (this.failing) throw new Error('storage unavailable');
		this.data.set(key, value);
	}
	removeItem(key: string): void {
		if (this.failing) throw new Error('storage unavailable');
		this.data.delete(key);
	}
	get token(): string | null {
		return this.data.get(TOKEN_KEY) ?? null;
	}
	get length(): number {
		if (this.failing) throw new Error('storage unavailable');
		return this.data.size;
	}
	key(index: number): string | null {
		if (this.failing) throw new Error('storage unavailable');
		return [...this.data.keys()][index] ?? null;
	}
}

/**
 * Exclusive Web Locks shared by the pages of one browser profile. Like the engine, a request
 * is granted later (never inside `request`), a lock is held until its callback's promise
 * settles, and `ifAvailable` gets null at once when the name is held. `release` frees the
 * locks of a page that went away.
 */
export class FakeLocks implements LocksLike {
	readonly held = new Set<string>();
	readonly #waiting = new Map<string, (() => void)[]>();

	request(
		name: string,
		options: { ifAvailable?: boolean },
		callback: (lock: unknown) => unknown,
	): Promise<unknown> {
		return new Promise((resolve, reject) => {
			const grant = () => {
				this.held.add(name);
				Promise.resolve()
					.then(() => callback({ name }))
					.then(
						(v) => (this.release(name), resolve(v)),
						(e: unknown) => (this.release(name), reject(e)),
					);
			};
			queueMicrotask(() => {
				if (!this.held.has(name)) grant();
				else if (options.ifAvailable) Promise.resolve(callback(null)).then(resolve, reject);
				else this.#waiting.set(name, [...(this.#waiting.get(name) ?? []), grant]);
			});
		});
	}

	release(name: string): void {
		this.held.delete(name);
		const next = this.#waiting.get(name)?.shift();
		next?.();
	}
}

export function member(id: MemberId, name = `Joueur ${id}`, extra: Partial<Member> = {}): Member {
	return { id, name, classes: ['templar'], registered: true, officer: false, ...extra };
}

export function hello(me: MemberId, fields: Partial<Omit<HelloMessage, 'type'>> = {}) {
	return {
		type: 'hello' as const,
		serverTime: Date.now(),
		me,
		members: [member(me)],
		progress: [],
		online: [],
		...fields,
	};
}

export interface Harness {
	store: LegionStore;
	net: FakeNetwork;
	storage: MemoryStorage;
	/** Another window changed the stored token (null: removed it). */
	otherWindow(token: string | null): void;
	/** The window became visible again. */
	becomeVisible(): void;
	/** The window was hidden (closed to the tray, minimised). */
	becomeHidden(): void;
	/** Delays of every one-shot timer the store armed, in order. */
	timeouts: number[];
	/** Opens the current socket and sends a "hello" for `me`: the store is then "ready". */
	ready(me?: MemberId, fields?: Partial<Omit<HelloMessage, 'type'>>): FakeSocket;
}

export function createHarness(
	options: {
		token?: string | null;
		random?: () => number;
		storage?: MemoryStorage;
		/** Shared by the harnesses that stand for windows of one program; none by default. */
		locks?: FakeLocks;
		pageId?: string;
		adoptEdits?: boolean;
		keepSnapshot?: boolean;
		url?: string;
		/** Whether the window is shown when the store is made (yes by default). */
		visible?: boolean;
	} = {},
): Harness {
	const net = new FakeNetwork();
	const storage = options.storage ?? new MemoryStorage();
	const token = options.token === undefined ? 'tok' : options.token;
	if (token !== null) storage.data.set(TOKEN_KEY, token);
	let onToken: (t: string | null) => void = () => {};
	let onVisibility: (visible: boolean) => void = () => {};
	const timeouts: number[] = [];
	const store = new LegionStore({
		WebSocket: net.Socket,
		url: options.url ?? 'ws://legion.test/ws',
		storage,
		random: options.random ?? (() => 0.5),
		watchToken: (cb) => (onToken = cb),
		isVisible: () => options.visible ?? true,
		watchVisibility: (cb) => (onVisibility = cb),
		locks: options.locks ?? null,
		pageId: options.pageId,
		adoptEdits: options.adoptEdits,
		keepSnapshot: options.keepSnapshot,
		// Vitest's fake timers, looked up at call time, with the delays recorded.
		timers: {
			setTimeout: (fn, ms) => {
				timeouts.push(ms);
				return globalThis.setTimeout(fn, ms);
			},
			clearTimeout: (id) => globalThis.clearTimeout(id as ReturnType<typeof setTimeout>),
			setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
			clearInterval: (id) => globalThis.clearInterval(id as ReturnType<typeof setInterval>),
		},
	});
	return {
		store,
		net,
		storage,
		timeouts,
		otherWindow(t) {
			if (t === null) storage.data.delete(TOKEN_KEY);
			else storage.data.set(TOKEN_KEY, t);
			onToken(t);
		},
		becomeVisible: () => onVisibility(true),
		becomeHidden: () => onVisibility(false),
		ready(me = 1, fields = {}) {
			const s = net.last;
			if (s.readyState === 0) s.open();
			s.receive(hello(me, fields));
			return s;
		},
	};
}
