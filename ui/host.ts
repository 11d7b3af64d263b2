/*
 * The host bridge — the one way the pages reach the desktop host (agreed with the C++ host;
 * both sides build to it).
 *
 * Global object, placed by the host into every page before the page's own scripts:
 *
 *     window.__TAVRELL__ = {
 *       label: string,                                   // the window's label ("main", "overlay-daily", …)
 *       invoke(cmd: string, args?: object): Promise<unknown>,
 *             // resolves with the JSON result; rejects with an Error whose message is the host's
 *             // error text (e.g. "liste inconnue")
 *       listen(event: string, handler: (payload: unknown) => void): () => void,   // returns unlisten
 *       emit(event: string, payload?: unknown): void,    // to every window's page (the sender's too)
 *     }
 *
 * Its presence is the desktop-mode test (`isDesktop`). Operation names (`cmd`) and arguments:
 *
 * | cmd | args | result |
 * |---|---|---|
 * | `pin_section` | `{freq}` | null, or rejects "liste inconnue" |
 * | `unpin_section` | `{freq}` | null |
 * | `show_main_window` | `{}` | null |
 * | `set_tray_tooltip` | `{text}` | null |
 * | `window_inner_size` | `{}` | `{width, height}` physical pixels of the calling window |
 * | `window_scale_factor` | `{}` | number |
 * | `window_set_size` | `{width, height}` logical pixels | null |
 * | `window_set_always_on_top` | `{value: boolean}` | null |
 * | `window_start_dragging` | `{}` | null |
 * | `deep_link_get_current` | `{}` | `string[]` or null |
 * | `notification_is_permission_granted` | `{}` | boolean |
 * | `notification_request_permission` | `{}` | `"granted"` (or another text) |
 * | `notification_notify` | `{title, body}` | null |
 * | `opener_open_url` | `{url}` | null, or rejects for a URL outside http://, https://, mailto:, tel: |
 * | `overlay_look` | `{}` | `{label, clickThrough, opacity}` of the calling overlay (overlays only) |
 * | `overlay_set_click_through` | `{value: boolean}` | null (overlays only) |
 * | `overlay_set_opacity` | `{value}` 0 < value ≤ 1, kept to the nearest step | null (overlays only) |
 * | `hotkeys_get` | `{}` | `{available, keys: {id: {key, error}}}` (main window only) |
 * | `hotkeys_set` | `{id, key}` e.g. "Ctrl+Shift+F9" | null, or rejects with the reason in French (main window only) |
 *
 * Events the host emits: "deep-link://new-url" (payload: array of URL strings), "overlay-closed"
 * (payload: the section key, e.g. "daily"), "overlay-look" (payload: `{label, clickThrough, opacity}`
 * of the overlay whose look changed). Events pages emit go to all windows.
 *
 * Transport (private to the host; the placed script wraps it, pages never see it):
 * - page → host: JSON text `{"id":N,"cmd":"name","args":{...}}` for a call,
 *   `{"emit":"event","payload":...}` for an emit;
 * - host → page reply to a call: `{"id":N,"ok":<result>}` or `{"id":N,"err":"text"}`;
 * - host → page event: the host runs `window.__TAVRELL__.__dispatch("event", <payload JSON>)`.
 * The host checks every call: origin must be the embedded page set, label "main" or "overlay-*",
 * cmd in the permission set above; otherwise the call is refused with an error text.
 *
 * In an ordinary browser the object is absent: every function below is then a no-op with a
 * neutral result. Callers check `isDesktop` first and never rely on those results.
 */

import type { Freq } from './model';

export type Unlisten = () => void;

/** The global the host places into the page. `listen` may also hand back a promise of the
 * unlisten function; `listen` below accepts both. */
export interface TavrellBridge {
	readonly label: string;
	invoke(cmd: string, args?: object): Promise<unknown>;
	listen(event: string, handler: (payload: unknown) => void): Unlisten | Promise<Unlisten>;
	emit(event: string, payload?: unknown): void;
}

declare global {
	// eslint-disable-next-line no-var
	var __TAVRELL__: TavrellBridge | undefined;
}

/** Read on every call, so a page (or a test) sees the bridge that is there now. */
function bridge(): TavrellBridge | undefined {
	const b = globalThis.__TAVRELL__;
	return typeof b === 'object' && b !== null ? b : undefined;
}

/** True inside the desktop host, false in an ordinary browser. Fixed when the page starts. */
export const isDesktop: boolean = bridge() !== undefined;

/** This window's label ("main", "overlay-daily", …); null in an ordinary browser. */
export const label: string | null = bridge()?.label ?? null;

/** The events the host itself emits. */
export const DEEP_LINK_EVENT = 'deep-link://new-url';
export const OVERLAY_CLOSED_EVENT = 'overlay-closed';
export const OVERLAY_LOOK_EVENT = 'overlay-look';
/** The event the main page emits once its own first screen is drawn: the host then drops the
 * loading screen it drew itself from the window's first frame. */
export const MAIN_SCREEN_SHOWN_EVENT = 'main-screen-shown';

// ---- The three primitives -----------------------------------------------------------------

/** Calls a host operation; rejects with an Error whose message is the host's error text. */
export async function invoke<T = unknown>(cmd: string, args: object = {}): Promise<T> {
	const b = bridge();
	if (!b) return null as T;
	try {
		return (await b.invoke(cmd, args)) as T;
	} catch (e) {
		throw e instanceof Error ? e : new Error(String(e));
	}
}

/** Listens to a host event (or one emitted by any page); returns the unlisten function at once
 * even when the bridge hands it back later. */
export function listen(event: string, handler: (payload: unknown) => void): Unlisten {
	const b = bridge();
	if (!b) return () => {};
	const r = b.listen(event, handler);
	if (typeof r === 'function') return r;
	let stopped = false;
	let stop: Unlisten | undefined;
	Promise.resolve(r).then(
		(u) => {
			stop = u;
			if (stopped) u();
		},
		() => {},
	);
	return () => {
		stopped = true;
		stop?.();
	};
}

/** Emits an event to every window's page, this one included. */
export function emit(event: string, payload?: unknown): void {
	const b = bridge();
	if (!b) return;
	try {
		b.emit(event, payload);
	} catch {
		// Fire-and-forget: an emit that fails is ignored like any other window operation.
	}
}

// ---- Host commands ------------------------------------------------------------------------

export async function pinSection(freq: Freq): Promise<void> {
	await invoke('pin_section', { freq });
}

export async function unpinSection(freq: Freq): Promise<void> {
	await invoke('unpin_section', { freq });
}

export async function showMainWindow(): Promise<void> {
	await invoke('show_main_window');
}

export async function setTrayTooltip(text: string): Promise<void> {
	await invoke('set_tray_tooltip', { text });
}

// ---- Window operations (the calling window) ------------------------------------------------

export interface PhysicalSize {
	readonly width: number;
	readonly height: number;
}

/** Inner size in physical pixels. */
export async function windowInnerSize(): Promise<PhysicalSize> {
	return (await invoke<PhysicalSize | null>('window_inner_size')) ?? { width: 0, height: 0 };
}

export async function windowScaleFactor(): Promise<number> {
	return (await invoke<number | null>('window_scale_factor')) ?? 1;
}

/** Sets the inner size in logical pixels. */
export async function windowSetSize(width: number, height: number): Promise<void> {
	await invoke('window_set_size', { width, height });
}

export async function windowSetAlwaysOnTop(value: boolean): Promise<void> {
	await invoke('window_set_always_on_top', { value });
}

export async function windowStartDragging(): Promise<void> {
	await invoke('window_start_dragging');
}

// ---- Opened URLs, notifications, opener -----------------------------------------------------

/** The custom-scheme URLs the program was most recently handed, or null. */
export async function deepLinkGetCurrent(): Promise<string[] | null> {
	const r = await invoke<unknown>('deep_link_get_current');
	return Array.isArray(r) ? r.filter((u): u is string => typeof u === 'string') : null;
}

export async function notificationIsPermissionGranted(): Promise<boolean> {
	return (await invoke<unknown>('notification_is_permission_granted')) === true;
}

export async function notificationRequestPermission(): Promise<string> {
	const r = await invoke<unknown>('notification_request_permission');
	return typeof r === 'string' ? r : 'denied';
}

export async function notificationNotify(title: string, body: string): Promise<void> {
	await invoke('notification_notify', { title, body });
}

/** Opens a URL in the system's default handler (http, https, mailto and tel only). */
export async function openUrl(url: string): Promise<void> {
	await invoke('opener_open_url', { url });
}

// ---- The calling overlay's look -------------------------------------------------------------

export interface OverlayLook {
	readonly label: string;
	readonly clickThrough: boolean;
	readonly opacity: number;
}

/** A look as the host sends it, or null for anything else. */
export function readOverlayLook(v: unknown): OverlayLook | null {
	if (typeof v !== 'object' || v === null) return null;
	const { label, clickThrough, opacity } = v as Record<string, unknown>;
	if (typeof label !== 'string' || typeof clickThrough !== 'boolean') return null;
	if (typeof opacity !== 'number' || !(opacity > 0 && opacity <= 1)) return null;
	return { label, clickThrough, opacity };
}

export async function overlayLook(): Promise<OverlayLook | null> {
	return readOverlayLook(await invoke<unknown>('overlay_look'));
}

export async function overlaySetClickThrough(value: boolean): Promise<void> {
	await invoke('overlay_set_click_through', { value });
}

/** 0 < value ≤ 1; the host keeps the nearest of its steps. */
export async function overlaySetOpacity(value: number): Promise<void> {
	await invoke('overlay_set_opacity', { value });
}

// ---- Global keys (the main window) ----------------------------------------------------------

export interface HotkeyState {
	readonly key: string;
	/** Why the key does nothing now (another program holds it), or null. */
	readonly error: string | null;
}

export interface Hotkeys {
	/** False where the system lets no program listen to keys outside its windows (Wayland). */
	readonly available: boolean;
	readonly keys: Readonly<Record<string, HotkeyState>>;
}

export async function hotkeysGet(): Promise<Hotkeys | null> {
	const r = await invoke<unknown>('hotkeys_get');
	if (typeof r !== 'object' || r === null) return null;
	const { available, keys } = r as Record<string, unknown>;
	if (typeof available !== 'boolean' || typeof keys !== 'object' || keys === null) return null;
	const out: Record<string, HotkeyState> = {};
	for (const [id, v] of Object.entries(keys)) {
		const { key, error } = (v ?? {}) as Record<string, unknown>;
		if (typeof key === 'string') out[id] = { key, error: typeof error === 'string' ? error : null };
	}
	return { available, keys: out };
}

/** Rejects with the host's reason, in French, when the key is refused. */
export async function hotkeysSet(id: string, key: string): Promise<void> {
	await invoke('hotkeys_set', { id, key });
}
