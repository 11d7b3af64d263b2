// Main window figures in headless chromium, against the stand-in legion (tools/bench/
// views-legion.mjs) serving the built pages (npx vite build first):
//   1. click on "Vue d'ensemble" → table in the DOM (script) and → next painted frame, "Jour +
//      semaine", for 20, 200 and 1,000 registered members; beside it a hand-written baseline:
//      the same cells (the markup the page drew) put in place by plain DOM code, no framework;
//      and the main thread's CPU time for each, which a loaded machine disturbs far less;
//   2. DOM nodes touched when one "progress" message arrives for one member, without and with a
//      change of score (which moves the row);
//   3. frame intervals while 50 "progress" messages a second arrive for 10 seconds, overview
//      shown sorted by progress, then roster and own sheet shown, beside the same page idle,
//      with the main thread's CPU time over each burst;
//   4. a "hello" of 300 members × 19 tasks × 3 periods: message received → next painted frame.
//
//   node tools/bench/views-table.mjs [--members 200] [--large 1000] [--seconds 10]
//                                    [--baseline DIR] [--runs 5] [--parts 1,2,3,4]
//                                    [--css 'rules']
//
// --css 'rules': a style sheet added to this tree's pages (not the baseline's) before measuring,
// to weigh a variant of the styles against the same pages without it (--baseline dist).
//
// --baseline DIR: a page set built from another commit (e.g. `git worktree add /tmp/base
// <commit> && cd /tmp/base && npm ci && npx vite build`); every figure is then printed for it
// too, measured in the same run, so both see the same machine load.
import { readFileSync } from 'node:fs';
import { chromium } from 'playwright-core';
import { startServer } from './views-legion.mjs';

const arg = (name, d) => {
	const i = process.argv.indexOf(name);
	return i > 0 ? process.argv[i + 1] : d;
};
const MEMBERS = Number(arg('--members', 200));
const LARGE = Number(arg('--large', 1000));
const SECONDS = Number(arg('--seconds', 10));
const RUNS = Number(arg('--runs', 5));
const BASELINE = arg('--baseline', null);
const RATE = 50;
const HELLO_MEMBERS = 300;
// Which of the numbered figures to measure; all by default.
const PARTS = new Set(String(arg('--parts', '1,2,3,4')).split(',').map(Number));
const CSS = arg('--css', null) || null;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) =>
	[...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const ms = (x) => `${x.toFixed(1)} ms`;
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

// The renderer main thread's CPU time, from chromium's own counters: unlike the wall-clock
// figures it holds still when other programs share the cores.
async function threadTime(page) {
	page.__cdp ??= await page.context().newCDPSession(page);
	if (!page.__metrics) {
		await page.__cdp.send('Performance.enable');
		page.__metrics = true;
	}
	const { metrics } = await page.__cdp.send('Performance.getMetrics');
	return metrics.find((m) => m.name === 'ThreadTime').value * 1000;
}

const sets = [{ name: CSS ? 'this tree + --css' : 'this tree', dist: undefined, css: CSS }];
if (BASELINE) sets.push({ name: 'baseline', dist: BASELINE });

async function open(browser, members, set, viewport = { width: 1440, height: 900 }, opts = {}) {
	const server = await startServer({ members, allRegistered: true, dist: set.dist, ...opts });
	const page = await browser.newPage({ viewport });
	await page.goto(`${server.url}/?ticket=as-${server.legion.roster[0].id}`);
	await page.locator('.sheet h1').waitFor();
	if (set.css) await page.addStyleTag({ content: set.css });
	return { server, page };
}

const toSheet = async (page) => {
	await page.getByRole('button', { name: 'Carnet' }).click();
	await page.locator('.sheet').waitFor();
};

/** Click → table in the DOM (script) and → the next painted frame, median of `runs`. */
async function renderTimes(page, runs) {
	const script = [];
	const frame = [];
	const cpu = [];
	let gems = 0;
	for (let i = 0; i < runs; i++) {
		await toSheet(page);
		const c0 = await threadTime(page);
		const t = await page.evaluate(async () => {
			const button = [...document.querySelectorAll('button')].find(
				(b) => b.textContent === "Vue d'ensemble",
			);
			const t0 = performance.now();
			button.click();
			// Asked for in the same task as the click, as the plain table asks for it in the
			// task that puts its markup in: the frame that first paints the table. Asked for
			// after the timer below, it would wait for the frame after that one whenever the
			// browser painted before running the timer (it does after a task longer than a frame).
			const painted = new Promise((r) =>
				requestAnimationFrame(() => setTimeout(() => r(performance.now()), 0)),
			);
			await Promise.resolve();
			await new Promise((r) => setTimeout(r, 0));
			const t1 = performance.now();
			const gems = document.querySelectorAll('tbody .gem').length;
			return { script: t1 - t0, frame: (await painted) - t0, gems };
		});
		cpu.push((await threadTime(page)) - c0);
		script.push(t.script);
		frame.push(t.frame);
		gems = t.gems;
	}
	return { script: median(script), frame: median(frame), cpu: median(cpu), gems };
}

/** The hand-written baseline: the markup the page drew for the overview, put in place of the
 * sheet by plain DOM code (template parse, one replaceChildren), to the next painted frame. */
async function plainTimes(page, runs) {
	await page.getByRole('button', { name: "Vue d'ensemble" }).click();
	await page.locator('tbody tr').first().waitFor();
	const table = await page.evaluate(() => document.querySelector('main.content').innerHTML);
	await toSheet(page);
	const sheet = await page.evaluate(() => document.querySelector('main.content').innerHTML);
	const frame = [];
	const cpu = [];
	await page.evaluate(
		([before, markup]) => {
			const main = document.querySelector('main.content');
			window.__put = (html) => {
				const template = document.createElement('template');
				template.innerHTML = html;
				main.replaceChildren(template.content);
			};
			window.__markup = { before, markup };
		},
		[sheet, table],
	);
	for (let i = 0; i < runs; i++) {
		await page.evaluate(async () => {
			window.__put(window.__markup.before);
			await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
		});
		const c0 = await threadTime(page);
		frame.push(
			await page.evaluate(async () => {
				const t0 = performance.now();
				window.__put(window.__markup.markup);
				await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
				return performance.now() - t0;
			}),
		);
		cpu.push((await threadTime(page)) - c0);
	}
	// The page's own view is gone from under Svelte: reload before anything else.
	await page.reload();
	await page.locator('.sheet h1').waitFor();
	return { frame: median(frame), cpu: median(cpu) };
}

async function mutationsFor(page, send) {
	await page.evaluate(() => {
		const records = [];
		window.__observer = new MutationObserver((list) => records.push(...list));
		window.__records = records;
		window.__observer.observe(document.querySelector('table'), {
			subtree: true,
			childList: true,
			attributes: true,
			characterData: true,
		});
	});
	send();
	await page.waitForTimeout(400);
	return page.evaluate(() => {
		window.__observer.disconnect();
		const nodes = new Set();
		let added = 0;
		let removed = 0;
		for (const r of window.__records) {
			if (r.type === 'childList') {
				added += r.addedNodes.length;
				removed += r.removedNodes.length;
				r.addedNodes.forEach((n) => nodes.add(n));
				r.removedNodes.forEach((n) => nodes.add(n));
			} else nodes.add(r.target);
		}
		return { records: window.__records.length, nodes: nodes.size, added, removed };
	});
}

async function frameIntervals(page, seconds, during) {
	await page.evaluate((s) => {
		window.__frames = [];
		let last = performance.now();
		const end = last + s * 1000;
		const step = (t) => {
			window.__frames.push(t - last);
			last = t;
			if (t < end) requestAnimationFrame(step);
		};
		requestAnimationFrame(step);
	}, seconds);
	await during();
	await page.waitForTimeout(200);
	return page.evaluate(() => window.__frames.slice(1));
}

async function burst(legion, members, seconds, page) {
	const tasks = Object.entries(legion.tasks).filter(([id]) => !id.startsWith('once.'));
	let sent = 0;
	const c0 = await threadTime(page);
	return frameIntervals(page, seconds, async () => {
		const timer = setInterval(() => {
			const m = legion.roster[Math.floor(Math.random() * members)].id;
			const [task, target] = tasks[Math.floor(Math.random() * tasks.length)];
			legion.progress(m, task, Math.floor(Math.random() * (target + 1)));
			sent += 1;
		}, 1000 / RATE);
		await page.waitForTimeout(seconds * 1000);
		clearInterval(timer);
	}).then(async (f) => ({ f, sent, cpu: (await threadTime(page)) - c0 }));
}

const frameLine = (name, f) =>
	`${name}: ${f.length} frames, mean ${ms(f.reduce((a, b) => a + b, 0) / f.length)}, p95 ${ms(pct(f, 0.95))}, max ${ms(Math.max(...f))}, over 100 ms: ${f.filter((x) => x > 100).length}`;

// Timestamps each "hello" as the page receives it and the next painted frame after it.
const HELLO_PROBE = `(() => {
	window.__hello = [];
	const Base = window.WebSocket;
	window.WebSocket = class extends Base {
		set onmessage(fn) {
			super.onmessage = (ev) => {
				if (typeof ev.data !== 'string' || !ev.data.startsWith('{"type":"hello"')) return fn(ev);
				const t0 = performance.now();
				fn(ev);
				const t1 = performance.now();
				queueMicrotask(() => {
					const t2 = performance.now();
					requestAnimationFrame(() => setTimeout(() => {
						window.__hello.push({ apply: t1 - t0, flush: t2 - t0, frame: performance.now() - t0 });
					}, 0));
				});
			};
		}
		get onmessage() { return super.onmessage; }
	};
})();`;

async function helloTimes(browser, set, view, runs) {
	const server = await startServer({
		members: HELLO_MEMBERS,
		allRegistered: true,
		history: true,
		dist: set.dist,
	});
	const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
	await context.addInitScript(HELLO_PROBE);
	const page = await context.newPage();
	await page.goto(`${server.url}/?ticket=as-${server.legion.roster[0].id}`);
	await page.locator('.sheet h1').waitFor();
	if (view === 'guild') await page.getByRole('button', { name: "Vue d'ensemble" }).click();
	await page.waitForTimeout(500);
	for (let i = 0; i < runs; i++) {
		const before = await page.evaluate(() => window.__hello.length);
		// A dropped connection: the page reconnects after its back-off and gets a fresh "hello".
		for (const ws of server.legion.sockets) ws.terminate();
		await page.waitForFunction((n) => window.__hello.length > n, before, { timeout: 30_000 });
	}
	const all = await page.evaluate(() => window.__hello.slice(1));
	await context.close();
	await server.close();
	return {
		apply: median(all.map((h) => h.apply)),
		flush: median(all.map((h) => h.flush)),
		frame: median(all.map((h) => h.frame)),
		n: all.length,
	};
}

const browser = await chromium.launch({
	executablePath: '/usr/bin/chromium',
	headless: true,
	args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run'],
});
try {
	console.log(`load average at start: ${load()}`);
	if (PARTS.has(1)) console.log(`1. overview "Jour + semaine", click → table (median of ${RUNS})`);
	for (const size of PARTS.has(1) ? [20, MEMBERS, LARGE] : []) {
		for (const set of sets) {
			const { page, server } = await open(browser, size, set);
			try {
				const app = await renderTimes(page, RUNS);
				const plain = await plainTimes(page, RUNS);
				console.log(
					`   ${String(size).padStart(4)} members, ${set.name.padEnd(9)}: script ${ms(app.script)}, to next frame ${ms(app.frame)} · plain DOM, same ${app.gems} gems: ${ms(plain.frame)} (${(app.frame / plain.frame).toFixed(2)}×) · main thread CPU ${ms(app.cpu)} against ${ms(plain.cpu)} (${(app.cpu / plain.cpu).toFixed(2)}×)`,
				);
			} catch (e) {
				// A page too slow for the locator's 30 s says so instead of ending the run.
				console.log(`   ${String(size).padStart(4)} members, ${set.name.padEnd(9)}: ${e.name}`);
			}
			await page.close();
			await server.close();
		}
	}

	for (const set of PARTS.has(2) || PARTS.has(3) ? sets : []) {
		const { page, server } = await open(browser, MEMBERS, set);
		const { legion } = server;
		await page.getByRole('button', { name: "Vue d'ensemble" }).click();
		await page.locator('tbody tr').first().waitFor();
		const last = legion.roster[MEMBERS - 1];
		if (PARTS.has(2))
			console.log(`2. ${set.name}: DOM nodes touched by one "progress" for one member`);
		// A counted task below its target moving within it: one cell, no change of score. The last
		// member by name may not be drawn at all; the first one always is.
		const who = legion.roster[0];
		for (const m of PARTS.has(2) ? [who, last] : []) {
			legion.progress(m.id, 'weekly.odyle-crafted', 3);
			await page.waitForTimeout(300);
			const partial = await mutationsFor(page, () =>
				legion.progress(m.id, 'weekly.odyle-crafted', 4),
			);
			const done = legion.values.get(`${m.id}|daily.duty`) ? 0 : 1;
			const scored = await mutationsFor(page, () => legion.progress(m.id, 'daily.duty', done));
			console.log(
				`   ${m.name.padEnd(12)} value change, same score: ${partial.nodes} nodes (${partial.records} records) · score change: ${scored.nodes} nodes (${scored.records} records, ${scored.added} added, ${scored.removed} removed)`,
			);
		}

		if (!PARTS.has(3)) {
			await page.close();
			await server.close();
			continue;
		}
		console.log(`3. ${set.name}: frame intervals, ${SECONDS} s, ${RATE} "progress" a second`);
		const idle = await frameIntervals(page, 3, () => page.waitForTimeout(3000));
		console.log(frameLine('   idle (baseline)        ', idle));
		const guild = await burst(legion, MEMBERS, SECONDS, page);
		console.log(frameLine(`   overview, ${guild.sent} messages`, guild.f));
		console.log(`     main thread CPU ${ms(guild.cpu)} in ${SECONDS} s`);
		await toSheet(page);
		const sheet = await burst(legion, MEMBERS, SECONDS, page);
		console.log(frameLine(`   roster + sheet, ${sheet.sent} msgs`, sheet.f));
		console.log(`     main thread CPU ${ms(sheet.cpu)} in ${SECONDS} s`);
		await page.close();
		await server.close();
	}

	if (PARTS.has(4))
		console.log(
			`4. "hello" of ${HELLO_MEMBERS} members × 19 tasks × 3 periods: received → store applied → views updated → next frame (median of ${RUNS})`,
		);
	for (const set of PARTS.has(4) ? sets : []) {
		for (const view of ['sheet', 'guild']) {
			const h = await helloTimes(browser, set, view, RUNS);
			console.log(
				`   ${set.name.padEnd(9)}, ${view === 'guild' ? 'overview  ' : 'roster+sheet'}: store ${ms(h.apply)}, views ${ms(h.flush)}, frame ${ms(h.frame)} (${h.n} runs)`,
			);
		}
	}
	console.log(`load average at end: ${load()}`);
} finally {
	await browser.close();
}
