// Idle CPU of the desktop program's web processes under CSS variants injected into the running
// main page: tells which style makes a one-second text change expensive. Needs the build
// desktop.sh makes (TAVRELL_BENCH_BUILD, TAVRELL_GTK_PORT), run under xvfb-run/dbus-run-session
// like desktop-bench.mjs. PROBE_SECONDS per variant (20); PROBE_VARIANTS="name;name" picks some.
// Prints CPU-s per minute of the whole tree and of its busiest process for each variant, or with
// PROBE_TIMELINE=1 what WebKit's timeline recorded over 3 s (layout roots, painted rectangles).
// A variant is CSS, or { css, js, into: where a ticking text of its own goes, boxIn, data }.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
	demoMember,
	diff,
	home,
	launchSignedIn,
	pinSections,
	program,
	sleep,
	startServer,
	stop,
	ticksByThread,
	tree,
} from './desktop-launch.mjs';

const seconds = Number(process.env.PROBE_SECONDS ?? 20);

const EMPTY_PAGE = `for (const e of [...document.body.children]) if (!e.classList.contains('probe-box')) e.remove()`;

const STOP_TIMERS = `for (let i = 1; i < 100000; i++) { clearInterval(i); clearTimeout(i) }`;

/** Stops the page's timers and changes a boxed text every second, starting `phase` ms after a
 * whole second (-1: at a random point of the second). */
const ownTicks = (phase) => `${STOP_TIMERS};
	document.body.append(Object.assign(document.createElement('div'), { className: 'own-tick', style: 'position: fixed; left: 4px; top: 4px; width: 80px; height: 20px; overflow: hidden; background: #123; color: #fff' }));
	{ const box = document.querySelector('.own-tick'); box.textContent = '0'; const node = box.firstChild; let n = 0;
	  const start = ${phase} < 0 ? Math.random() * 1000 : (1000 - (Date.now() % 1000) + ${phase}) % 1000;
	  setTimeout(() => setInterval(() => (node.data = String(++n)), 1000), start); }`;

// name → CSS put into the main page for the measurement (an empty one is the reference).
const VARIANTS = {
	reference: '',
	// What WebKit costs here with nothing to draw, and with one text changing each second.
	'page emptied': { boxIn: 'body', js: EMPTY_PAGE },
	'page emptied, frames by timer': {
		boxIn: 'body',
		js: `${EMPTY_PAGE}; window.requestAnimationFrame = (cb) => setTimeout(() => cb(performance.now()), 16)`,
	},
	'page emptied, timers stopped': {
		boxIn: 'body',
		js: `${EMPTY_PAGE}; ${STOP_TIMERS}`,
	},
	'page emptied, one tick': { boxIn: 'body', js: EMPTY_PAGE, into: '.probe-box', data: true },
	'ticking texts removed': '.ticking { display: none !important }',
	'ticking texts unpainted': '.ticking { visibility: hidden !important }',
	'countdown hidden': '.section-head .reset-left { visibility: hidden }',
	'countdown removed': '.section-head .reset { display: none }',
	'countdown out of flow':
		'.section-head .reset { position: relative; width: 9em; height: 1.2em } .section-head .reset-left { position: absolute; right: 0 }',
	'countdown contain strict':
		'.section-head .reset-left { display: inline-block; width: 4.5em; height: 1.2em; contain: strict }',
	'sections overflow clip': '.sections, .section { overflow: clip }',
	'section contain paint': '.section { contain: paint }',
	'no transitions':
		'*, *::before, *::after { transition: none !important; animation: none !important }',
	'gems without layers':
		'.gem-box { isolation: auto !important; position: static !important } .gem-box.glow::before { display: none }',
	'no glow': '.gem-box.glow::before { display: none }',
	'no layers in content':
		'.content * { isolation: auto !important; position: static !important; transform: none !important; z-index: auto !important }',
	'content overflow hidden': 'main.content { overflow: hidden }',
	'tick in content': { css: '.section-head .reset { display: none }', into: 'main.content' },
	'tick in sheet': { css: '.section-head .reset { display: none }', into: '.sheet' },
	'tick in hero': { css: '.section-head .reset { display: none }', into: '.hero' },
	'tick in sections': { css: '.section-head .reset { display: none }', into: '.sections' },
	'tick in section': { css: '.section-head .reset { display: none }', into: '.section' },
	'tick in head': { css: '.section-head .reset { display: none }', into: '.section-head' },
	'tick in title': { css: '.section-head .reset { display: none }', into: '.section-title' },
	'tick in side': { css: '.section-head .reset { display: none }', into: '.side' },
	'tick in fixed scroller': {
		css: '.section-head .reset { display: none } .probe-box { position: fixed; left: 400px; top: 300px; width: 200px; height: 100px; overflow: auto; background: #123 } .probe-box::after { content: ""; display: block; height: 300px }',
		into: '.probe-box',
	},
	'tick in fixed box': {
		css: '.section-head .reset { display: none } .probe-box { position: fixed; left: 400px; top: 300px; width: 200px; height: 100px; background: #123 }',
		into: '.probe-box',
	},
	'tick in static scroller': {
		css: '.section-head .reset { display: none } .probe-box { width: 200px; height: 100px; overflow: auto; background: #123 } .probe-box::after { content: ""; display: block; height: 300px }',
		into: '.probe-box',
	},
	'countdown boundary':
		'.section-head .reset-left { display: inline-block; width: 5em; height: 22px; overflow: hidden; vertical-align: -5px }',
	'reset boundary': '.section-head .reset { width: 12em; height: 22px; overflow: hidden }',
	'countdown block boundary':
		'.section-head .reset { display: flex; align-items: baseline; gap: 4px } .section-head .reset-left { display: block; width: 5em; height: 22px; overflow: hidden }',
	'countdown inline-block strict':
		'.section-head .reset-left { display: inline-block; width: 5em; height: 22px; overflow: hidden; contain: strict }',
	'shell 100vh': 'html, body, #app { height: auto !important } .shell { height: 100vh !important }',
	'app 100vh': '#app { height: 100vh !important }',
	'body 100vh': 'body { height: 100vh !important } #app { height: 100vh !important }',
	'body basis auto': '.body { flex: 1 1 auto !important }',
	'body fixed height': '.body { flex: none !important; height: 796px !important }',
	'content fixed size': 'main.content { width: 1070px; height: 796px }',
	'content fixed size, top tick hidden':
		'main.content { width: 1070px; height: 796px } .topbar .num, header:first-child .num { display: none }',
	'top tick removed': '.topbar .timers { display: none }',
	'top tick removed, countdown boundary':
		'.topbar .timers { display: none } .section-head .reset-left { display: inline-block; width: 5em; height: 22px; overflow: hidden; vertical-align: -5px }',
	'top tick removed, reset boundary':
		'.topbar .timers { display: none } .section-head .reset { width: 12em; height: 22px; overflow: hidden }',
	'top tick removed, reset boundary auto':
		'.topbar .timers { display: none } .section-head .reset { width: 12em; height: 22px; overflow: auto }',
	'tick data in static scroller': {
		css: '.section-head .reset { display: none } .probe-box { width: 200px; height: 100px; overflow: auto; background: #123 } .probe-box::after { content: ""; display: block; height: 300px }',
		into: '.probe-box',
		data: true,
	},
	'tick data in hidden box': {
		css: '.section-head .reset { display: none } .probe-box { width: 200px; height: 100px; overflow: hidden }',
		into: '.probe-box',
		data: true,
	},
	'reset boundary, head centered':
		'.topbar .timers { display: none } .section-head { align-items: center } .section-head .reset { width: 12em; height: 22px; overflow: hidden }',
	'reset boundary px self-start':
		'.topbar .timers { display: none } .section-head .reset { width: 160px; height: 22px; overflow: hidden; align-self: flex-start }',
	'reset boundary, sections block':
		'.topbar .timers { display: none } .sections { display: block } .section-head .reset { width: 160px; height: 22px; overflow: hidden }',
	'div inline-block wrapper': {
		css: '.topbar .timers { display: none } .probe-wrap { display: inline-block; width: 5em; height: 22px; overflow: hidden; vertical-align: -5px }',
		js: `for (const rl of document.querySelectorAll('.section-head .reset-left')) { const d = document.createElement('div'); d.className = 'probe-wrap'; rl.replaceWith(d); d.append(rl); }`,
	},
	'div block wrapper in flex reset': {
		css: '.topbar .timers { display: none } .section-head .reset { display: flex; align-items: baseline; gap: 4px } .probe-wrap { width: 5em; height: 22px; overflow: hidden }',
		js: `for (const rl of document.querySelectorAll('.section-head .reset-left')) { const d = document.createElement('div'); d.className = 'probe-wrap'; rl.replaceWith(d); d.append(rl); }`,
	},
	// With PROBE_OVERLAYS=1: what the overlays' own timers cost (`overlays` runs in each of them).
	'overlay ticking texts removed': {
		css: '',
		overlays: `document.head.append(Object.assign(document.createElement('style'), { textContent: '.ticking { display: none !important }' }))`,
	},
	'overlay timers stopped': { css: '', overlays: STOP_TIMERS },
	'every timer stopped': { css: '', js: STOP_TIMERS, overlays: STOP_TIMERS },
	// Every page's timers stopped, then one box per page whose text changes each second: the
	// pages' changes spread over the second, or all at the turn of the second.
	'own ticks, spread': { css: '', js: ownTicks(0), overlays: ownTicks(-1) },
	'own ticks, aligned': { css: '', js: ownTicks(0), overlays: ownTicks(0) },
	// As the program's pages: the once overlay shows no countdown.
	'own ticks, aligned, once still': {
		css: '',
		js: ownTicks(0),
		overlays: `if (window.__TAVRELL__.label === 'overlay-once') { ${STOP_TIMERS} } else { ${ownTicks(0)} }`,
	},
	// Frames asked for and host operations called in 10 s.
	calls: {
		css: '',
		js: `window.__calls = { userAgent: navigator.userAgent }; const count = (k) => (window.__calls[k] = (window.__calls[k] ?? 0) + 1); const raf = window.requestAnimationFrame; window.requestAnimationFrame = (cb) => (count('requestAnimationFrame'), raf(cb)); const b = window.__TAVRELL__; if (b) { const inv = b.invoke; b.invoke = (cmd, args) => (count(cmd), inv.call(b, cmd, args)); }`,
	},
	mutations: {
		css: '',
		js: `window.__muts = []; new MutationObserver((l) => { for (const m of l) window.__muts.push(m.type + ' ' + (m.target.nodeType === 3 ? 'text in ' + m.target.parentNode.className : (m.target.nodeName + '.' + m.target.className)) + ' ' + (m.attributeName ?? '')); }).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });`,
	},
	...Object.fromEntries(
		['.sheet', '.sections', '.section', '.section-head', '.rows'].map((where) => [
			`boxed tick in ${where}`,
			{
				css: '.section-head .reset { display: none } .topbar .timers { display: none } .probe-box { width: 200px; height: 100px; overflow: hidden }',
				into: '.probe-box',
				boxIn: where,
				data: true,
			},
		]),
	),
	'small box in head': {
		css: '.section-head .reset { display: none } .topbar .timers { display: none } .probe-box { width: 5em; height: 22px; overflow: hidden }',
		into: '.probe-box',
		boxIn: '.section-head',
		data: true,
	},
	'num box in head': {
		css: '.section-head .reset { display: none } .topbar .timers { display: none } .probe-box { width: 200px; height: 100px; overflow: hidden; font-family: var(--font-label); font-weight: 700; font-variant-numeric: tabular-nums; font-size: 15px }',
		into: '.probe-box',
		boxIn: '.section-head',
		data: true,
	},
	'box in reset': {
		css: '.section-head .reset-left { display: none } .topbar .timers { display: none } .probe-box { display: inline-block; width: 200px; height: 100px; overflow: hidden }',
		into: '.probe-box',
		boxIn: '.section-head .reset',
		data: true,
	},
	'svelte text in inner box': {
		css: '.topbar .timers { display: none } .probe-inner { display: inline-block; width: 5em; height: 22px; overflow: hidden; vertical-align: -5px }',
		js: `for (const rl of document.querySelectorAll('.section-head .reset-left')) { const d = document.createElement('span'); d.className = 'probe-inner'; d.append(...rl.childNodes); rl.append(d); }`,
	},
	'svelte text in inner box, top tick': {
		css: '.probe-inner { display: inline-block; width: 5em; height: 22px; overflow: hidden; vertical-align: -5px }',
		js: `for (const rl of document.querySelectorAll('.section-head .reset-left')) { const d = document.createElement('span'); d.className = 'probe-inner'; d.append(...rl.childNodes); rl.append(d); }`,
	},
	'boxed copy of the countdown': {
		css: '.section-head .reset { display: none } .topbar .timers { display: none } .probe-box { width: 5em; height: 22px; overflow: hidden }',
		boxIn: '.section-head',
		js: `{ const box = document.querySelector('.probe-box'); const t = document.createTextNode(''); box.append(t); const src = document.querySelector('.section-head .reset-left').firstChild; new MutationObserver(() => (t.nodeValue = src.nodeValue)).observe(src, { characterData: true }); }`,
	},
	'boxed copy, top bar ticking': {
		css: '.section-head .reset { display: none } .probe-box { width: 5em; height: 22px; overflow: hidden }',
		boxIn: '.section-head',
		js: `{ const box = document.querySelector('.probe-box'); const t = document.createTextNode(''); box.append(t); const src = document.querySelector('.section-head .reset-left').firstChild; new MutationObserver(() => (t.nodeValue = src.nodeValue)).observe(src, { characterData: true }); }`,
	},
	'boxed copies in head and top bar': {
		css: '.section-head .reset { display: none } .topbar .timer.daily .timer-figure { display: none } .probe-box, .probe-top { width: 5em; height: 22px; overflow: hidden; display: block }',
		boxIn: '.section-head',
		js: `for (const [box, src] of [[document.querySelector('.probe-box'), document.querySelector('.section-head .reset-left').firstChild], [Object.assign(document.createElement('div'), { className: 'probe-top probe-box' }), document.querySelector('.topbar .timer.daily .timer-figure').firstChild]]) { if (!box.isConnected) document.querySelector('.topbar .timer.daily').append(box); const t = document.createTextNode(''); box.append(t); new MutationObserver(() => (t.nodeValue = src.nodeValue)).observe(src, { characterData: true }); }`,
	},
	'boxed copies, each laid out at once': {
		css: '.section-head .reset { display: none } .topbar .timer.daily .timer-figure { display: none } .probe-box, .probe-top { width: 5em; height: 22px; overflow: hidden; display: block }',
		boxIn: '.section-head',
		js: `for (const [box, src] of [[document.querySelector('.probe-box'), document.querySelector('.section-head .reset-left').firstChild], [Object.assign(document.createElement('div'), { className: 'probe-top probe-box' }), document.querySelector('.topbar .timer.daily .timer-figure').firstChild]]) { if (!box.isConnected) document.querySelector('.topbar .timer.daily').append(box); const t = document.createTextNode(''); box.append(t); new MutationObserver(() => ((t.nodeValue = src.nodeValue), box.offsetWidth)).observe(src, { characterData: true }); }`,
	},
	'boxed copy a frame later': {
		css: '.section-head .reset { display: none } .probe-box { width: 5em; height: 22px; overflow: hidden }',
		boxIn: '.section-head',
		js: `{ const box = document.querySelector('.probe-box'); const t = document.createTextNode(''); box.append(t); const src = document.querySelector('.section-head .reset-left').firstChild; new MutationObserver(() => requestAnimationFrame(() => requestAnimationFrame(() => (t.nodeValue = src.nodeValue)))).observe(src, { characterData: true }); }`,
	},
	'flex body': '.body { display: flex } .side { flex: 0 0 290px } .content { flex: 1 1 0 }',
	'static body': '.body { position: static }',
	'body contain strict': '.body { contain: strict }',
	'content contain strict hidden':
		'main.content { contain: strict } .section-head .reset-left { visibility: hidden }',
	'content overflow visible': 'main.content { overflow: visible }',
	'content no padding': 'main.content { padding: 0 }',
	'sheet block': '.sheet { display: block }',
	'sections block': '.sections { display: block }',
	'head block': '.section-head { display: block }',
	'no history': '.sheet > :last-child { display: none }',
	'rows hidden': '.section .rows { display: none }',
	'body row minmax(0,1fr)': '.body { grid-template-rows: minmax(0, 1fr) }',
	'body row 100%': '.body { grid-template-rows: 100% }',
	'content contain strict': 'main.content { contain: strict }',
	'content contain layout size': 'main.content { contain: layout size }',
	'body rows + contain paint':
		'.body { grid-template-rows: minmax(0, 1fr) } .section { contain: paint }',
};
const chosen = process.env.PROBE_VARIANTS?.split(';') ?? Object.keys(VARIANTS);

/** WebKit's timeline for a few seconds: what was laid out and which rectangles were painted. */
async function timeline(session, ms) {
	let id = 1e6;
	const records = [];
	const send = (method, params = {}) => {
		const inner = JSON.stringify({ id: id++, method, params });
		session.ws.send(
			JSON.stringify({
				id: id++,
				method: 'Target.sendMessageToTarget',
				params: { targetId: session.target, message: inner },
			}),
		);
	};
	const onMessage = (data) => {
		const m = JSON.parse(data.toString());
		if (m.method !== 'Target.dispatchMessageFromTarget') return;
		const inner = JSON.parse(m.params.message);
		if (inner.method === 'Timeline.eventRecorded') records.push(inner.params.record);
	};
	session.ws.on('message', onMessage);
	send('Timeline.enable');
	send('Timeline.start');
	await sleep(ms);
	send('Timeline.stop');
	await sleep(300);
	session.ws.off('message', onMessage);
	const seen = new Map();
	const walk = (r) => {
		let key = r.type;
		if (r.type === 'Paint' && r.data?.clip) {
			const q = r.data.clip;
			const xs = [q[0], q[2], q[4], q[6]],
				ys = [q[1], q[3], q[5], q[7]];
			key += ` ${Math.min(...xs)},${Math.min(...ys)} ${Math.max(...xs) - Math.min(...xs)}×${Math.max(...ys) - Math.min(...ys)}`;
		}
		if (r.type === 'Layout' && r.data?.root) {
			const q = r.data.root;
			key += ` root ${q[0]},${q[1]} ${q[2] - q[0]}×${q[5] - q[1]}`;
		}
		seen.set(key, (seen.get(key) ?? 0) + 1);
		for (const c of r.children ?? []) walk(c);
	};
	records.forEach(walk);
	return [...seen].map(([k, n]) => `${n}× ${k}`).join('\n    ');
}

function ticks(pids) {
	const out = new Map();
	for (const p of pids) {
		try {
			const s = readFileSync(`/proc/${p}/stat`, 'utf8');
			const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
			out.set(p, Number(f[11]) + Number(f[12]));
		} catch {}
	}
	return out;
}

const dataDir = mkdtempSync(join(tmpdir(), 'tavrell-probe-data-'));
const helpers = [spawn('status-notifier-watcher', [], { stdio: 'ignore' })];
let server;
let app;
try {
	// The demo creates the roster; the measurement then runs without its simulated edits.
	server = await startServer(dataDir, true);
	const member = await demoMember();
	await stop(server);
	server = await startServer(dataDir, false);
	const session = await launchSignedIn(
		program,
		{ ...process.env, ...home('tavrell-probe-') },
		member,
	);
	app = session.app;
	const main = session.main;
	const overlays = async () =>
		(await session.inspector.pages()).filter((p) => p.label?.startsWith('overlay'));
	if (process.env.PROBE_OVERLAYS === '1') await pinSections(main);
	await sleep(6000);
	for (const name of chosen) {
		await main.evaluate(`(() => {
			let s = document.getElementById('probe-style');
			if (!s) { s = document.createElement('style'); s.id = 'probe-style'; document.head.append(s); }
			s.textContent = ${JSON.stringify(VARIANTS[name]?.css ?? VARIANTS[name])};
			clearInterval(window.__probeTimer);
			document.querySelectorAll('.probe-tick').forEach((e) => e.remove());
			document.querySelectorAll('.probe-box').forEach((e) => e.remove());
			{ const b = document.createElement('div'); b.className = 'probe-box'; document.querySelector(${JSON.stringify(VARIANTS[name]?.boxIn ?? '.hero')}).append(b); }
			${
				VARIANTS[name]?.into
					? `{
				const t = document.createElement('span');
				t.className = 'probe-tick';
				t.textContent = '00:00';
				document.querySelector(${JSON.stringify(VARIANTS[name].into)}).append(t);
				let n = 0;
				const node = t.firstChild;
				window.__probeTimer = setInterval(() => (${VARIANTS[name].data ? 'node.nodeValue' : 't.textContent'} = '00:' + String(++n % 60).padStart(2, '0')), 1000);
			}`
					: ''
			}
			${VARIANTS[name]?.js ?? ''}
			return true;
		})()`);
		if (VARIANTS[name]?.overlays)
			for (const p of await overlays())
				await p.session.evaluate(`(() => { ${VARIANTS[name].overlays}; return true })()`);
		await sleep(3000);
		if (name === 'calls') {
			await sleep(10000);
			console.log(JSON.stringify(await main.evaluate('window.__calls')));
			continue;
		}
		if (name === 'mutations') {
			await sleep(3000);
			console.log([...new Set(await main.evaluate('window.__muts'))].join('\n'));
			continue;
		}
		if (process.env.PROBE_TIMELINE === '1') {
			console.log(`${name}:\n    ${await timeline(main, 3000)}`);
			continue;
		}
		const threadsBefore = ticksByThread(tree(app.pid));
		const before = ticks(tree(app.pid));
		await sleep(seconds * 1000);
		const after = ticks(tree(app.pid));
		const threads = diff(ticksByThread(tree(app.pid)), threadsBefore, {
			scale: 60 / seconds,
			most: 5,
		});
		const per = [...after].map(([p, t]) => [p, t - (before.get(p) ?? 0)]);
		const total = per.reduce((a, [, t]) => a + t, 0) / 100;
		const top = Math.max(...per.map(([, t]) => t)) / 100;
		const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
		console.log(
			`${name.padEnd(26)} tree ${((total * 60) / seconds).toFixed(2)} CPU-s/min · busiest process ${((top * 60) / seconds).toFixed(2)} · load ${load}\n    ${threads}`,
		);
	}
} finally {
	if (app) await stop(app);
	if (server) await stop(server);
	for (const h of helpers) h.kill();
}
process.exit(0);
