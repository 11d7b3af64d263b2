// What desktop-bench.mjs and desktop-probe.mjs share: the build desktop.sh made and its legion
// server, the desktop program started in a fresh home and signed in, and the process tree it
// grows (for /proc figures).
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createServer } from 'node:net';
import { Inspector } from '../../tests/gtk/inspector.mjs';

const root = resolve(import.meta.dirname, '../..');
// The build desktop.sh made: its page set talks to the server on TAVRELL_GTK_PORT.
export const build = resolve(process.env.TAVRELL_BENCH_BUILD ?? join(root, 'build/bench-desktop'));
export const port = Number(process.env.TAVRELL_GTK_PORT);
if (!port)
	throw new Error('TAVRELL_GTK_PORT: the port compiled into the page set (see desktop.sh)');
export const base = `http://127.0.0.1:${port}`;
/** The desktop program of that build. */
export const program = join(build, 'src/tavrell-checklist');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, fn, timeout = 30000) {
	const end = Date.now() + timeout;
	while (Date.now() < end) {
		try {
			const v = await fn();
			if (v) return v;
		} catch {}
		await sleep(50);
	}
	throw new Error(`timed out: ${what}`);
}

/** The process and all its descendants, by pid. */
export function tree(pid) {
	const children = new Map();
	for (const d of readdirSync('/proc')) {
		if (!/^\d+$/.test(d)) continue;
		try {
			const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
			const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
			if (!children.has(ppid)) children.set(ppid, []);
			children.get(ppid).push(Number(d));
		} catch {}
	}
	const out = [];
	const walk = (p) => {
		out.push(p);
		for (const c of children.get(p) ?? []) walk(c);
	};
	walk(pid);
	return out;
}

/** A fresh home (and XDG folders) for one run of the program: the environment to add. */
export function home(prefix) {
	const h = mkdtempSync(join(tmpdir(), prefix));
	mkdirSync(join(h, 'run'));
	chmodSync(join(h, 'run'), 0o700);
	return {
		HOME: h,
		XDG_CONFIG_HOME: join(h, '.config'),
		XDG_DATA_HOME: join(h, '.local/share'),
		XDG_CACHE_HOME: join(h, '.cache'),
		XDG_RUNTIME_DIR: join(h, 'run'),
	};
}

/** A loopback port nobody listens on right now. */
export function freePort() {
	return new Promise((r) => {
		const s = createServer().listen(0, '127.0.0.1', () => {
			const { port: p } = s.address();
			s.close(() => r(p));
		});
	});
}

export const stop = (p) =>
	new Promise((r) => (p.exitCode !== null ? r() : (p.once('exit', r), p.kill('SIGTERM'))));

/** The build's server on `port`, once it answers. With `demo` it makes the roster (in
 * `dataDir`) and simulates members; without, the legion is quiet and the roster the demo's own. */
export function startServer(dataDir, demo) {
	const args = [
		'--data-dir',
		dataDir,
		'--pages',
		join(build, 'dist'),
		'--port',
		String(port),
		'--address',
		'127.0.0.1',
	];
	const server = spawn(
		join(build, 'server/tavrell-legion-server'),
		demo ? ['--demo', ...args] : [...args, '--roster', join(dataDir, 'roster.json')],
		{ stdio: 'ignore' },
	);
	return waitFor('the server', async () => (await fetch(`${base}/healthz`)).ok).then(
		() => server,
		(e) => {
			server.kill('SIGTERM');
			throw e;
		},
	);
}

/** The member the demo's sign-in page offers first. */
export async function demoMember() {
	return (await (await fetch(`${base}/auth/discord?client=desktop`)).text()).match(
		/name="member" value="([^"]+)"><button type="submit">/,
	)[1];
}

/** A signed-in link for the member: the program's own for `desktop`, the page's for `browser`. */
export async function ticket(member, client) {
	const res = await fetch(`${base}/auth/discord/callback`, {
		method: 'POST',
		headers: { 'content-type': 'application/x-www-form-urlencoded' },
		body: `client=${client}&member=${member}`,
		redirect: 'manual',
	});
	const text = res.headers.get('location') ?? (await res.text());
	return client === 'desktop'
		? text.match(/tavrell-checklist:\/\/login\?ticket=[^"'&\s]+/)[0]
		: new URL(text, base).href;
}

/**
 * Starts the program with `env` (a `home`) and its pages open to WebKit's inspector, and signs
 * the member in the way a browser would, with a second launch carrying the ticket. Resolves
 * with the running program, the inspector session of its main page and the inspector.
 */
export async function launchSignedIn(exe, env, member) {
	const address = `127.0.0.1:${await freePort()}`;
	const app = spawn(exe, [], {
		env: { ...env, WEBKIT_INSPECTOR_HTTP_SERVER: address },
		stdio: process.env.BENCH_DEBUG ? 'inherit' : 'ignore',
	});
	// Not left running when it does not get that far.
	try {
		const inspector = new Inspector(address);
		const main = await waitFor(
			'main page',
			async () => (await inspector.pages()).find((p) => p.label === 'main')?.session,
			120000,
		);
		await waitFor('sign-in screen', () =>
			main.evaluate(`document.body.textContent.includes('Se connecter avec Discord')`),
		);
		const second = spawnSync(exe, [await ticket(member, 'desktop')], { env, encoding: 'utf8' });
		if (second.status !== 0) console.error('second launch:', second.status, second.stderr);
		await waitFor('signed in', () => main.evaluate(`!!document.querySelector('button.pin')`));
		return { app, main, inspector };
	} catch (e) {
		app.kill('SIGTERM');
		throw e;
	}
}

/** Clicks the main page's pin of each section: the three overlays open. */
export async function pinSections(main) {
	for (const t of ['Quotidien', 'Hebdomadaire', 'Une seule fois'])
		await main.evaluate(
			`(document.querySelector('button.pin[aria-label="Épingler ${t}"]').click(), true)`,
		);
}

/** Signs a fresh home in with the three sections pinned (the program quits afterwards). */
export async function prepare(exe, env, member) {
	const { app, main } = await launchSignedIn(exe, env, member);
	await pinSections(main);
	await waitFor(
		'pinned',
		async () =>
			JSON.parse((await main.evaluate(`localStorage.getItem('tavrell.overlays')`)) ?? '[]')
				.length === 3,
	);
	await stop(app);
}

/** CPU ticks per thread (process name/thread name) of a tree: tells WebKit's threads apart. */
export function ticksByThread(pids) {
	const out = new Map();
	for (const p of pids) {
		let tasks = [];
		try {
			tasks = readdirSync(`/proc/${p}/task`);
		} catch {}
		let process = '';
		try {
			const ps = readFileSync(`/proc/${p}/stat`, 'utf8');
			process = ps.slice(ps.indexOf('(') + 1, ps.lastIndexOf(')'));
		} catch {}
		for (const t of tasks) {
			try {
				const s = readFileSync(`/proc/${p}/task/${t}/stat`, 'utf8');
				const name = `${process}/${s.slice(s.indexOf('(') + 1, s.lastIndexOf(')'))}`;
				const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
				out.set(name, (out.get(name) ?? 0) + Number(f[11]) + Number(f[12]));
			} catch {}
		}
	}
	return out;
}

/** The CPU seconds each name spent between two tick readings, busiest first, as one line;
 * `scale` turns them into another unit (60 / seconds: per minute), `most` keeps the first few. */
export const diff = (after, before, { scale = 1, most = Infinity } = {}) =>
	[...after]
		.map(([name, t]) => [name, ((t - (before.get(name) ?? 0)) / 100) * scale])
		.filter(([, t]) => t > 0)
		.sort((a, b) => b[1] - a[1])
		.slice(0, most)
		.map(([name, t]) => `${name} ${t.toFixed(2)}`)
		.join(', ');

/** The visible X windows titled exactly `title`. */
export function windowsTitled(title) {
	return spawnSync('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], {
		encoding: 'utf8',
	})
		.stdout.split('\n')
		.filter(Boolean);
}

/** Standard deviation of the grey level (0–1) of X windows' pixels, over the whole window and
 * over its left strip where the main page draws the roster (nothing there on the loading
 * screen), read by one long-lived helper (window-contrast.c, built by desktop.sh); the answer
 * is null when the window cannot be read. */
export function contrastReader() {
	const exe = join(build, 'window-contrast');
	const child = spawn(exe, [], { stdio: ['pipe', 'pipe', 'inherit'] });
	const waiting = [];
	let pending = '';
	child.stdout.on('data', (d) => {
		pending += d;
		let nl;
		while ((nl = pending.indexOf('\n')) >= 0) {
			const line = pending.slice(0, nl);
			pending = pending.slice(nl + 1);
			const [all, side] = line.split(' ').map(Number);
			waiting.shift()?.(line === '-' ? null : { all, side });
		}
	});
	return {
		read: (id) =>
			new Promise((ok) => {
				waiting.push(ok);
				child.stdin.write(`${id}\n`);
			}),
		close: () => child.kill(),
	};
}

/**
 * Watches the window titled `title` from `started` (Date.now() at launch): resolves with the
 * ms until its first content (not one flat colour: the loading screen or more) and until the
 * main page's roster strip is drawn (the legion's data).
 */
export async function paints(title, started, timeout = 60000) {
	const out = { first: null, data: null };
	const end = Date.now() + timeout;
	// Polled back to back: each look costs one window search (until the window is found) and one
	// capture, so the figures are as fine as a capture is short; the time is read before the
	// capture, so a paint is never dated later than the frame that showed it.
	const reader = contrastReader();
	let ids = [];
	try {
		while (Date.now() < end) {
			if (!ids.length) ids = windowsTitled(title);
			for (const id of ids) {
				const at = Date.now() - started;
				const c = await reader.read(id);
				if (!c) {
					ids = [];
					continue;
				}
				if (out.first === null && c.all > 0.02) out.first = at;
				if (c.side > 0.02) {
					out.first ??= at;
					out.data = at;
					return out;
				}
			}
			await sleep(ids.length ? 2 : 10);
		}
	} finally {
		reader.close();
	}
	throw new Error(`timed out waiting for paints of ${title}`);
}
