// Where the desktop program's launch time goes: launches it RUNS times (5) in a signed-in home
// with three pinned overlays and prints, per milestone, the median ms since the launch — the
// host's own marks (TAVRELL_STARTUP_TRACE), the main page's timeline read through WebKit's
// inspector afterwards (navigation, each file of the page set, the page's marks) and the two
// paints seen from outside. Needs the build desktop.sh makes (TAVRELL_BENCH_BUILD,
// TAVRELL_GTK_PORT), under xvfb-run/dbus-run-session like desktop-bench.mjs; STARTUP_MODE=live
// keeps the demo's edits running, STARTUP_PROGRAM=<path> measures another build, STARTUP_SHOT
// keeps a screenshot of the first launch's first paint.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Inspector } from '../../tests/gtk/inspector.mjs';
import {
	demoMember,
	freePort,
	home,
	prepare,
	paints,
	program,
	sleep,
	startServer,
	stop,
	waitFor,
} from './desktop-launch.mjs';

const runs = Number(process.env.RUNS ?? 5);
const exe = process.env.STARTUP_PROGRAM || program;
const live = process.env.STARTUP_MODE === 'live';
const TITLE = 'Tavrell · Carnet de légion';

const dataDir = mkdtempSync(join(tmpdir(), 'tavrell-startup-data-'));
const helpers = [spawn('status-notifier-watcher', [], { stdio: 'ignore' })];
let server = await startServer(dataDir, true);
const rows = new Map(); // milestone → [ms per run]
const note = (what, ms) => {
	if (!Number.isFinite(ms)) return;
	if (!rows.has(what)) rows.set(what, []);
	rows.get(what).push(ms);
};
try {
	const member = await demoMember();
	if (!live) {
		await stop(server);
		server = await startServer(dataDir, false);
	}
	const env = { ...process.env, ...home('tavrell-startup-') };
	await prepare(exe, env, member);
	for (let run = 0; run < runs; run++) {
		const address = `127.0.0.1:${await freePort()}`;
		const started = Date.now();
		const app = spawn(exe, [], {
			env: { ...env, TAVRELL_STARTUP_TRACE: '1', WEBKIT_INSPECTOR_HTTP_SERVER: address },
			stdio: ['ignore', 'ignore', 'pipe'],
		});
		let errText = '';
		app.stderr.on('data', (d) => (errText += d));
		const p = await paints(TITLE, started);
		// STARTUP_SHOT=<file.png>: the screen at the first paint of the first launch.
		if (run === 0 && process.env.STARTUP_SHOT)
			spawnSync('import', ['-window', 'root', process.env.STARTUP_SHOT]);
		note('paint: first content (outside)', p.first);
		note('paint: roster drawn (outside)', p.data);
		const inspector = new Inspector(address);
		const main = await waitFor(
			'main page',
			async () => (await inspector.pages()).find((x) => x.label === 'main')?.session,
			60000,
		).catch((e) => {
			console.error(errText);
			throw e;
		});
		await waitFor('hello', () =>
			main.evaluate(`performance.getEntriesByName('tavrell:hello').length > 0`),
		);
		const t = await main.evaluate(`JSON.stringify({
			origin: performance.timeOrigin,
			nav: performance.getEntriesByType('navigation')[0]?.toJSON(),
			res: performance.getEntriesByType('resource').map((r) => [r.name, r.startTime, r.responseEnd]),
			marks: performance.getEntriesByType('mark').map((m) => [m.name, m.startTime]),
			paint: performance.getEntriesByType('paint').map((m) => [m.name, m.startTime]),
		})`);
		const page = JSON.parse(t);
		const at = (ms) => page.origin + ms - started;
		note('page: time origin', at(0));
		if (page.nav) {
			note('page: html received', at(page.nav.responseEnd));
			note('page: dom interactive', at(page.nav.domInteractive));
			note('page: dom content loaded', at(page.nav.domContentLoadedEventEnd));
			note('page: load event', at(page.nav.loadEventEnd));
		}
		for (const [name, s, e] of page.res) {
			const short = name.replace(/^.*\/\/[^/]+/, '').replace(/-[\w-]{8}\./, '.');
			note(`page: ${short} start`, at(s));
			note(`page: ${short} end`, at(e));
		}
		for (const [name, s] of [...page.marks, ...page.paint]) note(`page: ${name}`, at(s));
		for (const line of errText.split('\n')) {
			const m = line.match(/^startup (\d+\.\d+) (.*)$/);
			if (m && !rows.get(`host: ${m[2]}`)?.[run]) note(`host: ${m[2]}`, Number(m[1]) - started);
		}
		await stop(app);
		await sleep(500);
	}
	const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
	const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
	console.log(`${runs} launches, ${live ? "demo's live edits" : 'legion quiet'} (load ${load}):`);
	for (const [what, v] of [...rows].sort((a, b) => median(a[1]) - median(b[1])))
		console.log(`  ${median(v).toFixed(0).padStart(6)} ms  ${what}  (${v.length} runs)`);
} finally {
	if (server) await stop(server);
	for (const h of helpers) h.kill();
}
process.exit(0);
