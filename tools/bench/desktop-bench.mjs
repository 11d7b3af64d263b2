// See desktop.sh. Prints one line per figure: the program beside chromium (the baseline).
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import WebSocket from 'ws';
import {
	base,
	demoMember,
	diff,
	home,
	prepare,
	paints,
	program,
	sleep,
	startServer,
	stop,
	ticket,
	ticksByThread,
	tree,
	waitFor,
} from './desktop-launch.mjs';
import { CHROMIUM_ARGS } from '../../e2e/helpers.mjs';

const idleSeconds = Number(process.env.IDLE_SECONDS ?? 60);
// Another build of the program (e.g. a copy of an earlier one) measured in the same run.
const baselineProgram = process.env.BASELINE_PROGRAM || null;
// BENCH_THREADS=1 also prints CPU per thread; BENCH_CHROMIUM=0 leaves chromium out (a quick look,
// not a comparison); BENCH_MODES=quiet or =live measures one of the two.
const showThreads = process.env.BENCH_THREADS === '1';
const withChromium = process.env.BENCH_CHROMIUM !== '0';
const modes = (process.env.BENCH_MODES ?? 'quiet,live').split(',');
const TITLES = [
	'Tavrell · Carnet de légion',
	'Tavrell · Quotidien',
	'Tavrell · Hebdomadaire',
	'Tavrell · Une seule fois',
];
const LABELS = ['main', 'overlay-daily', 'overlay-weekly', 'overlay-once'];
const run = (cmd, args) => spawnSync(cmd, args, { encoding: 'utf8' });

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

/** Window geometry (width, height) of the visible window with this title. */
function geometry(title) {
	const id = run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`])
		.stdout.split('\n')
		.filter(Boolean)[0];
	const out = run('xdotool', ['getwindowgeometry', '--shell', id]).stdout;
	return {
		width: Number(out.match(/WIDTH=(\d+)/)[1]),
		height: Number(out.match(/HEIGHT=(\d+)/)[1]),
	};
}

/** CPU ticks per process name (comm) of a tree. */
function ticksByName(pids) {
	const out = new Map();
	for (const p of pids) {
		try {
			const s = readFileSync(`/proc/${p}/stat`, 'utf8');
			const name = s.slice(s.indexOf('(') + 1, s.lastIndexOf(')'));
			const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
			out.set(name, (out.get(name) ?? 0) + Number(f[11]) + Number(f[12]));
		} catch {}
	}
	return out;
}

/** Memory and idle CPU of a process tree once its four windows are shown and settled. */
async function measure(pid) {
	await sleep(8000);
	const pss = pssKiB(tree(pid));
	const procs = tree(pid).length;
	const before = ticksByName(tree(pid));
	const threadsBefore = ticksByThread(tree(pid));
	const t0 = cpuTicks(tree(pid));
	// The clock's reading (UTC) at both ends, to tell whether a reset fell inside (faketime).
	const clock = () => new Date().toISOString().slice(11, 19);
	const from = clock();
	await sleep(idleSeconds * 1000);
	const cpu = (cpuTicks(tree(pid)) - t0) / 100;
	const parts = diff(ticksByName(tree(pid)), before);
	const threads = diff(ticksByThread(tree(pid)), threadsBefore);
	return { pss, procs, cpu, parts, threads, idle: `${from}–${clock()} UTC` };
}

async function desktop(exe, env) {
	const started = Date.now();
	const app = spawn(exe, [], { env, stdio: 'ignore' });
	const paint = await paints(TITLES[0], started);
	await waitFor(
		'overlays',
		() => run('xdotool', ['search', '--onlyvisible', '--name', `^${TITLES[3]}$`]).status === 0,
	);
	const sizes = TITLES.map(geometry);
	const m = await measure(app.pid);
	await stop(app);
	return { ...m, paint, sizes };
}

/** A minimal CDP client over the browser's own socket. */
async function cdp(url) {
	const ws = new WebSocket(url, { perMessageDeflate: false });
	await new Promise((r, j) => (ws.once('open', r), ws.once('error', j)));
	let id = 0;
	const pending = new Map();
	ws.on('message', (d) => {
		const m = JSON.parse(d.toString());
		if (m.id && pending.has(m.id)) {
			const { resolve, reject } = pending.get(m.id);
			pending.delete(m.id);
			m.error ? reject(new Error(m.error.message)) : resolve(m.result);
		}
	});
	return {
		send: (method, params = {}, sessionId) =>
			new Promise((resolve, reject) => {
				pending.set(++id, { resolve, reject });
				ws.send(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }));
			}),
		close: () => ws.close(),
	};
}

// What the program places into its pages, reduced to what these four pages call while idle:
// chromium then shows the same main window (desktop mode) and the same three overlays.
const hostShim = (label) => `window.__TAVRELL__ = {
	label: ${JSON.stringify(label)},
	invoke: async (cmd) => cmd === 'window_inner_size' ? { width: innerWidth, height: innerHeight }
		: cmd === 'window_scale_factor' ? 1 : cmd === 'notification_is_permission_granted' ? false : null,
	listen: () => () => {},
	emit: () => {},
};`;

/** Chromium: the same four pages signed in as the same member, in app windows of the program's
 * sizes, one profile; set up over CDP, which is then left. */
async function browser(member, sizes) {
	const profile = mkdtempSync(join(tmpdir(), 'tavrell-bench-chromium-'));
	const flags = [`--user-data-dir=${profile}`, ...CHROMIUM_ARGS, '--remote-debugging-port=0'];
	const started = Date.now();
	const chromium = spawn(
		'/usr/bin/chromium',
		[
			...flags,
			`--window-size=${sizes[0].width},${sizes[0].height}`,
			`--app=${await ticket(member, 'browser')}`,
		],
		{ stdio: 'ignore' },
	);
	const paint = await paints(TITLES[0], started);
	const [devPort, path] = await waitFor('devtools', () =>
		readFileSync(join(profile, 'DevToolsActivePort'), 'utf8').split('\n'),
	);
	for (let i = 1; i < 4; i++)
		spawnSync('/usr/bin/chromium', [...flags, `--app=${base}/?window=${LABELS[i]}`], {
			stdio: 'ignore',
		});
	const c = await cdp(`ws://127.0.0.1:${devPort}${path}`);
	const pages = await waitFor('four pages', async () => {
		const { targetInfos } = await c.send('Target.getTargets');
		const p = targetInfos.filter((t) => t.type === 'page' || t.type === 'app');
		return p.length >= 4 ? p : null;
	});
	await waitFor('signed in', async () => {
		const main = pages.find((p) => !p.url.includes('window='));
		const { sessionId } = await c.send('Target.attachToTarget', {
			targetId: main.targetId,
			flatten: true,
		});
		const { result } = await c.send(
			'Runtime.evaluate',
			{ expression: `!!localStorage.getItem('tavrell.token')` },
			sessionId,
		);
		await c.send('Target.detachFromTarget', { sessionId });
		return result.value;
	});
	for (const p of pages) {
		const i = Math.max(
			0,
			LABELS.findIndex((l) => p.url.includes(`window=${l}`)),
		);
		const { sessionId } = await c.send('Target.attachToTarget', {
			targetId: p.targetId,
			flatten: true,
		});
		await c.send('Page.enable', {}, sessionId);
		await c.send(
			'Page.addScriptToEvaluateOnNewDocument',
			{ source: hostShim(LABELS[i]) },
			sessionId,
		);
		const { windowId } = await c.send('Browser.getWindowForTarget', { targetId: p.targetId });
		await c.send('Browser.setWindowBounds', {
			windowId,
			bounds: { width: sizes[i].width, height: sizes[i].height },
		});
		await c.send('Page.navigate', { url: `${base}/?window=${LABELS[i]}` }, sessionId);
		await sleep(1500);
		await c.send('Target.detachFromTarget', { sessionId });
	}
	c.close();
	const m = await measure(chromium.pid);
	await stop(chromium);
	return { ...m, paint };
}

const helpers = [spawn('status-notifier-watcher', [], { stdio: 'ignore' })];
const dataDir = mkdtempSync(join(tmpdir(), 'tavrell-bench-data-'));
let server = await startServer(dataDir, true);
try {
	const member = await demoMember();
	const programs = [['tavrell-checklist', program]];
	if (baselineProgram) programs.push(['baseline program', baselineProgram]);
	const homes = [];
	for (const [, exe] of programs) {
		const env = { ...process.env, ...home('tavrell-bench-app-') };
		await prepare(exe, env, member);
		homes.push(env);
	}
	const mb = (k) => `${(k / 1024).toFixed(0)} MB`;
	const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
	for (const demo of [false, true]) {
		if (!modes.includes(demo ? 'live' : 'quiet')) continue;
		if (server) await stop(server);
		server = await startServer(dataDir, demo);
		console.log(
			demo
				? `with the demo's live edits (load ${load()}):`
				: `legion quiet, no edits (load ${load()}):`,
		);
		const results = [];
		let sizes;
		for (const [i, [name, exe]] of programs.entries()) {
			const r = await desktop(exe, homes[i]);
			sizes ??= r.sizes;
			results.push([name, r]);
		}
		if (withChromium) results.push(['chromium', await browser(member, sizes)]);
		const cr = withChromium ? results.at(-1)[1] : { pss: NaN };
		if (!demo)
			console.log(`   window sizes: ${sizes.map((s) => `${s.width}×${s.height}`).join(', ')}`);
		for (const [name, r] of results)
			console.log(
				`   ${name.padEnd(17)}: CPU over ${idleSeconds} s ${r.cpu.toFixed(2)} s (${((r.cpu / idleSeconds) * 100).toFixed(1)} % of a core) · PSS ${mb(r.pss)} in ${r.procs} processes (${(r.pss / cr.pss).toFixed(2)}× chromium) · launch to first content ${r.paint.first} ms, to the roster drawn ${r.paint.data} ms\n      idle ${r.idle} · by process: ${r.parts}${showThreads ? `\n      by thread: ${r.threads}` : ''}`,
			);
	}
	console.log(`load at end: ${load()}`);
} finally {
	if (server) await stop(server);
	for (const h of helpers) h.kill();
}
process.exit(0);
