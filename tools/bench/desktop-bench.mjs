// See desktop.sh. Prints one line per figure: the program beside chromium (the baseline).
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { Inspector } from '../../tests/gtk/inspector.mjs';

const root = resolve(import.meta.dirname, '../..');
const build = join(root, 'build/gtk-e2e');
const port = 18787; // the server base compiled into build/gtk-e2e's page set
const base = `http://127.0.0.1:${port}`;
const idleSeconds = Number(process.env.IDLE_SECONDS ?? 60);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const run = (cmd, args) => spawnSync(cmd, args, { encoding: 'utf8' });

async function waitFor(what, fn, timeout = 30000) {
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

function tree(pid) {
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

function pssKiB(pids) {
	let total = 0;
	for (const p of pids) {
		try {
			total += Number(readFileSync(`/proc/${p}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)[1]);
		} catch {}
	}
	return total;
}

function cpuTicks(pids) {
	let total = 0;
	for (const p of pids) {
		try {
			const s = readFileSync(`/proc/${p}/stat`, 'utf8');
			const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
			total += Number(f[11]) + Number(f[12]);
		} catch {}
	}
	return total;
}

/** Until a window with this title is mapped and no longer one flat colour. */
async function firstPaint(title, started) {
	return waitFor(
		`first paint of ${title}`,
		() => {
			const ids = run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`])
				.stdout.split('\n')
				.filter(Boolean);
			for (const id of ids) {
				const sd = Number(
					run('import', [
						'-window',
						id,
						'-colorspace',
						'gray',
						'-format',
						'%[fx:standard_deviation]',
						'info:',
					]).stdout,
				);
				if (sd > 0.02) return Date.now() - started;
			}
			return null;
		},
		60000,
	);
}

function home(name) {
	const h = mkdtempSync(join(tmpdir(), `tavrell-bench-${name}-`));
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

async function ticket(member) {
	const res = await fetch(`${base}/auth/discord/callback`, {
		method: 'POST',
		headers: { 'content-type': 'application/x-www-form-urlencoded' },
		body: `client=desktop&member=${member}`,
		redirect: 'manual',
	});
	return (res.headers.get('location') ?? (await res.text())).match(
		/tavrell-checklist:\/\/login\?ticket=[^"'&\s]+/,
	)[0];
}

const server = spawn(
	join(build, 'server/tavrell-legion-server'),
	[
		'--demo',
		'--data-dir',
		mkdtempSync(join(tmpdir(), 'tavrell-bench-data-')),
		'--pages',
		join(build, 'dist'),
		'--port',
		String(port),
		'--address',
		'127.0.0.1',
	],
	{ stdio: 'ignore' },
);
const helpers = [spawn('status-notifier-watcher', [], { stdio: 'ignore' })];
try {
	await waitFor('the server', async () => (await fetch(`${base}/healthz`)).ok);
	const member = (await (await fetch(`${base}/auth/discord?client=desktop`)).text()).match(
		/name="member" value="([^"]+)"><button type="submit">/,
	)[1];

	// Prepare: signed in with the three sections pinned, then quit.
	const env = { ...process.env, ...home('app') };
	const program = join(build, 'src/tavrell-checklist');
	{
		const app = spawn(program, [], {
			env: { ...env, WEBKIT_INSPECTOR_HTTP_SERVER: '127.0.0.1:19390' },
			stdio: 'ignore',
		});
		const inspector = new Inspector('127.0.0.1:19390');
		const main = await waitFor(
			'main page',
			async () => (await inspector.pages()).find((p) => p.label === 'main')?.session,
		);
		await waitFor('sign-in screen', () =>
			main.evaluate(`document.body.textContent.includes('Se connecter avec Discord')`),
		);
		const url = await ticket(member);
		const second = spawnSync(program, [url], { env, encoding: 'utf8' });
		if (second.status !== 0) console.error('second launch:', second.status, second.stderr);
		await waitFor('signed in', () => main.evaluate(`!!document.querySelector('button.pin')`));
		for (const t of ['Quotidien', 'Hebdomadaire', 'Une seule fois'])
			await main.evaluate(
				`(document.querySelector('button.pin[aria-label="Épingler ${t}"]').click(), true)`,
			);
		await waitFor(
			'pinned',
			async () =>
				JSON.parse((await main.evaluate(`localStorage.getItem('tavrell.overlays')`)) ?? '[]')
					.length === 3,
		);
		app.kill('SIGTERM');
		await new Promise((r) => app.on('exit', r));
	}

	// The program: launch, first paint, settle, memory, idle CPU.
	let started = Date.now();
	const app = spawn(program, [], { env, stdio: 'ignore' });
	const appPaint = await firstPaint('Tavrell · Carnet de légion', started);
	await waitFor(
		'overlays',
		() =>
			run('xdotool', ['search', '--onlyvisible', '--name', '^Tavrell · Une seule fois$']).status ===
			0,
	);
	await sleep(8000);
	const appPss = pssKiB(tree(app.pid));
	const appProcs = tree(app.pid).length;
	let t0 = cpuTicks(tree(app.pid));
	await sleep(idleSeconds * 1000);
	const appCpu = (cpuTicks(tree(app.pid)) - t0) / 100;
	app.kill('SIGTERM');
	await new Promise((r) => app.on('exit', r));

	// Chromium: the same pages (browser mode, from the server) in four app windows, one profile.
	const profile = mkdtempSync(join(tmpdir(), 'tavrell-bench-chromium-'));
	const flags = [
		`--user-data-dir=${profile}`,
		'--no-sandbox',
		'--disable-gpu',
		'--disable-quic',
		'--no-first-run',
		'--disable-background-networking',
		'--disable-component-update',
		'--disable-sync',
		'--window-size=1360,860',
	];
	started = Date.now();
	const chromium = spawn('/usr/bin/chromium', [...flags, `--app=${base}/`], { stdio: 'ignore' });
	const chromiumPaint = await firstPaint('Tavrell · Carnet de légion', started);
	for (let i = 0; i < 3; i++)
		spawnSync('/usr/bin/chromium', [...flags, `--app=${base}/?overlay=${i}`], { stdio: 'ignore' });
	await sleep(8000);
	const crPss = pssKiB(tree(chromium.pid));
	const crProcs = tree(chromium.pid).length;
	t0 = cpuTicks(tree(chromium.pid));
	await sleep(idleSeconds * 1000);
	const crCpu = (cpuTicks(tree(chromium.pid)) - t0) / 100;
	chromium.kill('SIGTERM');

	const mb = (k) => `${(k / 1024).toFixed(0)} MB`;
	console.log(
		`memory, 4 windows (PSS of the process tree): tavrell-checklist ${mb(appPss)} in ${appProcs} processes · chromium ${mb(crPss)} in ${crProcs} processes`,
	);
	console.log(
		`launch to first paint of the main page:      tavrell-checklist ${appPaint} ms · chromium ${chromiumPaint} ms`,
	);
	console.log(
		`CPU while idle over ${idleSeconds} s:                  tavrell-checklist ${appCpu.toFixed(2)} s · chromium ${crCpu.toFixed(2)} s`,
	);
} finally {
	server.kill();
	for (const h of helpers) h.kill();
}
process.exit(0);
