// Sign-in happens on the Legion server's pages, never inside the client: the client opens the
// sign-in page and waits for a one-time ticket to come back, either in its own page address
// (browser) or as a custom-scheme URL that the host hands over (desktop). The ticket then goes
// to the store, which trades it for a session token.

import * as host from '../host';
import { browserLoginUrl, desktopLoginUrl } from './protocol';

export { isDesktop } from '../host';

/** What the login flow touches outside itself; tests pass their own. */
export interface LoginEnv {
	readonly desktop: boolean;
	readonly location: Pick<Location, 'href' | 'pathname' | 'assign'>;
	readonly history: Pick<History, 'replaceState' | 'state'>;
	openUrl(url: string): Promise<void>;
	openedUrls(): Promise<string[] | null>;
	listen(event: string, handler: (payload: unknown) => void): host.Unlisten;
}

function defaultEnv(): LoginEnv {
	return {
		desktop: host.isDesktop,
		location: globalThis.location,
		history: globalThis.history,
		openUrl: host.openUrl,
		openedUrls: host.deepLinkGetCurrent,
		listen: host.listen,
	};
}

/** The `ticket` of an absolute URL, decoded as a form-encoded query; null for an empty ticket,
 * a URL without one, or a text that is not an absolute URL. */
export function ticketFrom(text: unknown): string | null {
	if (typeof text !== 'string') return null;
	let url: URL;
	try {
		url = new URL(text);
	} catch {
		return null;
	}
	const ticket = url.searchParams.get('ticket');
	return ticket ? ticket : null;
}

/** Opens the server's sign-in page: in the default browser (desktop), or in place of this page
 * (browser). A browser that fails to open is not reported; the sign-in screen keeps its hint. */
export async function startLogin(env: LoginEnv = defaultEnv()): Promise<void> {
	if (!env.desktop) {
		env.location.assign(browserLoginUrl);
		return;
	}
	try {
		await env.openUrl(desktopLoginUrl);
	} catch {
		// nothing to tell the user that the hint does not already say
	}
}

/** Calls `onTicket` once for every ticket found: in the page's address now, then (desktop) in
 * the URLs the program was opened with and in every URL handed over later. */
export async function watchTickets(
	onTicket: (ticket: string) => void,
	env: LoginEnv = defaultEnv(),
): Promise<void> {
	const own = ticketFrom(env.location.href);
	if (own !== null) {
		// Drop the ticket from the address first, so a reload never presents it a second time.
		env.history.replaceState(env.history.state, '', env.location.pathname);
		onTicket(own);
	}
	if (!env.desktop) return;

	let opened: string[] | null = null;
	try {
		opened = await env.openedUrls();
	} catch {
		opened = null;
	}
	for (const url of opened ?? []) {
		const t = ticketFrom(url);
		if (t !== null) onTicket(t);
	}

	env.listen(host.DEEP_LINK_EVENT, (payload) => {
		if (!Array.isArray(payload)) return;
		for (const url of payload) {
			const t = ticketFrom(url);
			if (t !== null) onTicket(t);
		}
	});
}
