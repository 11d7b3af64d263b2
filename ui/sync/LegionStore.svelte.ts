// The live state of the shared checklist in one window: connection, roster, presence, every
// progress value, the server-corrected clock and the current periods. One store per window;
// windows keep in step only through the server and the stored session token.

import { SvelteMap, SvelteSet } from 'svelte/reactivity';
import {
	DEFAULT_RESETS,
	nextDailyReset,
	nextWeeklyReset,
	isDone,
	periodKey,
	sectionCount,
	taskById,
	tasksOf,
	withLegionTasks,
	type Freq,
	type LegionTaskData,
	type ResetConfig,
	type SectionCount,
	type TaskDef,
} from '../model';
import {
	defaultStorage,
	defaultTimers,
	markTime,
	watchStorage,
	type StorageLike,
	type TimerId,
	type Timers,
} from '../environment';
import {
	CLOSE_RETRY_LATER,
	CLOSE_UNAUTHORIZED,
	decodeServerMessage,
	encodeMessage,
	readSeen,
	wsUrl,
	type ClientMessage,
	type HelloMessage,
	type HistoryMessage,
	type Member,
	type MemberId,
	type ProgressMessage,
	type Seen,
	type ServerMessage,
} from './protocol';
import { defaultLocks, OfflineQueue, type LocksLike, type QueueRecord } from './offlineQueue';

export type Status = 'login' | 'connecting' | 'ready' | 'reconnecting';

export const TOKEN_KEY = 'tavrell.token';
/** The last roster and values the server sent, shown at the next start until it answers. */
export const SNAPSHOT_KEY = 'tavrell.snapshot';
/** Changes after a "hello" are kept in the snapshot at most this long after the first of them. */
export const SNAPSHOT_DELAY = 30_000;
export const TICK_MS = 1000;
export const FLUSH_DELAY = 80;
export const BACKOFF_BASE = 1000;
/** The server asked for a pause (close code 4008). */
export const BACKOFF_BASE_RETRY_LATER = 3000;
export const BACKOFF_CAP = 30_000;
export const ERROR_DISPLAY = 5000;
/** An edit the server has not acknowledged within this time means the link is dead even if
 * it never closed (a sleeping laptop, a Wi-Fi change): the store reconnects and resends. A
 * connection that has not opened within the same time is given up and tried again, rather than
 * left to the engine's own time-out (minutes on a link that swallows packets). */
export const ACK_TIMEOUT = 10_000;

export const DEPARTED_TEXT = "Tu n'es plus membre du serveur Discord de la légion.";
export const EXPIRED_TEXT = 'Session expirée : reconnecte-toi.';

/** Said once when edits kept from an earlier run can no longer be sent: the server files a
 * "set" under its current period, so an edit of a period that has ended would land in the
 * wrong one. */
export function expiredEditsText(n: number): string {
	return n === 1
		? '1 modification hors ligne non envoyée : la période est terminée'
		: `${n} modifications hors ligne non envoyées : la période est terminée`;
}

/** The user's own edit of one task, kept until the server has confirmed it. */
export interface PendingEdit {
	value: number;
	/** Changed since it was last sent. */
	dirty: boolean;
	/** "set" messages sent for the task and not yet acknowledged. */
	inflight: number;
}

/** Key of one progress value: member id, task id and period key joined by "|". */
export function valueKey(member: MemberId, task: string, period: string): string {
	return `${member}|${task}|${period}`;
}

/** The key of a member's done count for a section in one period. */
function tallyKey(member: MemberId, freq: Freq, period: string): string {
	return `${member}|${freq}|${period}`;
}

/** How a value's change moves its member's done count: −1, 0 or +1 (0 for a task that is not
 * in the list, which never counts). */
function doneDelta(
	tasks: readonly TaskDef[],
	task: string,
	before: number | undefined,
	after: number,
): number {
	const def = taskById(task, tasks);
	return def === undefined ? 0 : Number(isDone(def, after)) - Number(isDone(def, before));
}

/** Done counts per member, section and period (`tallyKey`) of a set of values. */
function talliesOf(tasks: readonly TaskDef[], values: ReadonlyMap<string, number>) {
	const tallies: Record<string, number> = {};
	for (const [key, value] of values) {
		// Task ids and period keys hold no "|"; a member id might.
		const last = key.lastIndexOf('|');
		const middle = key.lastIndexOf('|', last - 1);
		const def = taskById(key.slice(middle + 1, last), tasks);
		if (def === undefined || !isDone(def, value)) continue;
		const t = `${key.slice(0, middle)}|${def.freq}|${key.slice(last + 1)}`;
		tallies[t] = (tallies[t] ?? 0) + 1;
	}
	return tallies;
}

// ---- What the store reaches outside itself ------------------------------------------------

/** The part of a WebSocket the store uses. */
export interface SocketLike {
	readonly readyState: number;
	onopen: ((ev: unknown) => void) | null;
	onmessage: ((ev: { data: unknown }) => void) | null;
	onclose: ((ev: { code: number; reason: string }) => void) | null;
	send(data: string): void;
	close(code?: number, reason?: string): void;
}
export type SocketFactory = new (url: string) => SocketLike;

const OPEN = 1;

export type { StorageLike, TimerId, Timers } from '../environment';

export interface LegionStoreOptions {
	WebSocket?: SocketFactory;
	url?: string;
	/** Local storage shared by all windows; null when there is none. */
	storage?: StorageLike | null;
	clock?: () => number;
	timers?: Timers;
	/** Uniform in [0, 1). */
	random?: () => number;
	/** Calls back with the new token (null: removed) when another window changes it. */
	watchToken?: (onChange: (token: string | null) => void) => void;
	/** Whether the window is shown now (a window made hidden, or minimised, is not). */
	isVisible?: () => boolean;
	/** Calls back whenever the window is shown (true) or hidden (false). */
	watchVisibility?: (onChange: (visible: boolean) => void) => void;
	/** The Web Locks that tell live pages from gone ones; null: unsent edits are kept in memory
	 * only. */
	locks?: LocksLike | null;
	/** Names this page life's record of unsent edits; random by default. */
	pageId?: string;
	/** Whether this window takes over the unsent edits of pages that are gone (the overlay
	 * windows leave them to the main window, which shows what became of them). */
	adoptEdits?: boolean;
	/** Whether this window shows the last session's roster and values until the server answers,
	 * and keeps them for the next start (the main window; overlays wait for the server). */
	keepSnapshot?: boolean;
}

function defaultWatchToken(onChange: (token: string | null) => void): void {
	watchStorage((key, value) => {
		// A null key means the whole storage was cleared, the token with it.
		if (key === TOKEN_KEY) onChange(value);
		else if (key === null) onChange(null);
	});
}

function defaultIsVisible(): boolean {
	return globalThis.document?.visibilityState !== 'hidden';
}

function defaultWatchVisibility(onChange: (visible: boolean) => void): void {
	const doc = globalThis.document;
	doc?.addEventListener('visibilitychange', () => onChange(doc.visibilityState !== 'hidden'));
}

/** 128 random bits, base 36: unique among the pages of one browser profile. */
function randomPageId(): string {
	const words = new Uint32Array(4);
	try {
		globalThis.crypto.getRandomValues(words);
	} catch {
		for (let i = 0; i < words.length; i++) words[i] = Math.floor(Math.random() * 2 ** 32);
	}
	return Array.from(words, (w) => w.toString(36)).join('-');
}

/** The messages after a "hello" that change what the stored snapshot holds. */
const KEPT_IN_SNAPSHOT: ReadonlySet<ServerMessage['type']> = new Set([
	'progress',
	'member',
	'member-removed',
	'seen',
	'reminders',
	'legion-tasks',
] as const);

/** A short fingerprint of the session token: ties a stored snapshot to the session it was taken
 * in without keeping a second copy of the token. Not a secret: the token sits beside it. */
export function sessionFingerprint(token: string): string {
	// cyrb53
	let h1 = 0xdeadbeef,
		h2 = 0x41c6ce57;
	for (let i = 0; i < token.length; i++) {
		const c = token.charCodeAt(i);
		h1 = Math.imul(h1 ^ c, 2654435761);
		h2 = Math.imul(h2 ^ c, 1597334677);
	}
	h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
	h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
	return (4294967296 * (2097151 & h2) + (h1 >>> 0)).toString(36);
}

/** The stored snapshot: whose it is, and a "hello" as the server would send it. */
interface StoredSnapshot {
	server: string;
	session: string;
	member: MemberId;
	hello: unknown;
}

/** Whether a member's last-seen record says anything. */
function seenKnown(seen: Seen): boolean {
	return seen.lastOnline !== undefined || seen.lastEdit !== undefined;
}

// ---- The store ------------------------------------------------------------------------------

export class LegionStore {
	// Observed state.
	#status = $state<Status>('login');
	// Showing the stored snapshot of an earlier session, not yet what the server says.
	#stale = $state(false);
	#error = $state<string | null>(null);
	#me = $state<MemberId | null>(null);
	// Replaced whole by a "hello" (one change for the views instead of one per member), edited
	// in place by the messages that follow.
	#members = $state.raw(new SvelteMap<MemberId, Member>());
	#online = $state.raw(new SvelteSet<MemberId>());
	#seen = $state.raw(new SvelteMap<MemberId, Seen>());
	// null while the server has not said (a server from before the reminders).
	#reminders = $state<boolean | null>(null);
	// Plain: nothing draws from it key by key (views read `#cells`), so a "hello" of thousands of
	// values costs no signal per key; readers follow `#valuesVersion`.
	#values = new Map<string, number>();
	/** The latest history answer per member, until the next "hello" or sign-out. */
	#histories = new SvelteMap<MemberId, HistoryMessage>();
	// The same values as a deep state object, read by `value` and `done`. A key that is missing
	// when a view reads it is tracked on its own here, so the first value filed under it redraws
	// only the views that read that key; a SvelteMap would redraw every view that ever read any
	// missing key (early in a day, the whole roster and table on every first tick).
	#cells: Record<string, number> = $state({});
	// Counts changes of any value, for views that redo a whole-list computation (an order) at
	// their own pace instead of on every cell they read.
	#valuesVersion = $state(0);
	// Done tasks per member, section and period (`tallyKey`), kept in step with the values as
	// they arrive, so a list of everyone's gauges reads two numbers a member instead of walking
	// the catalogue through per-cell signals.
	#tallies: Record<string, number> = $state({});
	#resets = $state.raw<ResetConfig | undefined>(DEFAULT_RESETS);
	#now = $state(0);
	// The legion's own tasks in use, as the server last told them.
	#legionTasks = $state.raw<readonly LegionTaskData[]>([]);

	// Internal state.
	#offset = 0;
	#ws: SocketLike | null = null;
	#retry = 0;
	#retryTimer: TimerId | null = null;
	#pendingTicket: string | null = null;
	#pending = new Map<string, PendingEdit>();
	#seq = 0;
	#flushTimer: TimerId | null = null;
	#ackTimer: TimerId | null = null;
	#openTimer: TimerId | null = null;
	// Period and time of making of each pending edit, by task id, kept beside `#pending` for the
	// stored record; `PendingEdit` is what the protocol's logic needs.
	#pendingMade = new Map<string, { period: string; at: number }>();
	readonly #queue: OfflineQueue;
	readonly #adoptEdits: boolean;
	#adoption: Promise<void> = Promise.resolve();
	readonly #keepSnapshot: boolean;
	#snapshotTimer: TimerId | null = null;
	/** The clock's pending start or its repetition; null while the window is hidden. */
	#clockTimer: TimerId | null = null;
	#clockRepeats = false;

	// Outside world.
	readonly #Socket: SocketFactory;
	readonly #url: string;
	readonly #storage: StorageLike | null;
	readonly #clock: () => number;
	readonly #timers: Timers;
	readonly #random: () => number;

	// The schedule at `now`, worked out at every tick but held apart from the clock: a value set
	// to what it already holds notifies nobody, so of everything that reads the period keys (each
	// task row, each member's gauges) none is even looked at on a tick, only when a period changes.
	#dailyKey = $state('');
	#weeklyKey = $state('');
	#nextDaily = $state(0);
	#nextWeekly = $state(0);
	/** Current period keys. */
	get dailyKey(): string {
		return this.#dailyKey;
	}
	get weeklyKey(): string {
		return this.#weeklyKey;
	}
	readonly periods: Readonly<Record<Freq, string>> = $derived({
		daily: this.#dailyKey,
		weekly: this.#weeklyKey,
		once: 'once',
	});
	get nextDaily(): number {
		return this.#nextDaily;
	}
	get nextWeekly(): number {
		return this.#nextWeekly;
	}
	readonly meMember: Member | null = $derived(
		this.#me === null ? null : (this.#members.get(this.#me) ?? null),
	);
	/** Every task a view shows: the built-in catalogue, each section followed by the legion's
	 * own tasks. The same list until the legion's tasks change. */
	readonly tasks: readonly TaskDef[] = $derived(withLegionTasks(this.#legionTasks));
	/** The legion's own tasks in use, oldest first. */
	readonly legionTasks: readonly TaskDef[] = $derived(this.tasks.filter((t) => t.legion));
	readonly #sectionTotal: Readonly<Record<Freq, number>> = $derived({
		daily: tasksOf('daily', this.tasks).length,
		weekly: tasksOf('weekly', this.tasks).length,
		once: tasksOf('once', this.tasks).length,
	});

	constructor(options: LegionStoreOptions = {}) {
		this.#Socket = options.WebSocket ?? (globalThis.WebSocket as unknown as SocketFactory);
		this.#url = options.url ?? wsUrl;
		this.#storage = options.storage === undefined ? defaultStorage() : options.storage;
		this.#clock = options.clock ?? (() => Date.now());
		this.#timers = options.timers ?? defaultTimers;
		this.#random = options.random ?? Math.random;
		this.#queue = new OfflineQueue(
			this.#storage,
			options.locks === undefined ? defaultLocks() : options.locks,
			options.pageId ?? randomPageId(),
		);
		this.#queue.whenHolding(() => this.#saveQueue());
		this.#adoptEdits = options.adoptEdits ?? true;
		this.#keepSnapshot = options.keepSnapshot ?? false;

		// The views hand these around as callbacks (`onclick={store.logout}`, `watchTickets(store.
		// loginWithTicket)`): bound once, they work however they are called.
		this.value = this.value.bind(this);
		this.done = this.done.bind(this);
		this.set = this.set.bind(this);
		this.loginWithTicket = this.loginWithTicket.bind(this);
		this.setReminders = this.setReminders.bind(this);
		this.logout = this.logout.bind(this);
		this.requestHistory = this.requestHistory.bind(this);
		this.tasksOf = this.tasksOf.bind(this);
		this.taskById = this.taskById.bind(this);

		const token = this.#readToken();
		this.#status = token !== null ? 'connecting' : 'login';
		this.#setNow(this.#clock());
		if ((options.isVisible ?? defaultIsVisible)()) this.#startClock();
		if (token !== null) {
			if (this.#keepSnapshot) this.#showSnapshot(token);
			this.connect();
		}
		(options.watchToken ?? defaultWatchToken)((t) => this.#tokenChanged(t));
		(options.watchVisibility ?? defaultWatchVisibility)((visible) =>
			visible ? this.#becameVisible() : this.#stopClock(),
		);
	}

	// ---- Read by the views --------------------------------------------------------------------

	get status(): Status {
		return this.#status;
	}
	/** True while the roster and values shown are the last session's, kept from an earlier
	 * start, and the server has not answered yet. */
	get stale(): boolean {
		return this.#stale;
	}
	/** The text shown to the user, or null. */
	get error(): string | null {
		return this.#error;
	}
	get me(): MemberId | null {
		return this.#me;
	}
	/** The roster in server order; a replaced record keeps its place. */
	get members(): ReadonlyMap<MemberId, Member> {
		return this.#members;
	}
	get online(): ReadonlySet<MemberId> {
		return this.#online;
	}
	/** When each member was last seen, as far as the server has told. */
	get seen(): ReadonlyMap<MemberId, Seen> {
		return this.#seen;
	}
	/** The user's own choice about the Discord reminders; null when the server has none. */
	get reminders(): boolean | null {
		return this.#reminders;
	}
	get values(): ReadonlyMap<string, number> {
		void this.#valuesVersion;
		return this.#values;
	}
	/** Changes whenever any progress value does. */
	get valuesVersion(): number {
		return this.#valuesVersion;
	}
	/** History answers by member id (marks and streaks, or a refusal). */
	get histories(): ReadonlyMap<MemberId, HistoryMessage> {
		return this.#histories;
	}
	/** The reset schedule in force; undefined after a "hello" that carried none (the schedule
	 * then uses DEFAULT_RESETS). */
	get resets(): ResetConfig | undefined {
		return this.#resets;
	}
	/** The server-corrected clock, advanced every second. */
	get now(): number {
		return this.#now;
	}

	// Internal fields, readable for tests and diagnostics only.
	get offset(): number {
		return this.#offset;
	}
	get ws(): SocketLike | null {
		return this.#ws;
	}
	get retry(): number {
		return this.#retry;
	}
	get seq(): number {
		return this.#seq;
	}
	get pendingTicket(): string | null {
		return this.#pendingTicket;
	}
	get pending(): ReadonlyMap<string, Readonly<PendingEdit>> {
		return this.#pending;
	}
	/** Settles when the latest take-over of gone pages' edits is done. */
	get adoption(): Promise<void> {
		return this.#adoption;
	}

	/** The tasks of a section, the legion's after the built-in ones. */
	tasksOf(freq: string): readonly TaskDef[] {
		return tasksOf(freq, this.tasks);
	}

	/** A task in use, built-in or the legion's, by id. */
	taskById(id: string): TaskDef | undefined {
		return taskById(id, this.tasks);
	}

	/** The member's value for the task in its current period; 0 when there is none. */
	value(member: MemberId, task: TaskDef): number {
		return this.#cells[valueKey(member, task.id, this.periods[task.freq])] ?? 0;
	}

	/** The same value without subscribing to it, for views that follow `valuesVersion` and redo
	 * a whole-list computation (an order, a count over everyone) at their own pace. */
	peek(member: MemberId, task: TaskDef): number {
		return this.#values.get(valueKey(member, task.id, this.periods[task.freq])) ?? 0;
	}

	/** How many of `members` have finished the task in its current period, following each of
	 * their values as `value` does; the period is read once for the whole list. */
	finished(members: readonly { readonly id: MemberId }[], task: TaskDef): number {
		const period = this.periods[task.freq];
		const cells = this.#cells;
		let n = 0;
		for (const m of members) if (isDone(task, cells[valueKey(m.id, task.id, period)])) n += 1;
		return n;
	}

	/** Completion count of one section for one member. */
	done(member: MemberId, freq: Freq): SectionCount {
		// One period read for the whole walk: a roster redraw calls this for every member.
		const period = this.periods[freq];
		const cells = this.#cells;
		return sectionCount(freq, (t) => cells[valueKey(member, t.id, period)] ?? 0, this.tasks);
	}

	/** The same count as `done`, read from the kept tallies: one signal per member and section
	 * instead of one per task, and nothing to walk. */
	tally(member: MemberId, freq: Freq): SectionCount {
		return {
			done: this.#tallies[tallyKey(member, freq, this.periods[freq])] ?? 0,
			total: this.#sectionTotal[freq],
		};
	}

	// ---- Called by the views and the login flow ---------------------------------------------

	/** The user's edit of their own value: shown at once, sent at most FLUSH_DELAY later. */
	set(task: TaskDef, n: number): void {
		if (this.#me === null || this.#status === 'login' || this.#status === 'connecting') return;
		// NaN has no nearest integer; storing it would put `null` on the wire.
		if (Number.isNaN(n)) return;
		// Math.round takes halves towards +∞: 2.5 → 3, −2.5 → −2 (then 0).
		const v = Math.min(task.target, Math.max(0, Math.round(n)));
		const period = this.periods[task.freq];
		const key = valueKey(this.#me, task.id, period);
		const p = this.#pending.get(task.id);
		if (p === undefined && (this.#values.get(key) ?? 0) === v) return;
		this.#put(this.#me, task.id, period, v);
		if (p !== undefined) {
			p.value = v;
			p.dirty = true;
		} else {
			this.#pending.set(task.id, { value: v, dirty: true, inflight: 0 });
		}
		// Kept at once: the program may be closed before the link comes back.
		this.#pendingMade.set(task.id, { period, at: this.#clock() });
		this.#saveQueue();
		// Not restarted by later edits: a burst goes out FLUSH_DELAY after its first edit.
		this.#flushTimer ??= this.#timers.setTimeout(() => this.flush(), FLUSH_DELAY);
	}

	/** Turns the Discord reminders on or off for the user; shown at once, and every window of
	 * the user follows the server's answer. */
	setReminders(enabled: boolean): void {
		if (this.#status !== 'ready' || this.#reminders === null) return;
		this.#reminders = enabled;
		this.send({ type: 'reminders', enabled });
	}

	loginWithTicket(ticket: string): void {
		this.#pendingTicket = ticket;
		this.#clearPending();
		this.#status = 'connecting';
		this.#error = null;
		this.reconnectNow();
	}

	logout(): void {
		this.send({ type: 'logout' });
		this.reset('login');
	}

	/** Asks the server for a member's past periods; the answer lands in `histories`. Nothing is
	 * sent before "hello": the next one clears the answers, and the views ask again. */
	requestHistory(member: MemberId): void {
		if (this.#status === 'ready') this.send({ type: 'history', member });
	}

	/** An officer's changes to the legion's tasks; the server checks the rights and the limits,
	 * and every window follows its answer ("legion-tasks"). */
	addLegionTask(task: Omit<LegionTaskData, 'id'>): void {
		if (this.#status === 'ready') this.send({ type: 'legion-task-add', ...task });
	}
	editLegionTask(task: LegionTaskData): void {
		if (this.#status !== 'ready') return;
		const { id, label, detail, target } = task;
		this.send({ type: 'legion-task-edit', id, label, ...(detail ? { detail } : {}), target });
	}
	retireLegionTask(id: string): void {
		if (this.#status === 'ready') this.send({ type: 'legion-task-retire', id });
	}

	// ---- Internal operations ------------------------------------------------------------------

	tick(): void {
		this.#setNow(this.#clock() + this.#offset);
	}

	#setNow(at: number): void {
		this.#now = at;
		this.#followSchedule();
	}

	#followSchedule(): void {
		const at = this.#now;
		const resets = this.#resets;
		this.#dailyKey = periodKey('daily', at, resets);
		this.#weeklyKey = periodKey('weekly', at, resets);
		this.#nextDaily = nextDailyReset(at, resets);
		this.#nextWeekly = nextWeeklyReset(at, resets);
	}

	/** Brings `now` up to date for a reader outside the views (the tray's checks) while the
	 * window is hidden and its clock stopped; a running clock is left on its whole seconds. */
	catchUp(): void {
		if (this.#clockTimer === null) this.tick();
	}

	// Started on a whole second, so that the windows of the program, whose stores each have their
	// clock, tick together: their pages then draw their new countdowns in the same frames instead
	// of each in its own. A hidden window's clock stands still: nothing of it is drawn.
	#startClock(): void {
		if (this.#clockTimer !== null) return;
		const repeat = () => {
			this.#clockRepeats = true;
			this.#clockTimer = this.#timers.setInterval(() => this.tick(), TICK_MS);
		};
		const wait = (TICK_MS - (this.#clock() % TICK_MS)) % TICK_MS;
		if (wait === 0) return repeat();
		this.#clockRepeats = false;
		this.#clockTimer = this.#timers.setTimeout(() => (this.tick(), repeat()), wait);
	}

	#stopClock(): void {
		if (this.#clockTimer === null) return;
		if (this.#clockRepeats) this.#timers.clearInterval(this.#clockTimer);
		else this.#timers.clearTimeout(this.#clockTimer);
		this.#clockTimer = null;
	}

	flush(): void {
		if (this.#flushTimer !== null) {
			this.#timers.clearTimeout(this.#flushTimer);
			this.#flushTimer = null;
		}
		if (this.#status !== 'ready' || this.#ws?.readyState !== OPEN) return;
		for (const [task, p] of this.#pending) {
			if (!p.dirty) continue;
			p.dirty = false;
			p.inflight += 1;
			this.#seq += 1;
			this.send({ type: 'set', task, value: p.value, seq: this.#seq });
			this.#ackTimer ??= this.#timers.setTimeout(() => this.#ackOverdue(), ACK_TIMEOUT);
		}
	}

	/** Writes one message if the connection is open; otherwise drops it. */
	send(msg: ClientMessage): void {
		const ws = this.#ws;
		if (ws !== null && ws.readyState === OPEN) ws.send(encodeMessage(msg));
	}

	connect(): void {
		let ws: SocketLike;
		try {
			ws = new this.#Socket(this.#url);
		} catch {
			// An address the socket refuses outright fails like a connection that drops.
			this.#ws = null;
			this.#lost(1006, '');
			return;
		}
		this.#ws = ws;
		this.#cancelOpenTimer();
		this.#openTimer = this.#timers.setTimeout(() => {
			this.#openTimer = null;
			if (this.#ws !== ws || ws.readyState === OPEN) return;
			// Detached first: the engine may report this socket's end much later.
			this.#detach();
			this.#lost(1006, '');
		}, ACK_TIMEOUT);
		// A replaced connection must not touch the state: every event checks it is still current.
		ws.onopen = () => {
			if (this.#ws !== ws) return;
			this.#cancelOpenTimer();
			this.#opened(ws);
		};
		ws.onmessage = (ev) => {
			if (this.#ws !== ws) return;
			const msg = decodeServerMessage(ev.data);
			if (msg !== null) this.receive(msg);
		};
		ws.onclose = (ev) => {
			if (this.#ws === ws) this.#lost(ev.code, ev.reason);
		};
	}

	receive(msg: ServerMessage): void {
		if (KEPT_IN_SNAPSHOT.has(msg.type)) this.#snapshotSoon();
		switch (msg.type) {
			case 'session':
				if (msg.token) this.#writeToken(msg.token);
				else this.#removeToken();
				return;
			case 'hello':
				this.#hello(msg);
				return;
			case 'progress':
				this.#progress(msg);
				return;
			case 'member':
				this.#members.set(msg.member.id, msg.member);
				this.#noteSeen(msg.member.id, readSeen(msg.member));
				return;
			case 'member-removed':
				this.#members.delete(msg.id);
				this.#online.delete(msg.id);
				this.#seen.delete(msg.id);
				return;
			case 'seen':
				this.#noteSeen(msg.id, readSeen(msg));
				return;
			case 'reminders':
				this.#reminders = msg.enabled;
				return;
			case 'presence':
				if (msg.online) this.#online.add(msg.id);
				else this.#online.delete(msg.id);
				return;
			case 'history':
				this.#histories.set(msg.member, msg);
				return;
			case 'legion-tasks':
				this.#legionTasks = msg.tasks;
				// A new task, a changed target or a retired one moves the done counts.
				this.#tallies = talliesOf(this.tasks, this.#values);
				return;
			case 'error':
				this.#showFor(msg.message);
				return;
		}
	}

	/** Skips any waiting delay and starts the back-off again from the beginning. */
	reconnectNow(): void {
		this.#cancelRetry();
		this.#retry = 0;
		this.#detach();
		this.connect();
	}

	reset(status: Status): void {
		this.#removeToken();
		this.#dropSnapshot();
		this.#cancelRetry();
		if (this.#flushTimer !== null) {
			this.#timers.clearTimeout(this.#flushTimer);
			this.#flushTimer = null;
		}
		this.#detach();
		this.#clearPending();
		this.#status = status;
		this.#me = null;
		this.#members.clear();
		this.#clearValues();
		this.#online.clear();
		this.#seen.clear();
		this.#reminders = null;
		this.#histories.clear();
		this.#legionTasks = [];
	}

	/**
	 * Takes over the unsent edits that pages now gone kept for the signed-in member (an earlier
	 * run, a closed tab): those of the current periods join this window's pending edits and are
	 * sent like them; those whose period has ended are dropped, and said so once. Records of
	 * other members wait for them. Run after every "hello"; resolves when done.
	 */
	async adoptEdits(): Promise<void> {
		let expired = 0;
		let taken = false;
		await this.#queue.adopt((record) => {
			const me = this.#me;
			if (me === null || this.#status !== 'ready' || record.member !== me) return record;
			for (const e of record.edits) {
				const task = this.taskById(e.task);
				if (task === undefined) continue;
				const period = this.periods[task.freq];
				if (e.period !== period) {
					expired += 1;
					continue;
				}
				const made = this.#pendingMade.get(e.task);
				const p = this.#pending.get(e.task);
				// A newer edit of the same task, here or in another gone page, stands.
				if (p !== undefined && made !== undefined && made.at >= e.at) continue;
				const v = Math.min(task.target, e.value);
				if (p !== undefined) {
					p.value = v;
					p.dirty = true;
				} else {
					this.#pending.set(e.task, { value: v, dirty: true, inflight: 0 });
				}
				this.#pendingMade.set(e.task, { period, at: e.at });
				this.#put(me, e.task, period, v);
				taken = true;
			}
			// Kept under this page's key before the gone page's record is removed.
			this.#saveQueue();
			return null;
		});
		if (taken) this.flush();
		if (expired > 0) this.#showFor(expiredEditsText(expired));
	}

	// ---- Connection events ----------------------------------------------------------------------

	#opened(ws: SocketLike): void {
		markTime('tavrell:socket-open');
		const ticket = this.#pendingTicket;
		this.#pendingTicket = null;
		const token = this.#readToken();
		if (ticket !== null) {
			this.send({ type: 'auth', ticket });
		} else if (token !== null) {
			this.send({ type: 'auth', token });
		} else {
			// Nothing to present: retrying could never succeed, so this window goes back to
			// sign-in instead of waiting forever (a token stored later by another window
			// brings it back on its own).
			this.#ws = null;
			ws.close();
			this.reset('login');
		}
	}

	#lost(code: number, reason: string): void {
		this.#ws = null;
		this.#cancelAckTimer();
		this.#cancelOpenTimer();
		if (code === CLOSE_UNAUTHORIZED) {
			if (reason === 'departed') this.#error = DEPARTED_TEXT;
			else if (reason !== 'logout') this.#error = EXPIRED_TEXT;
			this.reset('login');
			return;
		}
		if (this.#status === 'login') return;
		// Whatever was in flight on the lost connection is sent again after the next "hello".
		for (const p of this.#pending.values()) {
			p.dirty = true;
			p.inflight = 0;
		}
		if (this.#status === 'ready') this.#status = 'reconnecting';
		const base = code === CLOSE_RETRY_LATER ? BACKOFF_BASE_RETRY_LATER : BACKOFF_BASE;
		// The exponent saturates: the cap is reached long before 2^20.
		const nominal = Math.min(BACKOFF_CAP, base * 2 ** Math.min(this.#retry, 20));
		const delay = nominal * (0.75 + this.#random() / 2);
		this.#retry += 1;
		this.#cancelRetry();
		this.#retryTimer = this.#timers.setTimeout(() => {
			this.#retryTimer = null;
			if (this.#ws === null && this.#status !== 'login') this.connect();
		}, delay);
	}

	#hello(msg: HelloMessage): void {
		markTime('tavrell:hello');
		this.#retry = 0;
		this.#offset = msg.serverTime - this.#clock();
		// The schedule follows in #applyRoster, under the legion's settings this "hello" brings.
		this.#now = msg.serverTime;
		// Edits made under another account must not be sent under this one (nor shown: a stored
		// snapshot's member may differ from the one the server now says).
		if (this.#me !== msg.me) this.#clearPending();
		const me = msg.me;
		this.#applyRoster(msg);

		// Unconfirmed edits override the snapshot, under the periods of the new clock.
		const periods = this.periods;
		for (const [id, p] of this.#pending) {
			const task = taskById(id, this.tasks);
			if (task === undefined) {
				this.#dropPending(id);
				continue;
			}
			p.dirty = true;
			p.inflight = 0;
			this.#put(me, id, periods[task.freq], p.value);
			const made = this.#pendingMade.get(id);
			if (made !== undefined) made.period = periods[task.freq];
		}
		this.#saveQueue();

		this.#online = new SvelteSet([...msg.online, me]);

		this.#stale = false;
		this.#status = 'ready';
		this.#error = null;
		this.flush();
		if (this.#adoptEdits) this.#adoption = this.adoptEdits();
		this.#saveSnapshot();
	}

	/** Everything of a "hello" but the clock, presence and the pending edits: the member, the
	 * roster, the values and the legion's settings, each replaced whole. */
	#applyRoster(msg: HelloMessage): void {
		this.#resets = msg.resets;
		this.#followSchedule();
		this.#me = msg.me;

		const seen: [MemberId, Seen][] = [];
		for (const m of msg.members) {
			const s = readSeen(m);
			if (seenKnown(s)) seen.push([m.id, s]);
		}
		this.#members = new SvelteMap(msg.members.map((m) => [m.id, m]));
		this.#seen = new SvelteMap(seen);
		this.#reminders = msg.reminders ?? null;
		this.#histories.clear();
		this.#legionTasks = msg.legionTasks ?? [];
		const tasks = this.tasks;

		// Built aside and swapped in whole: one change for the views instead of thousands.
		const cells: Record<string, number> = {};
		const values = new Map<string, number>();
		const tallies: Record<string, number> = {};
		for (const e of msg.progress) {
			const key = valueKey(e.member, e.task, e.period);
			const task = taskById(e.task, tasks);
			if (task !== undefined) {
				const delta = Number(isDone(task, e.value)) - Number(isDone(task, values.get(key)));
				if (delta !== 0) {
					const t = tallyKey(e.member, task.freq, e.period);
					tallies[t] = (tallies[t] ?? 0) + delta;
				}
			}
			values.set(key, e.value);
			cells[key] = e.value;
		}
		this.#values = values;
		this.#cells = cells;
		this.#tallies = tallies;
		this.#valuesVersion += 1;
	}

	// ---- The stored snapshot -----------------------------------------------------------------

	/** Shows the snapshot the last session kept, when it was taken with this server and this
	 * very session token: another account's (or another legion's) never shows. */
	#showSnapshot(token: string): void {
		let stored: StoredSnapshot;
		try {
			const text = this.#storage?.getItem(SNAPSHOT_KEY);
			if (!text) return;
			stored = JSON.parse(text) as StoredSnapshot;
		} catch {
			return;
		}
		if (
			stored === null ||
			typeof stored !== 'object' ||
			stored.server !== this.#url ||
			stored.session !== sessionFingerprint(token)
		)
			return;
		const msg = decodeServerMessage(JSON.stringify(stored.hello));
		if (msg?.type !== 'hello' || msg.me !== stored.member) return;
		this.#applyRoster(msg);
		// Presence is not kept: who was online then says nothing about now.
		this.#online = new SvelteSet([msg.me]);
		this.#stale = true;
	}

	/** Keeps the roster and values for the next start, now. */
	#saveSnapshot(): void {
		if (this.#snapshotTimer !== null) {
			this.#timers.clearTimeout(this.#snapshotTimer);
			this.#snapshotTimer = null;
		}
		const me = this.#me;
		const token = this.#readToken();
		if (!this.#keepSnapshot || this.#status !== 'ready' || me === null || token === null) return;
		// Value keys hold member ids as text: the roster gives them back their type (a number id
		// and a text id are different members).
		const ids = new Map<string, MemberId>([...this.#members.keys()].map((id) => [`${id}`, id]));
		const progress: { member: MemberId; task: string; period: string; value: number }[] = [];
		for (const [key, value] of this.#values) {
			// Task ids and period keys hold no "|"; a member id might.
			const last = key.lastIndexOf('|');
			const middle = key.lastIndexOf('|', last - 1);
			const member = ids.get(key.slice(0, middle));
			if (member === undefined) continue;
			progress.push({
				member,
				task: key.slice(middle + 1, last),
				period: key.slice(last + 1),
				value,
			});
		}
		const hello = {
			type: 'hello',
			serverTime: this.#now,
			...(this.#resets === undefined ? {} : { resets: this.#resets }),
			me,
			members: [...this.#members.values()].map((m) => ({ ...m, ...this.#seen.get(m.id) })),
			progress,
			online: [],
			...(this.#reminders === null ? {} : { reminders: this.#reminders }),
			legionTasks: this.#legionTasks,
		};
		const stored: StoredSnapshot = {
			server: this.#url,
			session: sessionFingerprint(token),
			member: me,
			hello,
		};
		try {
			this.#storage?.setItem(SNAPSHOT_KEY, JSON.stringify(stored));
		} catch {
			// Full or denied: the next start waits for the server, as without a snapshot.
		}
	}

	/** Keeps a change in the snapshot a while later, together with those that follow it. */
	#snapshotSoon(): void {
		if (!this.#keepSnapshot || this.#status !== 'ready') return;
		this.#snapshotTimer ??= this.#timers.setTimeout(() => {
			this.#snapshotTimer = null;
			this.#saveSnapshot();
		}, SNAPSHOT_DELAY);
	}

	#dropSnapshot(): void {
		if (this.#snapshotTimer !== null) {
			this.#timers.clearTimeout(this.#snapshotTimer);
			this.#snapshotTimer = null;
		}
		this.#stale = false;
		// Whichever window signs out, the roster it showed goes with the token.
		try {
			this.#storage?.removeItem(SNAPSHOT_KEY);
		} catch {
			// ignored
		}
	}

	#progress(msg: ProgressMessage): void {
		if (this.taskById(msg.task) === undefined) return;
		if (msg.member === this.#me) {
			const p = this.#pending.get(msg.task);
			if (p !== undefined) {
				if ('ack' in msg) {
					p.inflight = Math.max(0, p.inflight - 1);
					this.#ackArrived();
				}
				// The local value stands until every send is answered and nothing newer waits.
				if (p.dirty || p.inflight > 0) return;
				this.#dropPending(msg.task);
				this.#saveQueue();
			}
		}
		this.#put(msg.member, msg.task, msg.period, msg.value);
	}

	// ---- Other windows, visibility ------------------------------------------------------------

	#tokenChanged(token: string | null): void {
		if (token === null) {
			if (this.#status !== 'login') this.reset('login');
			return;
		}
		// A sign-in in another window: start over with its token. The old roster and values
		// stay on screen until the next "hello" replaces them.
		this.#clearPending();
		this.#me = null;
		this.#stale = false;
		this.#status = 'connecting';
		this.reconnectNow();
	}

	#becameVisible(): void {
		this.tick();
		this.#startClock();
		if (this.#ws === null && this.#status !== 'login') this.reconnectNow();
	}

	// ---- Helpers ----------------------------------------------------------------------------------

	/** Shows a text for ERROR_DISPLAY. Never cancelled: a newer text is simply not equal, so it
	 * stays its own time. */
	#showFor(text: string): void {
		this.#error = text;
		this.#timers.setTimeout(() => {
			if (this.#error === text) this.#error = null;
		}, ERROR_DISPLAY);
	}

	#dropPending(task: string): void {
		this.#pending.delete(task);
		this.#pendingMade.delete(task);
	}

	#clearPending(): void {
		this.#pending.clear();
		this.#pendingMade.clear();
		this.#saveQueue();
	}

	/** Writes this page's unsent edits to its record in local storage. */
	#saveQueue(): void {
		const me = this.#me;
		if (!this.#queue.enabled) return;
		const record: QueueRecord | null =
			me === null
				? null
				: {
						member: me,
						edits: [...this.#pending].map(([task, p]) => {
							const made = this.#pendingMade.get(task);
							return {
								task,
								value: p.value,
								period: made?.period ?? '',
								at: made?.at ?? 0,
							};
						}),
					};
		this.#queue.save(record);
	}

	#noteSeen(id: MemberId, seen: Seen): void {
		if (seenKnown(seen)) this.#seen.set(id, seen);
	}

	#put(member: MemberId, task: string, period: string, value: number): void {
		const key = valueKey(member, task, period);
		const delta = doneDelta(this.tasks, task, this.#values.get(key), value);
		if (delta !== 0) {
			const t = tallyKey(member, this.taskById(task)!.freq, period);
			this.#tallies[t] = (this.#tallies[t] ?? 0) + delta;
		}
		this.#values.set(key, value);
		this.#cells[key] = value;
		this.#valuesVersion += 1;
	}

	#clearValues(): void {
		this.#values.clear();
		this.#cells = {};
		this.#tallies = {};
		this.#valuesVersion += 1;
	}

	#detach(): void {
		const old = this.#ws;
		this.#ws = null; // detached first, so its close event is ignored
		this.#cancelAckTimer();
		this.#cancelOpenTimer();
		old?.close();
	}

	// The deadline runs from the oldest unanswered send; each answer shows the link alive and
	// starts it again for what is still in flight.
	#ackArrived(): void {
		this.#cancelAckTimer();
		for (const p of this.#pending.values()) {
			if (p.inflight > 0) {
				this.#ackTimer = this.#timers.setTimeout(() => this.#ackOverdue(), ACK_TIMEOUT);
				return;
			}
		}
	}

	#ackOverdue(): void {
		this.#ackTimer = null;
		if (this.#ws === null || ![...this.#pending.values()].some((p) => p.inflight > 0)) return;
		// Closing a silent link may take the browser minutes: detached first, it is lost now.
		this.#detach();
		this.#lost(1006, '');
	}

	#cancelAckTimer(): void {
		if (this.#ackTimer !== null) {
			this.#timers.clearTimeout(this.#ackTimer);
			this.#ackTimer = null;
		}
	}

	#cancelOpenTimer(): void {
		if (this.#openTimer !== null) {
			this.#timers.clearTimeout(this.#openTimer);
			this.#openTimer = null;
		}
	}

	#cancelRetry(): void {
		if (this.#retryTimer !== null) {
			this.#timers.clearTimeout(this.#retryTimer);
			this.#retryTimer = null;
		}
	}

	// Storage failures count as no token and are otherwise ignored.
	#readToken(): string | null {
		try {
			return this.#storage?.getItem(TOKEN_KEY) ?? null;
		} catch {
			return null;
		}
	}

	#writeToken(token: string): void {
		try {
			this.#storage?.setItem(TOKEN_KEY, token);
		} catch {
			// ignored
		}
	}

	#removeToken(): void {
		try {
			this.#storage?.removeItem(TOKEN_KEY);
		} catch {
			// ignored
		}
	}
}
