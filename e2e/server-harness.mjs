// Starts the real Legion server binary on a free port with a throwaway data folder and a test
// roster, and speaks to it with an independent WebSocket client (the `ws` package).
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after } from 'node:test';
import WebSocket from 'ws';
import { startServer as startLegionServer } from './helpers.mjs';
import { framesThePagesRefuse } from './pages-decoder.mjs';

const root = resolve(import.meta.dirname, '..');

export const ROSTER = [
	{
		id: '118034250000000000',
		name: 'Aelis',
		classes: ['templar'],
		officer: true,
		registered: true,
	},
	{ id: '118034250000000001', name: 'Brennor', roles: ['Gladiator', 'Officier', 'Elementalist'] },
	{
		id: '118034250000000002',
		name: 'Caïra <b>',
		classes: ['Elementalist', 'bard'],
		registered: true,
	},
	{ id: 42, name: 'Dorvan', classes: [], registered: true },
];

export { serverBinary, tempDir } from './helpers.mjs';

/** The catalogue's counters (a target above 1) outside the daily section, as [id, target], in
 * catalogue order: suites that make many edits use them, and a daily reset during a run
 * moves none of them to a new period. */
export const COUNTERS = JSON.parse(readFileSync(join(root, 'ui/model/catalogue.json'), 'utf8'))
	.tasks.filter((t) => t.freq !== 'daily' && t.target > 1)
	.map((t) => [t.id, t.target]);

/** Starts a server (helpers.mjs's `startServer`) with the test roster unless told otherwise. */
export function startServer(options = {}) {
	return startLegionServer({ roster: ROSTER, ...options });
}

/** A ticket for a member through the dev provider, as the browser would get it. */
export async function ticketFor(server, member, client = 'browser') {
	const res = await fetch(`${server.base}/auth/discord/callback`, {
		method: 'POST',
		headers: { 'content-type': 'application/x-www-form-urlencoded' },
		body: new URLSearchParams({ member: String(member), client }),
		redirect: 'manual',
	});
	const location = res.headers.get('location');
	if (res.status !== 303 || !location) throw new Error(`no ticket: ${res.status}`);
	return new URL(location, server.base).searchParams.get('ticket');
}

// Every distinct text frame the server sent to a Client in this test file. Once the file's tests
// are done, each must pass the pages' own decoder: a frame the pages would silently drop is a
// broken contract even when the test that received it passed.
const serverFrames = new Set();
after(async () => {
	if (serverFrames.size === 0) return;
	const refused = await framesThePagesRefuse(serverFrames);
	if (refused.length > 0) {
		throw new Error(
			`the pages' decoder refuses ${refused.length} server frame(s):\n${refused.slice(0, 10).join('\n')}`,
		);
	}
});

/** A client connection that records every message and the close. */
export class Client {
	/** `options` go to the `ws` constructor (for example `ca` for a wss:// test certificate). */
	constructor(url, options) {
		this.messages = [];
		this.waiters = [];
		this.socket = new WebSocket(url, options);
		this.opened = new Promise((r, reject) => {
			this.socket.once('open', r);
			this.socket.once('error', reject);
		});
		this.socket.on('error', () => {});
		this.closed = new Promise((r) =>
			this.socket.on('close', (code, reason) => r({ code, reason: reason.toString() })),
		);
		this.socket.on('message', (data, isBinary) => {
			if (!isBinary) serverFrames.add(data.toString());
			let m;
			try {
				m = JSON.parse(data.toString());
			} catch {
				return;
			}
			this.messages.push(m);
			this.waiters = this.waiters.filter((w) => !w.check());
		});
	}

	static async open(url, auth, options) {
		const c = new Client(url, options);
		await c.opened;
		if (auth) c.send({ type: 'auth', ...auth });
		return c;
	}

	send(message) {
		this.socket.send(typeof message === 'string' ? message : JSON.stringify(message));
	}

	/** The next message matching `pick` not yet taken, waiting up to `ms`. */
	next(pick, ms = 4000) {
		const match = typeof pick === 'string' ? (m) => m.type === pick : pick;
		return new Promise((resolveMsg, reject) => {
			const check = () => {
				const i = this.messages.findIndex(match);
				if (i < 0) return false;
				clearTimeout(timer);
				resolveMsg(this.messages.splice(i, 1)[0]);
				return true;
			};
			const timer = setTimeout(() => {
				this.waiters = this.waiters.filter((w) => w.check !== check);
				reject(
					new Error(
						`no message matching ${pick} in ${ms} ms; have ${JSON.stringify(this.messages).slice(0, 400)}`,
					),
				);
			}, ms);
			if (!check()) this.waiters.push({ check });
		});
	}

	/** Resolves true if no message matching `pick` arrives within `ms`. */
	async none(pick, ms = 300) {
		try {
			await this.next(pick, ms);
			return false;
		} catch {
			return true;
		}
	}

	close() {
		this.socket.close();
		return this.closed;
	}
}

/** Signs a member in with a fresh ticket: resolves with the client, its token and hello. */
export async function signIn(server, member) {
	const ticket = await ticketFor(server, member);
	const c = await Client.open(server.ws, { ticket });
	const session = await c.next('session');
	const hello = await c.next('hello');
	return { client: c, token: session.token, hello };
}
