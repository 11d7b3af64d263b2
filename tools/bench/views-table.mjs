// Main window figures in headless chromium, against the stand-in legion (tools/bench/
// views-legion.mjs) serving the built pages (npx vite build first):
//   1. time to render the guild table "Jour + semaine" for 200 registered members (2,600 gems),
//      beside the same table for 20 members;
//   2. DOM nodes touched when one "progress" message arrives for one member, without and with a
//      change of score (which moves the row);
//   3. frame intervals while 50 "progress" messages a second arrive for 10 seconds, beside the
//      same page idle.
//   node tools/bench/views-table.mjs [--members 200] [--seconds 10]
import { chromium } from 'playwright-core';
import { startServer } from './views-legion.mjs';

const arg = (name, d) => {
	const i = process.argv.indexOf(name);
	return i > 0 ? Number(process.argv[i + 1]) : d;
};
const MEMBERS = arg('--members', 200);
const SECONDS = arg('--seconds', 10);
const RATE = 50;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) =>
	[...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const ms = (x) => `${x.toFixed(1)} ms`;

async function open(browser, members, port) {
	const server = await startServer({ members, allRegistered: true });
	const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
	await page.goto(`${server.url}/?ticket=as-${server.legion.roster[0].id}`);
	await page.locator('.sheet h1').waitFor();
	return { server, page };
}

/** Switches to the guild table and back `runs` times; the time from the click to the table in
 * the DOM (script) and to the next painted frame. */
async function renderTimes(page, runs) {
	const script = [];
	const frame = [];
	for (let i = 0; i < runs; i++) {
		await page.getByRole('button', { name: 'Carnet' }).click();
		await page.locator('.sheet').waitFor();
		const t = await page.evaluate(async () => {
			const button = [...document.querySelectorAll('button')].find(
				(b) => b.textContent === "Vue d'ensemble",
			);
			const t0 = performance.now();
			button.click();
			await Promise.resolve();
			await new Promise((r) => setTimeout(r, 0));
			const t1 = performance.now();
			const gems = document.querySelectorAll('tbody .gem').length;
			await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
			return { script: t1 - t0, frame: performance.now() - t0, gems };
		});
		script.push(t.script);
		frame.push(t.frame);
		if (i === 0) console.log(`   gems drawn: ${t.gems}`);
	}
	return { script: median(script), frame: median(frame) };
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

const browser = await chromium.launch({
	executablePath: '/usr/bin/chromium',
	headless: true,
	args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run'],
});
try {
	console.log(`1. guild table "Jour + semaine", render (median of 5)`);
	const small = await open(browser, 20, 8801);
	const base = await renderTimes(small.page, 5);
	await small.page.close();
	await small.server.close();
	const big = await open(browser, MEMBERS, 8802);
	const full = await renderTimes(big.page, 5);
	console.log(
		`   20 members (baseline): script ${ms(base.script)}, to next frame ${ms(base.frame)}`,
	);
	console.log(
		`   ${MEMBERS} members:           script ${ms(full.script)}, to next frame ${ms(full.frame)}`,
	);

	const { page, server } = big;
	const { legion } = server;
	const who = legion.roster[MEMBERS - 1].id;
	console.log(`2. DOM nodes touched by one "progress" for one member (expected: a handful)`);
	// A counted task below its target moving within it: one cell, no change of score.
	legion.progress(who, 'weekly.odyle-crafted', 3);
	await page.waitForTimeout(300);
	const partial = await mutationsFor(page, () => legion.progress(who, 'weekly.odyle-crafted', 4));
	console.log(`   value change, same score:  ${partial.nodes} nodes (${partial.records} records)`);
	const current = Number(
		await page
			.locator(`tbody tr:has(.who-name:text-is("${legion.roster[MEMBERS - 1].name}")) .total`)
			.first()
			.innerText()
			.then((t) => t.split('/')[0]),
	);
	const done = legion.values.get(`${who}|daily.duty`) ? 0 : 1;
	const scored = await mutationsFor(page, () => legion.progress(who, 'daily.duty', done));
	console.log(
		`   score change (${current} → ${current + (done ? 1 : -1)}): ${scored.nodes} nodes (${scored.records} records, ${scored.added} added, ${scored.removed} removed: the moved row)`,
	);

	console.log(`3. frame intervals, ${SECONDS} s, ${RATE} "progress" a second`);
	const idle = await frameIntervals(page, 3, () => page.waitForTimeout(3000));
	const tasks = Object.entries(legion.tasks).filter(([id]) => !id.startsWith('once.'));
	let sent = 0;
	const busy = await frameIntervals(page, SECONDS, async () => {
		const timer = setInterval(() => {
			const m = legion.roster[Math.floor(Math.random() * MEMBERS)].id;
			const [task, target] = tasks[Math.floor(Math.random() * tasks.length)];
			legion.progress(m, task, Math.floor(Math.random() * (target + 1)));
			sent += 1;
		}, 1000 / RATE);
		await page.waitForTimeout(SECONDS * 1000);
		clearInterval(timer);
	});
	const line = (name, f) =>
		`   ${name}: ${f.length} frames, mean ${ms(f.reduce((a, b) => a + b, 0) / f.length)}, p95 ${ms(pct(f, 0.95))}, max ${ms(Math.max(...f))}, over 50 ms: ${f.filter((x) => x > 50).length}`;
	console.log(line('idle (baseline)', idle));
	console.log(line(`${sent} messages  `, busy));
	await server.close();
} finally {
	await browser.close();
}
