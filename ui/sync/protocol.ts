// The Legion server's interface as the client speaks it: where the server is, the messages in
// both directions, how they are written and the one place where incoming frames are checked.
// The store is the only speaker of the WebSocket protocol; the login flow only opens the sign-in
// pages.

import {
	isFreq,
	normalizeResets,
	type Freq,
	type LegionTaskData,
	type ResetConfig,
} from '../model';

// ---- Addresses ------------------------------------------------------------------------------

/** Removes one trailing "/" from the configured base; an empty setting means the page's own
 * origin (the server then serves the page set itself). */
export function resolveServerBase(setting: string | undefined, pageOrigin: string): string {
	const base = (setting ?? '').trim();
	if (base === '') return pageOrigin;
	return base.endsWith('/') ? base.slice(0, -1) : base;
}

function pageOrigin(): string {
	try {
		return globalThis.location?.origin ?? '';
	} catch {
		return '';
	}
}

/** The Legion server's base URL, fixed at build time (TAVRELL_SERVER_BASE). */
export const serverBase: string = resolveServerBase(
	import.meta.env.TAVRELL_SERVER_BASE as string | undefined,
	pageOrigin(),
);

/** "http…" becomes "ws…" (so https gives wss), then the WebSocket endpoint. */
export function wsUrlFor(base: string): string {
	return base.replace(/^http/, 'ws') + '/ws';
}

export const wsUrl: string = wsUrlFor(serverBase);

/** Sign-in through Discord for the page loaded in an ordinary browser. */
export const browserLoginUrl: string = serverBase + '/auth/discord';
/** The server's page offering the desktop program (browser mode links to it). */
export const downloadsUrl: string = serverBase + '/telecharger';

/** Sign-in for the desktop client: the ticket comes back through the custom URL scheme. */
export const desktopLoginUrl: string = serverBase + '/auth/discord?client=desktop';

// ---- Records --------------------------------------------------------------------------------

/** Opaque: compared only for equality, written into value keys as text. The server picks one
 * JSON type and keeps it in every message. */
export type MemberId = string | number;

export interface Member {
	readonly id: MemberId;
	readonly name: string;
	/** Class keys; the first one is the member's own class. */
	readonly classes: readonly string[];
	readonly registered: boolean;
	readonly officer: boolean;
	/** The server may send more; the record is kept whole. */
	readonly [extra: string]: unknown;
}

export interface ProgressEntry {
	readonly member: MemberId;
	readonly task: string;
	readonly period: string;
	readonly value: number;
}

// ---- Messages -------------------------------------------------------------------------------

export type AuthMessage =
	| { readonly type: 'auth'; readonly ticket: string }
	| { readonly type: 'auth'; readonly token: string };
export interface SetMessage {
	readonly type: 'set';
	readonly task: string;
	readonly value: number;
	readonly seq: number;
}
export interface LogoutMessage {
	readonly type: 'logout';
}
/** The member's choice about the Discord reminders before the resets; the server answers every
 * window of the member with the same message. */
export interface RemindersMessage {
	readonly type: 'reminders';
	readonly enabled: boolean;
}
/** Asks for a member's past periods and streaks; `days` and `weeks` default to the server's
 * 14 and 8 and are limited by it. */
export interface HistoryRequest {
	readonly type: 'history';
	readonly member: MemberId;
	readonly days?: number;
	readonly weeks?: number;
}
/** An officer adds a task of the legion; the server gives its id. */
export interface LegionTaskAddMessage {
	readonly type: 'legion-task-add';
	readonly freq: Freq;
	readonly label: string;
	readonly detail?: string;
	readonly target: number;
}

/** An officer renames a task of the legion or changes its detail or target (its section stays). */
export interface LegionTaskEditMessage {
	readonly type: 'legion-task-edit';
	readonly id: string;
	readonly label: string;
	readonly detail?: string;
	readonly target: number;
}

/** An officer retires a task of the legion: hidden from now on, its values kept. */
export interface LegionTaskRetireMessage {
	readonly type: 'legion-task-retire';
	readonly id: string;
}

export type ClientMessage =
	| AuthMessage
	| SetMessage
	| LogoutMessage
	| HistoryRequest
	| RemindersMessage
	| LegionTaskAddMessage
	| LegionTaskEditMessage
	| LegionTaskRetireMessage;

export interface SessionMessage {
	readonly type: 'session';
	/** Missing or empty: the stored token is to be deleted. */
	readonly token?: string;
}
export interface HelloMessage {
	readonly type: 'hello';
	readonly serverTime: number;
	/** Absent when the server sent none; an unusable one is already replaced by the default. */
	readonly resets?: ResetConfig;
	readonly me: MemberId;
	readonly members: readonly Member[];
	readonly progress: readonly ProgressEntry[];
	readonly online: readonly MemberId[];
	/** Added later: the session member's reminder choice; absent from older servers. */
	readonly reminders?: boolean;
	/** The legion's own tasks in use; absent from a server that has none to tell. */
	readonly legionTasks?: readonly LegionTaskData[];
}
export interface ProgressMessage extends ProgressEntry {
	readonly type: 'progress';
	/** Only its presence matters: the answer to this connection's own "set". */
	readonly ack?: unknown;
}
export interface MemberMessage {
	readonly type: 'member';
	readonly member: Member;
}
export interface MemberRemovedMessage {
	readonly type: 'member-removed';
	readonly id: MemberId;
}
export interface PresenceMessage {
	readonly type: 'presence';
	readonly id: MemberId;
	readonly online: boolean;
}
/** When a member was last seen: their last open connection and last edit, in milliseconds
 * since 1970 UTC, each absent for never. "hello" and "member" carry the same fields in the
 * member records. */
export interface SeenMessage {
	readonly type: 'seen';
	readonly id: MemberId;
	readonly lastOnline?: number;
	readonly lastEdit?: number;
}
export interface ErrorMessage {
	readonly type: 'error';
	readonly message: string;
}
/** One past or current period: how many of its section's tasks were done. */
export interface PeriodMark {
	readonly period: string;
	readonly done: number;
	readonly total: number;
}
/** The answer to a HistoryRequest: the marks oldest first (the last one is the current
 * period) and the streaks, or a refusal ("unknown-member", "rate-limited"). */
export interface HistoryMessage {
	readonly type: 'history';
	readonly member: MemberId;
	readonly days?: readonly PeriodMark[];
	readonly weeks?: readonly PeriodMark[];
	readonly streak?: { readonly days: number; readonly weeks: number };
	readonly refused?: string;
}
/** The legion's tasks in use after an officer changed them: the whole list, to every window. */
export interface LegionTasksMessage {
	readonly type: 'legion-tasks';
	readonly tasks: readonly LegionTaskData[];
}

export type ServerMessage =
	| LegionTasksMessage
	| HistoryMessage
	| SessionMessage
	| HelloMessage
	| ProgressMessage
	| MemberMessage
	| MemberRemovedMessage
	| PresenceMessage
	| SeenMessage
	| RemindersMessage
	| ErrorMessage;

/** Close codes the client tells apart. */
export const CLOSE_UNAUTHORIZED = 4001;
export const CLOSE_RETRY_LATER = 4008;

// ---- Writing --------------------------------------------------------------------------------

function member(m: Member): Member {
	// Named fields first in their table order, then whatever else the record carries.
	const { id, name, classes, registered, officer, ...rest } = m;
	return { id, name, classes, registered, officer, ...rest };
}

function entry(p: ProgressEntry): ProgressEntry {
	return { member: p.member, task: p.task, period: p.period, value: p.value };
}

// The request and its answer share their type; only the answer carries marks or a refusal.
function isHistoryReply(msg: HistoryRequest | HistoryMessage): msg is HistoryMessage {
	return 'streak' in msg || 'refused' in msg || Array.isArray(msg.days);
}

function historyRequest(msg: HistoryRequest): object {
	return {
		type: msg.type,
		member: msg.member,
		...(msg.days === undefined ? {} : { days: msg.days }),
		...(msg.weeks === undefined ? {} : { weeks: msg.weeks }),
	};
}

function historyReply(msg: HistoryMessage): object {
	const marks = (l: readonly PeriodMark[]) =>
		l.map((m) => ({ period: m.period, done: m.done, total: m.total }));
	if (msg.refused !== undefined)
		return { type: msg.type, member: msg.member, refused: msg.refused };
	return {
		type: msg.type,
		member: msg.member,
		days: marks(msg.days ?? []),
		weeks: marks(msg.weeks ?? []),
		streak: { days: msg.streak?.days ?? 0, weeks: msg.streak?.weeks ?? 0 },
	};
}

function detailOf(t: { readonly detail?: string }): object {
	return t.detail === undefined ? {} : { detail: t.detail };
}

function legionTask(t: LegionTaskData): object {
	return { id: t.id, freq: t.freq, label: t.label, ...detailOf(t), target: t.target };
}

/** One message as compact JSON: `type` first, then the fields in their table order. Objects are
 * rebuilt so that the order holds whatever order the caller built them in. */
export function encodeMessage(msg: ClientMessage | ServerMessage): string {
	let out: object;
	switch (msg.type) {
		case 'auth':
			out =
				'ticket' in msg
					? { type: msg.type, ticket: msg.ticket }
					: { type: msg.type, token: msg.token };
			break;
		case 'set':
			out = { type: msg.type, task: msg.task, value: msg.value, seq: msg.seq };
			break;
		case 'logout':
			out = { type: msg.type };
			break;
		case 'history':
			out = isHistoryReply(msg) ? historyReply(msg) : historyRequest(msg);
			break;
		case 'session':
			out = msg.token === undefined ? { type: msg.type } : { type: msg.type, token: msg.token };
			break;
		case 'hello':
			out = {
				type: msg.type,
				serverTime: msg.serverTime,
				...(msg.resets === undefined ? {} : { resets: msg.resets }),
				me: msg.me,
				members: msg.members.map(member),
				progress: msg.progress.map(entry),
				online: msg.online,
				...(msg.reminders === undefined ? {} : { reminders: msg.reminders }),
				...(msg.legionTasks === undefined ? {} : { legionTasks: msg.legionTasks.map(legionTask) }),
			};
			break;
		case 'legion-tasks':
			out = { type: msg.type, tasks: msg.tasks.map(legionTask) };
			break;
		case 'legion-task-add':
			out = {
				type: msg.type,
				freq: msg.freq,
				label: msg.label,
				...detailOf(msg),
				target: msg.target,
			};
			break;
		case 'legion-task-edit':
			out = { type: msg.type, id: msg.id, label: msg.label, ...detailOf(msg), target: msg.target };
			break;
		case 'legion-task-retire':
			out = { type: msg.type, id: msg.id };
			break;
		case 'progress':
			out = { type: msg.type, ...entry(msg), ...('ack' in msg ? { ack: msg.ack } : {}) };
			break;
		case 'member':
			out = { type: msg.type, member: member(msg.member) };
			break;
		case 'member-removed':
			out = { type: msg.type, id: msg.id };
			break;
		case 'presence':
			out = { type: msg.type, id: msg.id, online: msg.online };
			break;
		case 'seen':
			out = {
				type: msg.type,
				id: msg.id,
				...(msg.lastOnline === undefined ? {} : { lastOnline: msg.lastOnline }),
				...(msg.lastEdit === undefined ? {} : { lastEdit: msg.lastEdit }),
			};
			break;
		case 'reminders':
			out = { type: msg.type, enabled: msg.enabled };
			break;
		case 'error':
			out = { type: msg.type, message: msg.message };
			break;
	}
	return JSON.stringify(out);
}

// ---- Reading --------------------------------------------------------------------------------

type Obj = Record<string, unknown>;

// The server's clock is accepted from 1970 to 9999-12-31T23:59:59.999Z: outside, dates no
// longer have four-digit years and, near the engine's limit, the clock would stop being
// readable a few ticks later.
const MAX_SERVER_TIME = 253_402_300_799_999;

function isObj(v: unknown): v is Obj {
	return typeof v === 'object' && v !== null && !Array.isArray(v);
}

export function isMemberId(v: unknown): v is MemberId {
	return typeof v === 'string' || (typeof v === 'number' && Number.isFinite(v));
}

function isCount(v: unknown): v is number {
	return typeof v === 'number' && Number.isSafeInteger(v) && v >= 0;
}

function readMember(v: unknown): Member | null {
	if (!isObj(v)) return null;
	const { id, name, classes, registered, officer } = v;
	if (
		!isMemberId(id) ||
		typeof name !== 'string' ||
		!Array.isArray(classes) ||
		!classes.every((c) => typeof c === 'string') ||
		typeof registered !== 'boolean' ||
		typeof officer !== 'boolean'
	) {
		return null;
	}
	return v as Member;
}

function readEntry(v: unknown): ProgressEntry | null {
	if (!isObj(v)) return null;
	const { member, task, period, value } = v;
	if (!isMemberId(member) || typeof task !== 'string' || typeof period !== 'string') return null;
	if (!isCount(value)) return null;
	return { member, task, period, value };
}

function readList<T>(v: unknown, read: (x: unknown) => T | null): T[] | null {
	if (!Array.isArray(v)) return null;
	const out: T[] = [];
	for (const x of v) {
		const r = read(x);
		if (r === null) return null;
		out.push(r);
	}
	return out;
}

const asId = (x: unknown): MemberId | null => (isMemberId(x) ? x : null);

function isInstant(v: unknown): v is number {
	return isCount(v) && v <= MAX_SERVER_TIME;
}

/** When a member was last seen: their last open connection and their last edit, in
 * milliseconds since 1970 UTC; each absent for never. */
export interface Seen {
	readonly lastOnline?: number;
	readonly lastEdit?: number;
}

/** The last-seen fields of a "seen" message or a member record; wrong types count as absent. */
export function readSeen(o: object): Seen {
	const { lastOnline, lastEdit } = o as { lastOnline?: unknown; lastEdit?: unknown };
	return {
		...(isInstant(lastOnline) ? { lastOnline } : {}),
		...(isInstant(lastEdit) ? { lastEdit } : {}),
	};
}

function readMark(v: unknown): PeriodMark | null {
	if (!isObj(v)) return null;
	const { period, done, total } = v;
	if (typeof period !== 'string' || !isCount(done) || !isCount(total) || done > total) return null;
	return { period, done, total };
}

function readLegionTask(v: unknown): LegionTaskData | null {
	if (!isObj(v)) return null;
	const { id, freq, label, detail, target } = v;
	if (typeof id !== 'string' || id === '' || !isFreq(freq) || typeof label !== 'string')
		return null;
	if (!isCount(target) || target < 1) return null;
	if (detail !== undefined && typeof detail !== 'string') return null;
	return detail === undefined ? { id, freq, label, target } : { id, freq, label, detail, target };
}

function readHistory(o: Obj): HistoryMessage | null {
	if (!isMemberId(o.member)) return null;
	if (typeof o.refused === 'string')
		return { type: 'history', member: o.member, refused: o.refused };
	const days = readList(o.days, readMark);
	const weeks = readList(o.weeks, readMark);
	const streak = o.streak;
	if (days === null || weeks === null || !isObj(streak)) return null;
	if (!isCount(streak.days) || !isCount(streak.weeks)) return null;
	return {
		type: 'history',
		member: o.member,
		days,
		weeks,
		streak: { days: streak.days, weeks: streak.weeks },
	};
}

function readServer(o: Obj): ServerMessage | null {
	switch (o.type) {
		case 'session': {
			if (o.token === undefined) return { type: 'session' };
			return typeof o.token === 'string' ? { type: 'session', token: o.token } : null;
		}
		case 'hello': {
			const { serverTime, me } = o;
			if (typeof serverTime !== 'number' || !Number.isFinite(serverTime)) return null;
			if (serverTime < 0 || serverTime > MAX_SERVER_TIME || !isMemberId(me)) return null;
			const members = readList(o.members, readMember);
			const progress = readList(o.progress, readEntry);
			const online = readList(o.online, asId);
			if (members === null || progress === null || online === null) return null;
			// A configuration the schedule cannot use falls back to the default rather than
			// costing the whole snapshot; a missing one stays missing.
			const resets = o.resets === undefined ? undefined : normalizeResets(o.resets);
			const hello: HelloMessage =
				resets === undefined
					? { type: 'hello', serverTime, me, members, progress, online }
					: { type: 'hello', serverTime, resets, me, members, progress, online };
			// An optional field the page cannot read is left out rather than costing the snapshot.
			const legionTasks = readList(o.legionTasks, readLegionTask);
			return {
				...hello,
				...(typeof o.reminders === 'boolean' ? { reminders: o.reminders } : {}),
				...(legionTasks === null ? {} : { legionTasks }),
			};
		}
		case 'progress': {
			const e = readEntry(o);
			if (e === null) return null;
			return 'ack' in o ? { type: 'progress', ...e, ack: o.ack } : { type: 'progress', ...e };
		}
		case 'member': {
			const m = readMember(o.member);
			return m === null ? null : { type: 'member', member: m };
		}
		case 'member-removed':
			return isMemberId(o.id) ? { type: 'member-removed', id: o.id } : null;
		case 'presence':
			if (!isMemberId(o.id) || typeof o.online !== 'boolean') return null;
			return { type: 'presence', id: o.id, online: o.online };
		case 'seen':
			return isMemberId(o.id) ? { type: 'seen', id: o.id, ...readSeen(o) } : null;
		case 'reminders':
			return typeof o.enabled === 'boolean' ? { type: 'reminders', enabled: o.enabled } : null;
		case 'error':
			return typeof o.message === 'string' ? { type: 'error', message: o.message } : null;
		case 'history':
			return readHistory(o);
		case 'legion-tasks': {
			const tasks = readList(o.tasks, readLegionTask);
			return tasks === null ? null : { type: 'legion-tasks', tasks };
		}
		default:
			return null;
	}
}

function readClient(o: Obj): ClientMessage | null {
	switch (o.type) {
		case 'auth':
			if (typeof o.ticket === 'string') return { type: 'auth', ticket: o.ticket };
			if (typeof o.token === 'string') return { type: 'auth', token: o.token };
			return null;
		case 'set':
			if (typeof o.task !== 'string' || !isCount(o.value)) return null;
			if (typeof o.seq !== 'number' || !Number.isSafeInteger(o.seq)) return null;
			return { type: 'set', task: o.task, value: o.value, seq: o.seq };
		case 'logout':
			return { type: 'logout' };
		case 'reminders':
			return typeof o.enabled === 'boolean' ? { type: 'reminders', enabled: o.enabled } : null;
		case 'history': {
			if (!isMemberId(o.member)) return null;
			const days = isCount(o.days) ? { days: o.days } : {};
			const weeks = isCount(o.weeks) ? { weeks: o.weeks } : {};
			return { type: 'history', member: o.member, ...days, ...weeks };
		}
		case 'legion-task-add':
		case 'legion-task-edit': {
			const { label, detail, target } = o;
			if (typeof label !== 'string' || !isCount(target)) return null;
			if (detail !== undefined && typeof detail !== 'string') return null;
			const rest = { label, ...(detail === undefined ? {} : { detail }), target };
			if (o.type === 'legion-task-add')
				return isFreq(o.freq) ? { type: o.type, freq: o.freq, ...rest } : null;
			return typeof o.id === 'string' ? { type: o.type, id: o.id, ...rest } : null;
		}
		case 'legion-task-retire':
			return typeof o.id === 'string' ? { type: o.type, id: o.id } : null;
		default:
			return null;
	}
}

function parse(frame: unknown): Obj | null {
	if (typeof frame !== 'string') return null; // binary frames are not part of the protocol
	let v: unknown;
	try {
		v = JSON.parse(frame);
	} catch {
		return null;
	}
	return isObj(v) ? v : null;
}

/** The single gate for frames from the server: a typed message, or null for anything that is
 * not JSON, not an object, of an unknown `type` or with a field of the wrong type. */
export function decodeServerMessage(frame: unknown): ServerMessage | null {
	const o = parse(frame);
	return o === null ? null : readServer(o);
}

/** The same gate for frames the client writes (used by test servers and fakes). */
export function decodeClientMessage(frame: unknown): ClientMessage | null {
	const o = parse(frame);
	return o === null ? null : readClient(o);
}
