// Starts the real Legion server binary on a free port with a throwaway data folder, and
// speaks to it with an independent WebSocket client (the `ws` package).
import { existsSync, mkdtempSync, statSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after } from 'node:test';
import WebSocket from 'ws';
import { spawnListening } from './helpers.mjs';
import { framesThePagesRefuse } from './pages-decoder.mjs';

const root = resolve(import.meta.dirname, '..');

/** The newest built server: tools/test.sh builds build/native before the e2e suites. */
export function serverBinary() {
	if (process.env.TAVRELL_SERVER_BIN) return process.env.TAVRELL_SERVER_BIN;
	const candidates = ['build/native', 'build/server']
		.map((dir) => join(root, dir, 'server/tavrell-legion-server'))
		.filter((p) => existsSync(p));
	if (!candidates.length) throw new Error('tavrell-legion-server is not built');
	return candidates.sort((a, b) => statSync(b).mtimeMs - statSync(a).mtimeMs)[0];
}

/**
 * The server's command line. TAVRELL_SERVER_LAUNCH names a program the server is started
 * through (the packaging suite runs the installed server the way its service unit does).
 */
function launch(binary, args) {
	const wrapper = process.env.TAVRELL_SERVER_LAUNCH;
	return wrapper ? [wrapper, [binary, ...args]] : [binary, args];
}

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

export function tempDir(prefix = 'tavrell-server-') {
	return mkdtempSync(join(tmpdir(), prefix));
}

/**
 * Starts a server. Options: dataDir (reused across restarts), roster (written to a file),
 * args (extra flags), wrap (a command the server runs under, e.g. prlimit and its flags).
 * Resolves once it listens, with its base URL.
 */
export async function startServer({
	dataDir = tempDir(),
	roster = ROSTER,
	args = [],
	wrap = [],
} = {}) {
	const rosterFile = join(dataDir, 'roster-fixture.json');
	if (roster) writeFileSync(rosterFile, JSON.stringify({ members: roster }));
	const flags = ['--port', '0', '--data-dir', dataDir, ...(roster ? ['--roster', rosterFile] : [])];
	const [program, programArgs] = launch(serverBinary(), [
		...flags,
		'--pages',
		join(root, 'dist'),
		...args,
	]);
	const command = [...wrap, program, ...programArgs];
	const { proc, port, exited, output } = await spawnListening(command[0], command.slice(1));
	return {
		port,
		base: `http://127.0.0.1:${port}`,
		ws: `ws://127.0.0.1:${port}/ws`,
		dataDir,
		rosterFile,
		proc,
		output,
		writeRoster(members) {
			writeFileSync(rosterFile, JSON.stringify({ members }));
		},
		async stop(signal = 'SIGTERM') {
			if (proc.exitCode === null && proc.signalCode === null) proc.kill(signal);
			return exited;
		},
		cleanup() {
			rmSync(dataDir, { recursive: true, force: true });
		},
	};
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
