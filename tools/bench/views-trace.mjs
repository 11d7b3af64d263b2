// Where the main window's time goes, by the browser's own trace (headless chromium, the stand-in
// legion of tools/bench/views-legion.mjs, built pages): the main thread's time split into script,
// style, layout, paint, composite and the rest, and the CPU of the other threads that draw
// (raster workers, compositor, the GPU process's compositor), for
//   burst: 50 "progress" messages a second for a few seconds, overview shown sorted by progress;
//   hello: a "hello" of 300 members × 19 tasks × 3 periods with the overview shown.
//
//   node tools/bench/views-trace.mjs [--what burst,hello] [--seconds 5] [--members 200]
//                                    [--dist DIR] [--top 12] [--long 5] [--save trace.json]
//                                    [--css 'rules']
//
// --css: a style sheet added to the page before measuring, to weigh a variant of the styles
// (e.g. --css '.gem .fill { transition: none }') without building the pages again.
import { writeFileSync } from 'node:fs';
import { chromium } from 'playwright-core';
import { startServer } from './views-legion.mjs';

const arg = (name, d) => {
	const i = process.argv.indexOf(name);
	return i > 0 ? process.argv[i + 1] : d;
};
const WHAT = new Set(String(arg('--what', 'burst,hello')).split(','));
const SECONDS = Number(arg('--seconds', 5));
const MEMBERS = Number(arg('--members', 200));
const DIST = arg('--dist', undefined);
const TOP = Number(arg('--top', 12));
const SAVE = arg('--save', null);
const LONG = Number(arg('--long', 5));
const CSS = arg('--css', null) || null;
const RATE = 50;
// The same messages in every run (a fixed seed), so two variants see the same reorders.
let seed = 12345;
const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;

// Trace event names by kind; time is counted as self time (an event's duration less that of
// the events nested in it on the same thread), so nothing is counted twice, and as the thread's
// own CPU time where the trace gives it: on a loaded machine a task's wall time also holds the
// time the thread waited for a core.
const KIND = {
	FunctionCall: 'script',
	EvaluateScript: 'script',
	EventDispatch: 'script',
	TimerFire: 'script',
	FireAnimationFrame: 'script',
	RunMicrotasks: 'script',
	'v8.evaluateModule': 'script',
	'v8.compile': 'script',
	'V8.GCScavenger': 'gc',
	MajorGC: 'gc',
	MinorGC: 'gc',
	ParseHTML: 'parse',
	UpdateLayoutTree: 'style',
	RecalculateStyles: 'style',
	ScheduleStyleRecalculation: 'style',
	InvalidateLayout: 'layout',
	Layout: 'layout',
	PrePaint: 'paint',
	Paint: 'paint',
	PaintImage: 'paint',
	RasterTask: 'raster',
	Layerize: 'composite',
	UpdateLayer: 'composite',
	UpdateLayerTree: 'composite',
	CompositeLayers: 'composite',
	Commit: 'composite',
	HitTest: 'other',
};

const cpu = (e) => e.tdur ?? e.dur;

function summarise(events, pid, tid) {
	const main = events
		.filter((e) => e.pid === pid && e.tid === tid && e.ph === 'X' && e.dur !== undefined)
		.sort((a, b) => a.ts - b.ts || b.dur - a.dur);
	const byKind = {};
	const byName = {};
	const stack = [];
	const self = new Map();
	for (const e of main) {
		while (stack.length && stack.at(-1).ts + stack.at(-1).dur <= e.ts) stack.pop();
		const parent = stack.at(-1);
		if (parent) self.set(parent, (self.get(parent) ?? cpu(parent)) - cpu(e));
		stack.push(e);
	}
	for (const e of main) {
		const t = Math.max(0, self.get(e) ?? cpu(e)) / 1000;
		const kind = KIND[e.name] ?? (e.cat.includes('v8') ? 'script' : 'other');
		if (!(e.name in KIND) && !e.cat.includes('devtools.timeline') && !e.cat.includes('v8'))
			continue;
		byKind[kind] = (byKind[kind] ?? 0) + t;
		byName[e.name] = (byName[e.name] ?? 0) + t;
	}
	// The longest tasks, each with its time by kind: what a dropped frame was spent on.
	const tasks = main
		.filter((e) => e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask')
		.filter(
			(e) =>
				!main.some(
					(p) =>
						p !== e &&
						p.name === e.name &&
						p.ts <= e.ts &&
						p.ts + p.dur >= e.ts + e.dur &&
						p.dur > e.dur,
				),
		)
		.sort((a, b) => cpu(b) - cpu(a))
		.slice(0, LONG)
		.map((task) => {
			const kinds = {};
			for (const e of main) {
				if (e.ts < task.ts || e.ts + e.dur > task.ts + task.dur) continue;
				// Steps with no kind of their own go by their name.
				const k = KIND[e.name] ?? (e.cat.includes('v8') ? 'script' : e === task ? 'other' : e.name);
				kinds[k] = (kinds[k] ?? 0) + Math.max(0, self.get(e) ?? cpu(e)) / 1000;
			}
			return { ms: task.dur / 1000, cpu: cpu(task) / 1000, kinds };
		});
	return { byKind, byName, tasks };
}

/** CPU of every thread of the page's renderer and of the GPU process's compositor, outermost
 * events only: raster workers and compositors work beside the main thread on every frame. */
function threads(events) {
	const names = new Map();
	const procs = new Map();
	for (const e of events) {
		if (e.ph !== 'M') continue;
		if (e.name === 'thread_name') names.set(`${e.pid}:${e.tid}`, e.args.name);
		if (e.name === 'process_name') procs.set(e.pid, e.args.name);
	}
	const by = new Map();
	for (const e of events) {
		if (e.ph !== 'X' || e.dur === undefined) continue;
		const k = `${e.pid}:${e.tid}`;
		if (!by.has(k)) by.set(k, []);
		by.get(k).push(e);
	}
	const totals = new Map();
	for (const [k, list] of by) {
		list.sort((a, b) => a.ts - b.ts || b.dur - a.dur);
		let end = -1;
		let t = 0;
		for (const e of list) {
			if (e.ts < end) continue;
			t += cpu(e);
			end = e.ts + e.dur;
		}
		const proc = procs.get(Number(k.split(':')[0])) ?? '?';
		if (proc !== 'Renderer' && proc !== 'GPU Process') continue;
		const name = `${proc === 'Renderer' ? '' : 'GPU '}${names.get(k) ?? '?'}`;
		totals.set(name, (totals.get(name) ?? 0) + t / 1000);
	}
	return [...totals].filter(([, t]) => t >= 5).sort((a, b) => b[1] - a[1]);
}

function print(title, events, pid, tid, wall) {
	const { byKind, byName, tasks } = summarise(events, pid, tid);
	console.log(`${title} (${(wall / 1000).toFixed(1)} s of wall time; main thread CPU ms)`);
	const line = Object.entries(byKind)
		.sort((a, b) => b[1] - a[1])
		.map(([k, t]) => `${k} ${t.toFixed(0)} ms`)
		.join(' · ');
	const total = Object.values(byKind).reduce((a, b) => a + b, 0);
	console.log(`   total ${total.toFixed(0)} ms: ${line}`);
	console.log(
		`   top: ${Object.entries(byName)
			.sort((a, b) => b[1] - a[1])
			.slice(0, TOP)
			.map(([k, t]) => `${k} ${t.toFixed(0)}`)
			.join(', ')}`,
	);
	console.log(
		`   threads: ${threads(events)
			.map(([k, t]) => `${k} ${t.toFixed(0)}`)
			.join(', ')}`,
	);
	for (const t of tasks)
		console.log(
			`   task ${t.cpu.toFixed(1)} ms CPU (${t.ms.toFixed(1)} ms wall): ${Object.entries(t.kinds)
				.sort((a, b) => b[1] - a[1])
				.filter(([, v]) => v >= 0.3)
				.slice(0, 10)
				.map(([k, v]) => `${k} ${v.toFixed(1)}`)
				.join(', ')}`,
		);
}

async function traced(page, run) {
	if (CSS !== null) await page.addStyleTag({ content: CSS });
	const cdp = await page.context().newCDPSession(page);
	const events = [];
	cdp.on('Tracing.dataCollected', (m) => events.push(...m.value));
	const done = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
	await cdp.send('Tracing.start', {
		categories:
			'devtools.timeline,disabled-by-default-devtools.timeline,v8,blink,cc,disabled-by-default-v8.gc',
		transferMode: 'ReportEvents',
	});
	const t0 = Date.now();
	await run();
	const wall = Date.now() - t0;
	await cdp.send('Tracing.end');
	await done;
	// The renderer's main thread is the one running the page's frames.
	const named = events.filter(
		(e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain',
	);
	const counts = new Map();
	for (const n of named) {
		const k = `${n.pid}:${n.tid}`;
		counts.set(k, events.filter((e) => e.pid === n.pid && e.tid === n.tid).length);
	}
	const [best] = [...counts.entries()]
		.sort((a, b) => b[1] - a[1])[0][0]
		.split(':')
		.map(Number);
	const tid = Number([...counts.entries()].sort((a, b) => b[1] - a[1])[0][0].split(':')[1]);
	if (SAVE) writeFileSync(SAVE, JSON.stringify({ traceEvents: events }));
	return { events, pid: best, tid, wall };
}

const browser = await chromium.launch({
	executablePath: '/usr/bin/chromium',
	headless: true,
	args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run'],
});
try {
	if (WHAT.has('burst')) {
		const server = await startServer({ members: MEMBERS, allRegistered: true, dist: DIST });
		const { legion } = server;
		const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
		await page.goto(`${server.url}/?ticket=as-${legion.roster[0].id}`);
		await page.locator('.sheet h1').waitFor();
		await page.getByRole('button', { name: "Vue d'ensemble" }).click();
		await page.locator('tbody tr').first().waitFor();
		await page.waitForTimeout(500);
		const tasks = Object.entries(legion.tasks).filter(([id]) => !id.startsWith('once.'));
		const t = await traced(page, async () => {
			const timer = setInterval(() => {
				const m = legion.roster[Math.floor(random() * MEMBERS)].id;
				const [task, target] = tasks[Math.floor(random() * tasks.length)];
				legion.progress(m, task, Math.floor(random() * (target + 1)));
			}, 1000 / RATE);
			await page.waitForTimeout(SECONDS * 1000);
			clearInterval(timer);
			await page.waitForTimeout(300);
		});
		print(`burst, ${MEMBERS} members, overview`, t.events, t.pid, t.tid, t.wall);
		await page.close();
		await server.close();
	}
	if (WHAT.has('hello')) {
		const server = await startServer({
			members: 300,
			allRegistered: true,
			history: true,
			dist: DIST,
		});
		const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
		await page.goto(`${server.url}/?ticket=as-${server.legion.roster[0].id}`);
		await page.locator('.sheet h1').waitFor();
		await page.getByRole('button', { name: "Vue d'ensemble" }).click();
		await page.locator('tbody tr').first().waitFor();
		await page.waitForTimeout(500);
		const t = await traced(page, async () => {
			for (let i = 0; i < 3; i++) {
				for (const ws of server.legion.sockets) ws.terminate();
				await page.waitForTimeout(2500);
			}
		});
		print('hello ×3, 300 members, overview', t.events, t.pid, t.tid, t.wall);
		await page.close();
		await server.close();
	}
} finally {
	await browser.close();
}
