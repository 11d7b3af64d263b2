// Desktop mode in a plain browser: a stand-in for the host's bridge is placed into each page
// before its scripts run, with the window label the host would give it. All pages share one
// browser context, so they share local storage and its change events like the host's windows;
// the stand-in hosts of all pages talk over a BroadcastChannel, so an event the host emits
// ("overlay-closed") reaches every page, as it does in the host.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { startServer } from './server-harness.mjs';
import { CHROMIUM_ARGS } from './helpers.mjs';

const root = resolve(import.meta.dirname, '..');
export const ARTIFACTS = join(root, 'e2e/artifacts');

/** The overlay windows' sizes in the host, logical pixels. */
export const OVERLAY_SIZE = {
	daily: { width: 340, height: 210 },
	weekly: { width: 380, height: 400 },
	once: { width: 380, height: 240 },
};

/** The stand-in bridge, run in the page before its scripts; `config` is JSON data. */
function fakeBridge(config) {
	const FREQS = ['daily', 'weekly', 'once'];
	const handlers = new Map();
	const calls = [];
	const channel = new BroadcastChannel('tavrell-fake-host');
	const dispatch = (event, payload) => {
		for (const h of [...(handlers.get(event) ?? [])]) h(payload);
	};
	channel.onmessage = (e) => dispatch(e.data.event, e.data.payload);
	/** To every page, this one included. */
	const broadcast = (event, payload) => {
		channel.postMessage({ event, payload });
		dispatch(event, payload);
	};
	const answers = {
		pin_section: ({ freq }) => {
			if (!FREQS.includes(freq)) throw new Error('liste inconnue');
			return null;
		},
		// The host hides the overlay and tells every page.
		unpin_section: ({ freq }) => {
			if (FREQS.includes(freq)) broadcast('overlay-closed', freq);
			return null;
		},
		window_inner_size: () => ({
			width: Math.round(innerWidth * devicePixelRatio),
			height: Math.round(innerHeight * devicePixelRatio),
		}),
		window_scale_factor: () => devicePixelRatio,
		window_set_size: async ({ width, height }) => {
			await globalThis.__fakeHostResize?.(width, height);
			return null;
		},
		deep_link_get_current: () => config.openedUrls ?? null,
		notification_is_permission_granted: () => true,
		notification_request_permission: () => 'granted',
	};
	globalThis.__TAVRELL__ = {
		label: config.label,
		async invoke(cmd, args = {}) {
			calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
			const answer = answers[cmd];
			return answer ? await answer(args) : null;
		},
		listen(event, handler) {
			let set = handlers.get(event);
			if (!set) handlers.set(event, (set = new Set()));
			const h = (p) => handler(p);
			set.add(h);
			return () => set.delete(h);
		},
		emit: (event, payload) => broadcast(event, payload),
		__dispatch: dispatch,
		__calls: calls,
	};
}

/** One browser with one shared context, and the real Legion server in demo mode. */
export async function startDesktop() {
	const pages = process.env.TAVRELL_PAGES_DIR ?? join(root, 'dist');
	const server = await startServer({ roster: null, args: ['--demo', '--pages', pages] });
	const profile = mkdtempSync(join(tmpdir(), 'tavrell-chromium-'));
	const context = await chromium.launchPersistentContext(profile, {
		executablePath: '/usr/bin/chromium',
		headless: true,
		viewport: { width: 1280, height: 860 },
		args: [...CHROMIUM_ARGS],
	});
	// The host resizes the calling window; here the page's viewport stands for it.
	await context.exposeBinding('__fakeHostResize', ({ page }, width, height) =>
		page.setViewportSize({ width: Math.round(width), height: Math.round(height) }),
	);
	const errors = [];
	mkdirSync(ARTIFACTS, { recursive: true });

	return {
		server,
		context,
		/** Page errors seen so far, in every window. */
		errors,
		/** Opens a window with a host label; `openedUrls` is what the host says it was opened
		 * with; no label opens the page in browser mode. */
		async open({ label, openedUrls, size } = {}) {
			const page = await context.newPage();
			page.on('pageerror', (e) => errors.push(`${label}: ${e.message}`));
			if (label !== undefined) {
				await page.addInitScript(fakeBridge, { label, openedUrls });
			}
			if (size) await page.setViewportSize(size);
			await page.goto(server.base + '/');
			return page;
		},
		async stop() {
			await context.close().catch(() => {});
			await server.stop();
			server.cleanup();
			rmSync(profile, { recursive: true, force: true });
		},
	};
}

/** The calls a page made to its host, by command. */
export function hostCalls(page, cmd) {
	return page.evaluate(
		(c) => globalThis.__TAVRELL__.__calls.filter((x) => x.cmd === c).map((x) => x.args),
		cmd,
	);
}

/** A registered member of the demo legion, as the dev sign-in page lists them. */
export async function demoMember(server) {
	const html = await (await fetch(`${server.base}/auth/discord?client=desktop`)).text();
	const m = /name="member" value="([^"]+)"><button type="submit">([^<·]+)/.exec(html);
	if (!m) throw new Error('no registered member on the sign-in page');
	return { id: m[1], name: m[2].trim() };
}

/** The custom-scheme URL the server sends a desktop sign-in back to, ticket included. */
export async function desktopTicketUrl(server, member) {
	const res = await fetch(`${server.base}/auth/discord/callback`, {
		method: 'POST',
		headers: { 'content-type': 'application/x-www-form-urlencoded' },
		body: new URLSearchParams({ member, client: 'desktop' }),
		redirect: 'manual',
	});
	const location = res.headers.get('location');
	if (res.status !== 303 || !location) throw new Error(`no ticket: ${res.status}`);
	return location;
}
