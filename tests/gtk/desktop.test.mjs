// The desktop program on Linux, end to end: the real program under Xvfb in its own D-Bus
// session (dunst for notifications, status-notifier-watcher for the tray) against the real
// Legion server. Run by tests/gtk/suite.sh inside `xvfb-run -a dbus-run-session`.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync, spawnSync } from 'node:child_process';
import {
	mkdtempSync,
	mkdirSync,
	existsSync,
	readFileSync,
	writeFileSync,
	chmodSync,
	realpathSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import WebSocket from 'ws';
import {
	sleep,
	startServer as startLegionServer,
	trayMenuIds,
	waitFor,
} from '../../e2e/helpers.mjs';
import { Inspector } from './inspector.mjs';

const root = resolve(import.meta.dirname, '../..');
const build = process.env.TAVRELL_GTK_BUILD ?? join(root, 'build/gtk-e2e');
const program = join(build, 'src/tavrell-checklist');
const serverProgram = process.env.TAVRELL_SERVER_BIN ?? join(build, 'server/tavrell-legion-server');
const pages = process.env.TAVRELL_GTK_PAGES ?? join(build, 'dist');
// The port the page set was built for (tests/gtk/suite.sh writes it beside the build).
const port = Number(
	process.env.TAVRELL_GTK_PORT ?? readFileSync(join(build, 'suite-port'), 'utf8'),
);
const base = `http://127.0.0.1:${port}`;
const shots = join(root, 'build/test-results/gtk');
mkdirSync(shots, { recursive: true });

const MAIN_TITLE = 'Tavrell · Carnet de légion';
const OVERLAY_TITLES = {
	daily: 'Tavrell · Quotidien',
	weekly: 'Tavrell · Hebdomadaire',
	once: 'Tavrell · Une seule fois',
};

function run(cmd, args) {
	const r = spawnSync(cmd, args, { encoding: 'utf8' });
	return { code: r.status, out: r.stdout ?? '', err: r.stderr ?? '' };
}

// ---- X windows ------------------------------------------------------------------------------

function visibleWindows(title) {
	const escaped = title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
	const r = run('xdotool', ['search', '--onlyvisible', '--name', `^${escaped}$`]);
	return r.code === 0 ? r.out.split('\n').filter(Boolean) : [];
}

function geometryOf(id) {
	const out = run('xdotool', ['getwindowgeometry', '--shell', id]).out;
	const get = (k) => Number(out.match(new RegExp(`${k}=(-?\\d+)`))[1]);
	return { x: get('X'), y: get('Y'), width: get('WIDTH'), height: get('HEIGHT') };
}

function screenshot(name, id = 'root') {
	const file = join(shots, `${name}.png`);
	execFileSync('import', ['-window', id, file]);
	return file;
}

// ---- The program ----------------------------------------------------------------------------

// Spread by process so that suites run side by side on one machine do not collide.
let nextInspectorPort = 19300 + (process.pid % 200) * 10;

function makeHome(name) {
	const home = mkdtempSync(join(tmpdir(), `tavrell-${name}-`));
	const runtime = join(home, 'run');
	mkdirSync(runtime);
	chmodSync(runtime, 0o700);
	// The system browser: a handler for http and https that writes down what it was given.
	const browser = join(home, 'browser.sh');
	writeFileSync(browser, `#!/bin/sh\necho "$1" >> '${join(home, 'browser.log')}'\n`);
	chmodSync(browser, 0o755);
	mkdirSync(join(home, '.local/share/applications'), { recursive: true });
	writeFileSync(
		join(home, '.local/share/applications/test-browser.desktop'),
		`[Desktop Entry]\nType=Application\nName=Browser\nExec=${browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
	);
	mkdirSync(join(home, '.config'), { recursive: true });
	writeFileSync(
		join(home, '.config/mimeapps.list'),
		'[Default Applications]\nx-scheme-handler/http=test-browser.desktop\nx-scheme-handler/https=test-browser.desktop\n',
	);
	return {
		HOME: home,
		XDG_CONFIG_HOME: join(home, '.config'),
		XDG_DATA_HOME: join(home, '.local/share'),
		XDG_CACHE_HOME: join(home, '.cache'),
		XDG_RUNTIME_DIR: runtime,
	};
}

/** Starts the program; `exited` resolves with its exit code. */
function launch(home, args = [], { inspect = true } = {}) {
	const inspector = inspect ? `127.0.0.1:${nextInspectorPort++}` : null;
	// The start-up trace says when the host's own loading screen is drawn and when it goes.
	const env = { ...process.env, ...home, TAVRELL_STARTUP_TRACE: '1' };
	if (inspector) env.WEBKIT_INSPECTOR_HTTP_SERVER = inspector;
	const child = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
	let stderr = '';
	child.stderr.on('data', (d) => (stderr += d));
	child.stdout.on('data', () => {});
	const exited = new Promise((resolve) =>
		child.on('exit', (code, signal) => resolve(code ?? signal)),
	);
	return { child, exited, inspector: inspector && new Inspector(inspector), stderr: () => stderr };
}

async function exitCodeWithin(p, ms) {
	return Promise.race([p.exited, sleep(ms).then(() => 'still running')]);
}

/** The inspector session of the page in the window `label`, once its bridge is there. */
async function page(app, label, timeout = 20000) {
	return waitFor(
		`the page of ${label}`,
		async () => {
			for (const p of await app.inspector.pages()) {
				if (p.label === label) return p.session;
				p.session.close();
			}
			return null;
		},
		timeout,
	);
}

// ---- The Legion server ----------------------------------------------------------------------

let server;
let serverOptions;
let members = [];

/** Starts the Legion server with `serverOptions` (the same port and data each time); resolves
 * once it listens. */
async function startServer() {
	server = await startLegionServer(serverOptions);
}

async function stopServer() {
	await server.stop();
}

async function ticketFor(member) {
	const res = await fetch(`${base}/auth/discord/callback`, {
		method: 'POST',
		headers: { 'content-type': 'application/x-www-form-urlencoded' },
		body: `client=desktop&member=${encodeURIComponent(member)}`,
		redirect: 'manual',
	});
	const location = res.headers.get('location') ?? '';
	const text = location || (await res.text());
	const m = text.match(/tavrell-checklist:\/\/login\?ticket=([A-Za-z0-9_\-%.~]+)/);
	assert.ok(m, `the dev provider hands out a ticket (got ${res.status} ${text.slice(0, 200)})`);
	return decodeURIComponent(m[1]);
}

/** A second member on the legion's WebSocket, collecting what the server sends. */
async function legionClient(member) {
	const ticket = await ticketFor(member);
	const ws = new WebSocket(`ws://127.0.0.1:${port}/ws`);
	const messages = [];
	ws.on('message', (d) => {
		try {
			messages.push(JSON.parse(d.toString()));
		} catch {}
	});
	await new Promise((r, j) => {
		ws.once('open', r);
		ws.once('error', j);
	});
	ws.send(JSON.stringify({ type: 'auth', ticket }));
	await waitFor('the hello message', () => messages.find((m) => m.type === 'hello'));
	return { ws, messages, close: () => ws.close() };
}

async function ticketAccepted(ticket) {
	const ws = new WebSocket(`ws://127.0.0.1:${port}/ws`);
	const got = [];
	ws.on('message', (d) => got.push(JSON.parse(d.toString())));
	await new Promise((r, j) => {
		ws.once('open', r);
		ws.once('error', j);
	});
	ws.send(JSON.stringify({ type: 'auth', ticket }));
	const end = Date.now() + 5000;
	while (
		Date.now() < end &&
		!got.some((m) => m.type === 'hello') &&
		ws.readyState === WebSocket.OPEN
	)
		await sleep(100);
	ws.close();
	return got.some((m) => m.type === 'hello');
}

// ---- Tray and notifications on the session bus ----------------------------------------------

function gdbus(dest, path, method, ...args) {
	const r = run('gdbus', [
		'call',
		'--session',
		'--dest',
		dest,
		'--object-path',
		path,
		'--method',
		method,
		...args,
	]);
	if (r.code !== 0) throw new Error(r.err.trim());
	return r.out.trim();
}

const ITEM_PATH = '/org/ayatana/NotificationItem/fr_tavrell_checklist';

/** Our item among those the watcher knows (it records bus names, maybe with a path). */
function trayItem() {
	const out = gdbus(
		'org.kde.StatusNotifierWatcher',
		'/StatusNotifierWatcher',
		'org.freedesktop.DBus.Properties.Get',
		'org.kde.StatusNotifierWatcher',
		'RegisteredStatusNotifierItems',
	);
	for (const entry of [...out.matchAll(/'([^']+)'/g)].map((m) => m[1])) {
		const slash = entry.indexOf('/');
		const item =
			slash < 0
				? { service: entry, path: ITEM_PATH }
				: { service: entry.slice(0, slash), path: entry.slice(slash) };
		try {
			if (/fr_tavrell_checklist/.test(itemProperty(item, 'Id'))) return item;
		} catch {
			/* another item, or one that went away */
		}
	}
	return null;
}

function itemProperty(item, name) {
	return gdbus(
		item.service,
		item.path,
		'org.freedesktop.DBus.Properties.Get',
		'org.kde.StatusNotifierItem',
		name,
	);
}

function menuLayout(item) {
	const menuPath = itemProperty(item, 'Menu').match(/objectpath '([^']+)'/)[1];
	const out = gdbus(
		item.service,
		menuPath,
		'com.canonical.dbusmenu.GetLayout',
		'--',
		'0',
		'-1',
		'[]',
	);
	const entries = [];
	for (const m of out.matchAll(/\((\d+), \{([^}]*)\}/g)) {
		const props = m[2];
		const label = props.match(/'label': <'([^']*)'>/)?.[1];
		const type = props.match(/'type': <'([^']*)'>/)?.[1];
		const toggle = props.match(/'toggle-state': <(-?\d+)>/)?.[1];
		if (m[1] !== '0')
			entries.push({
				id: Number(m[1]),
				label,
				type,
				toggle: toggle === undefined ? undefined : Number(toggle),
			});
	}
	return { menuPath, entries };
}

/** The tray menu's entry ids, top to bottom: an entry is found by its id. */
const TRAY_IDS = trayMenuIds();

/** The menu entry of the table's row `id`. */
function menuEntry(item, id) {
	const { menuPath, entries } = menuLayout(item);
	assert.equal(entries.length, TRAY_IDS.length, 'one menu entry per row of the table');
	const entry = entries[TRAY_IDS.indexOf(id)];
	assert.ok(id !== '' && entry, `menu entry ${id}`);
	return { menuPath, entry };
}

function clickMenu(item, id) {
	const { menuPath, entry } = menuEntry(item, id);
	gdbus(
		item.service,
		menuPath,
		'com.canonical.dbusmenu.Event',
		'--',
		String(entry.id),
		'clicked',
		'<"">',
		'0',
	);
}

let notifyLog;
let monitor;
let keeper;

// ---- Suite ----------------------------------------------------------------------------------

const helpers = [];

before(async () => {
	assert.ok(existsSync(program), `${program} is built`);
	assert.ok(existsSync(serverProgram), `${serverProgram} is built`);
	helpers.push(spawn('status-notifier-watcher', [], { stdio: 'ignore' }));
	notifyLog = join(shots, 'notifications.log');
	writeFileSync(notifyLog, '');
	monitor = spawn(
		'sh',
		[
			'-c',
			`exec dbus-monitor --session "interface='org.freedesktop.Notifications',member='Notify'" > '${notifyLog}'`,
		],
		{ stdio: 'ignore' },
	);
	helpers.push(monitor);

	// Daily reset in under an hour, so the reminder is due as soon as someone is signed in.
	const data = mkdtempSync(join(tmpdir(), 'tavrell-legion-'));
	const nextHour = (new Date().getUTCHours() + 1) % 24;
	serverOptions = {
		binary: serverProgram,
		port,
		pages,
		dataDir: data,
		args: ['--demo', '--time-zone', 'UTC', '--daily-hour', String(nextHour)],
	};
	await startServer();
	const html = await (await fetch(`${base}/auth/discord?client=desktop`)).text();
	members = [...html.matchAll(/name="member" value="([^"]+)"><button type="submit">/g)].map(
		(m) => m[1],
	);
	assert.ok(members.length >= 3, 'the demo roster has registered members');

	// The demo's progress is random and its simulated members tick their own tasks. The member the
	// program signs in as starts with every daily task open (the reminder and the overlay need
	// one), and a connection of its own keeps the simulation away from it.
	keeper = await legionClient(members[0]);
	const catalogue = JSON.parse(readFileSync(join(root, 'ui/model/catalogue.json'), 'utf8'));
	const daily = catalogue.tasks.filter((t) => t.freq === 'daily');
	daily.forEach((t, i) =>
		keeper.ws.send(JSON.stringify({ type: 'set', task: t.id, value: 0, seq: i + 1 })),
	);
	await waitFor('the daily tasks cleared', () =>
		daily.every((_, i) => keeper.messages.some((m) => m.type === 'progress' && m.ack === i + 1)),
	);
});

after(() => {
	keeper?.close();
	for (const h of helpers) h.kill();
	server?.proc.kill();
});

const home = makeHome('main');
let app;

test('start: the main window appears centred at 1360 × 860 on the sign-in screen, the URL scheme is registered and the tray item exists', async () => {
	app = launch(home);
	const [id] = await waitFor(
		'the main window',
		() => visibleWindows(MAIN_TITLE).length && visibleWindows(MAIN_TITLE),
	);
	const g = geometryOf(id);
	assert.deepEqual([g.width, g.height], [1360, 860]);
	assert.deepEqual([g.x, g.y], [(1920 - 1360) / 2, (1080 - 860) / 2]);

	const main = await page(app, 'main');
	await waitFor('the sign-in screen', () =>
		main.evaluate(`document.body.textContent.includes('Se connecter avec Discord')`),
	);
	assert.equal(await main.evaluate('location.origin'), 'tavrell://app');
	assert.equal(await main.evaluate('document.visibilityState'), 'visible');
	// The host drew its loading screen first and dropped it when the page said its own screen
	// was drawn, not by giving up waiting.
	await waitFor('the host loading screen gone', () =>
		app.stderr().includes('loading screen hidden'),
	);
	const trace = app.stderr();
	assert.ok(
		trace.indexOf(' loading screen drawn') < trace.indexOf(' loading screen hidden'),
		trace,
	);
	assert.ok(!trace.includes('loading screen given up'), trace);
	await sleep(500);
	screenshot('main-sign-in', id);

	const entry = readFileSync(
		join(home.XDG_DATA_HOME, 'applications/fr.tavrell.checklist.desktop'),
		'utf8',
	);
	assert.match(
		entry,
		new RegExp(`^Exec="${realpathSync(program).replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}" %u$`, 'm'),
	);
	assert.match(entry, /^MimeType=x-scheme-handler\/tavrell-checklist;$/m);
	const mimeapps = readFileSync(join(home.XDG_CONFIG_HOME, 'mimeapps.list'), 'utf8');
	assert.match(mimeapps, /^\[Default Applications\]$/m);
	assert.match(mimeapps, /^x-scheme-handler\/tavrell-checklist=fr\.tavrell\.checklist\.desktop$/m);

	const item = await waitFor('the tray item', () => trayItem());
	assert.match(itemProperty(item, 'Title'), /Tavrell · Carnet de légion/);
	// Every row of the table, separators where it has them, each other entry with its label.
	const entries = menuLayout(item).entries;
	assert.deepEqual(
		entries.map((e) => (e.type === 'separator' ? '' : 'entry')),
		TRAY_IDS.map((id) => (id === '' ? '' : 'entry')),
	);
	for (const e of entries) assert.ok(e.type === 'separator' || e.label, JSON.stringify(e));
	// Linux says where the program starts without naming Windows.
	assert.equal(menuEntry(item, 'startup').entry.label, 'Lancer au démarrage');
});

test('the bridge answers the page set; windows never leave it and subframes cannot speak for the page', async () => {
	const main = await page(app, 'main');
	await assert.rejects(
		main.evaluate(`__TAVRELL__.invoke('pin_section', {freq: 'Daily'})`),
		/liste inconnue/,
	);
	await assert.rejects(
		main.evaluate(`__TAVRELL__.invoke('registry_write', {})`),
		/opération non autorisée/,
	);
	assert.deepEqual(await main.evaluate(`__TAVRELL__.invoke('window_inner_size')`), {
		width: 1360,
		height: 860,
	});

	// The hidden overlay "once" is sent to the Legion server's own copy of the pages: it stays
	// on the page set, and the address goes to the system browser instead.
	const once = await page(app, 'overlay-once');
	await once.fire(`location.href = '${base}/?from=overlay'`);
	await waitFor(
		'the system browser',
		() =>
			existsSync(join(home.HOME, 'browser.log')) &&
			readFileSync(join(home.HOME, 'browser.log'), 'utf8').includes(`${base}/?from=overlay`),
	);
	assert.equal(await once.evaluate('location.origin'), 'tavrell://app');
	assert.equal(await once.evaluate('typeof window.__TAVRELL__.invoke'), 'function');
	for (const p of await app.inspector.pages())
		assert.ok(!p.href.startsWith(base), `a window shows ${p.href}`);

	// No frame, the top one included, holds the transport in the page's own script world: a
	// subframe has no way to post in the top page's name.
	const reach = await once.evaluate(`(async () => {
		const f = document.createElement('iframe');
		f.srcdoc = '<p>frame</p>';
		document.body.append(f);
		await new Promise((r) => { f.addEventListener('load', r, { once: true }); setTimeout(r, 1000); });
		const t = f.contentWindow.webkit && f.contentWindow.webkit.messageHandlers && f.contentWindow.webkit.messageHandlers.tavrell;
		if (t) t.postMessage(JSON.stringify({ id: 9, cmd: 'pin_section', args: { freq: 'once' } }));
		const top = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavrell;
		f.remove();
		return { frame: typeof t, top: typeof top };
	})()`);
	assert.deepEqual(reach, { frame: 'undefined', top: 'undefined' });
	await sleep(500);
	assert.equal(visibleWindows(OVERLAY_TITLES.once).length, 0, 'the overlay stayed hidden');
	assert.deepEqual(await once.evaluate(`__TAVRELL__.invoke('window_scale_factor')`), 1);
});

test('window_set_size far past the screen is bounded by it, and the page lives on', async () => {
	const once = await page(app, 'overlay-once');
	await once.evaluate(`__TAVRELL__.invoke('window_set_size', {width: 30000, height: 30000})`);
	const size = await waitFor('the new size', async () => {
		const s = await once.evaluate(`__TAVRELL__.invoke('window_inner_size')`);
		return s.width > 380 && s;
	});
	assert.ok(size.width <= 1920 && size.height <= 1080, JSON.stringify(size));
	await sleep(1000);
	assert.equal(await once.evaluate('1 + 1'), 2, 'the page process is alive');
	await once.evaluate(`__TAVRELL__.invoke('window_set_size', {width: 380, height: 240})`);
});

test('second launch: exits 0 and hands its sign-in URL to the running instance, which signs in', async () => {
	const me = members[0];
	const ticket = await ticketFor(me);
	const second = launch(home, [`tavrell-checklist://login?ticket=${ticket}`], { inspect: false });
	assert.equal(await exitCodeWithin(second, 15000), 0);

	const main = await page(app, 'main');
	await waitFor('the stored session token', () =>
		main.evaluate(`localStorage.getItem('tavrell.token')`),
	);
	assert.equal(await ticketAccepted(ticket), false, 'the server took the ticket once');
	await waitFor('the shell', () => main.evaluate(`!!document.querySelector('button.pin')`));
	await sleep(1000);
	screenshot('main-signed-in', visibleWindows(MAIN_TITLE)[0]);
});

test('second launch: the scheme is matched without case, two arguments hand nothing over', async () => {
	const main = await page(app, 'main');
	const upper = await ticketFor(members[0]);
	const second = launch(home, [`TAVRELL-CHECKLIST://login?ticket=${upper}`], { inspect: false });
	assert.equal(await exitCodeWithin(second, 15000), 0);
	const expected = [`tavrell-checklist://login?ticket=${upper}`];
	await waitFor(
		'the opened URL',
		async () =>
			JSON.stringify(await main.evaluate(`__TAVRELL__.invoke('deep_link_get_current')`)) ===
			JSON.stringify(expected),
	);

	const unused = await ticketFor(members[2]);
	const third = launch(home, [`tavrell-checklist://login?ticket=${unused}`, '--demarrage'], {
		inspect: false,
	});
	assert.equal(await exitCodeWithin(third, 15000), 0);
	await sleep(1500);
	assert.deepEqual(await main.evaluate(`__TAVRELL__.invoke('deep_link_get_current')`), expected);
	assert.equal(await ticketAccepted(unused), true, 'the ticket was never used');
});

test('second launch: a hand-over past 64 KiB is refused by the second launch, which exits 0 and starts nothing', async () => {
	const second = launch(home, [`tavrell-checklist://login?ticket=${'a'.repeat(70 * 1024)}`], {
		inspect: false,
	});
	assert.equal(await exitCodeWithin(second, 15000), 0);
	await sleep(500);
	assert.equal(visibleWindows(MAIN_TITLE).length, 1, 'one main window');
	const main = await page(app, 'main');
	assert.equal(
		(await main.evaluate(`__TAVRELL__.invoke('deep_link_get_current')`))[0].length < 200,
		true,
		'nothing handed over',
	);
});

test('reminders: a notification reaches the notification service before the daily reset', async () => {
	await waitFor(
		'the reminder',
		() => /Reset quotidien dans/.test(readFileSync(notifyLog, 'utf8')),
		45000,
	);
	const log = readFileSync(notifyLog, 'utf8');
	assert.match(log, /string "Tavrell Checklist"/, 'sent under the program name');
	assert.match(log, /Il te reste \d+ tâches? quotidiennes?/);
	assert.match(log, /"desktop-entry"[\s\S]*?"fr\.tavrell\.checklist"/);
});

test('overlays: pinning shows them; an edit there reaches the main window and another member live', async () => {
	const main = await page(app, 'main');
	await main.evaluate(
		`(document.querySelector('button.pin[aria-label="Épingler Quotidien"]').click(), true)`,
	);
	await main.evaluate(
		`(document.querySelector('button.pin[aria-label="Épingler Hebdomadaire"]').click(), true)`,
	);
	const [daily] = await waitFor(
		'the daily overlay',
		() => visibleWindows(OVERLAY_TITLES.daily).length && visibleWindows(OVERLAY_TITLES.daily),
	);
	await waitFor('the weekly overlay', () => visibleWindows(OVERLAY_TITLES.weekly).length);
	assert.deepEqual(
		JSON.parse(await main.evaluate(`localStorage.getItem('tavrell.overlays')`)).sort(),
		['daily', 'weekly'],
	);
	const g = geometryOf(daily);
	assert.deepEqual([g.x, g.y, g.width, g.height], [1920 - 340 - 24, 90, 340, 210]);

	const observer = await legionClient(members[1]);
	const overlay = await page(app, 'overlay-daily');
	await waitFor('the overlay tasks', () =>
		overlay.evaluate(`document.querySelectorAll('li.item').length > 0`),
	);
	const before = await main.evaluate(`document.querySelectorAll('.row.done').length`);
	const clicked = await overlay.evaluate(`(() => {
		const item = document.querySelector('li.item:not(.done)');
		if (!item) return null;
		const b = item.querySelector('button.max') || item.querySelector('button.task');
		b.click();
		return item.textContent;
	})()`);
	assert.ok(clicked, 'an open task in the overlay');
	await waitFor('the edit at the other member', () =>
		observer.messages.some(
			(m) =>
				m.type === 'progress' &&
				m.member === members[0] &&
				m.value > 0 &&
				m.task.startsWith('daily.'),
		),
	);
	await waitFor(
		'the edit in the main window',
		async () => (await main.evaluate(`document.querySelectorAll('.row.done').length`)) > before,
	);
	await sleep(800);
	screenshot('overlays-pinned');
	observer.close();
});

/** Which of `pages` (name → inspector session) the pointer's motion at (x, y) reaches: X sends
 * it through the windows' input shapes, as it does clicks. */
async function pointerReaches(pages, x, y) {
	for (const p of Object.values(pages))
		await p.evaluate(`(window.__moves === undefined &&
			addEventListener('mousemove', () => window.__moves++, true), window.__moves = 0, true)`);
	run('xdotool', ['mousemove', '--sync', String(x), String(y)]);
	run('xdotool', ['mousemove', '--sync', String(x + 3), String(y + 2)]);
	return waitFor('the pointer motion', async () => {
		for (const [name, p] of Object.entries(pages))
			if ((await p.evaluate('window.__moves')) > 0) return name;
		return null;
	});
}

/** _NET_WM_WINDOW_OPACITY of a window as a fraction, or null when the property is absent. */
function windowOpacity(id) {
	const m = run('xprop', ['-id', id, '_NET_WM_WINDOW_OPACITY']).out.match(/= (\d+)/);
	return m ? Number(m[1]) / 0xffffffff : null;
}

/** The colour X shows at (x, y) of the screen, as [r, g, b] 0–255. */
function pixelAt(x, y) {
	const out = execFileSync('import', [
		'-window',
		'root',
		'-crop',
		`1x1+${x}+${y}`,
		'-depth',
		'8',
		'txt:-',
	]).toString();
	const m = out.match(/#([0-9A-Fa-f]{6})/);
	assert.ok(m, out);
	const n = parseInt(m[1], 16);
	return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

test('click-through: clicks at the overlay reach the window beneath, the mark shows, the tray gives the clicks back; opacity reaches X', async () => {
	const main = await page(app, 'main');
	const overlay = await page(app, 'overlay-daily');
	const [daily] = visibleWindows(OVERLAY_TITLES.daily);
	const [mainId] = visibleWindows(MAIN_TITLE);
	// A point of the overlay's list with the main window beneath it, above the weekly overlay
	// (which lies partly under the daily one).
	const g = geometryOf(daily);
	const m = geometryOf(mainId);
	const [weeklyId] = visibleWindows(OVERLAY_TITLES.weekly);
	const w = weeklyId ? geometryOf(weeklyId) : { x: 0, y: 1e6, width: 0, height: 0 };
	const x = Math.max(g.x, m.x) + 10;
	const y = g.y + 42;
	assert.ok(x < g.x + g.width && x < m.x + m.width && y > m.y, 'the two windows overlap');
	assert.ok(y < w.y || x >= w.x + w.width || x < w.x, 'no other overlay at that point');
	const both = { overlay, main };
	// No window manager under Xvfb keeps the overlay above: an earlier test may have raised the
	// main window over it.
	run('xdotool', ['windowraise', daily]);
	assert.equal(await pointerReaches(both, x, y), 'overlay', 'the overlay takes the pointer');

	await overlay.evaluate(
		`(document.querySelector('button[title="Laisser passer les clics"]').click(), true)`,
	);
	await waitFor('the mark', () =>
		overlay.evaluate(`!!document.querySelector('[title="Clics traversants"]')`),
	);
	await waitFor('the click-through', async () => (await pointerReaches(both, x, y)) === 'main');
	// The click lands in the main window and goes no further than this listener.
	await main.evaluate(`(window.__clicks = [], ['mousedown', 'mouseup', 'click'].forEach((t) =>
		addEventListener(t, (e) => (t === 'mousedown' && __clicks.push(1), e.preventDefault(),
			e.stopPropagation()), true)), true)`);
	await overlay.evaluate(
		`(window.__clicks = [], addEventListener('mousedown', () => __clicks.push(1), true), true)`,
	);
	run('xdotool', ['click', '1']);
	await waitFor(
		'the click in the window beneath',
		async () => (await main.evaluate('__clicks.length')) > 0,
	);
	assert.equal(await overlay.evaluate('__clicks.length'), 0, 'the overlay saw no click');

	clickMenu(trayItem(), 'overlays-clickable');
	await waitFor(
		'the overlay taking the pointer again',
		async () => (await pointerReaches(both, x, y)) === 'overlay',
	);
	await waitFor('the mark gone', async () =>
		overlay.evaluate(`!document.querySelector('[title="Clics traversants"]')`),
	);

	await overlay.evaluate(`(() => {
		const range = document.querySelector('input[aria-label="Opacité"]');
		range.value = '40';
		range.dispatchEvent(new Event('input', { bubbles: true }));
		return true;
	})()`);
	await waitFor(
		'the faded background',
		async () =>
			(await overlay.evaluate(
				`getComputedStyle(document.querySelector('.overlay')).backgroundColor`,
			)) === 'rgba(14, 13, 11, 0.4)',
	);
	// Only the background fades: the window as a whole (and so its text) stays opaque.
	assert.equal(windowOpacity(daily), null, 'no opacity on the whole window');
	assert.ok(
		run('xwininfo', ['-id', daily]).out.match(/Depth: 32/),
		'the overlay has a visual with alpha',
	);

	// The weekly overlay stays click-through over the restart below.
	const weekly = await page(app, 'overlay-weekly');
	await weekly.evaluate(`__TAVRELL__.invoke('overlay_set_click_through', { value: true })`);
	assert.match(
		await main.evaluate(
			`__TAVRELL__.invoke('overlay_set_opacity', { value: 0.5 }).catch((e) => e.message)`,
		),
		/opération non autorisée/,
		'the main window has no overlay look',
	);
});

test('opacity over a busy picture: the background fades, read back from X under a compositor; 100 % and 40 % side by side', async () => {
	const picture = join(shots, 'busy.png');
	const grey = join(shots, 'grey.png');
	execFileSync('/usr/bin/convert', [
		'-size',
		'700x420',
		'plasma:red-blue',
		'-swirl',
		'200',
		picture,
	]);
	execFileSync('/usr/bin/convert', ['-size', '700x420', 'xc:#808080', grey]);
	const [daily] = visibleWindows(OVERLAY_TITLES.daily);
	const g = geometryOf(daily);
	const overlay = await page(app, 'overlay-daily');
	const setOpacity = (v) =>
		overlay.evaluate(`__TAVRELL__.invoke('overlay_set_opacity', { value: ${v} }).then(() => true)`);
	const faded = (v) =>
		waitFor(`the background at ${v}`, async () =>
			(
				await overlay.evaluate(
					`getComputedStyle(document.querySelector('.overlay')).backgroundColor`,
				)
			).endsWith(v === 1 ? 'rgb(14, 13, 11)' : `, ${v})`),
		);
	run('xdotool', ['mousemove', '--sync', '1', '1']); // the hover control hidden
	const compositor = spawn('xcompmgr', [], { stdio: 'ignore' });
	const shown = [];
	const show = async (file, title) => {
		const viewer = spawn(
			'display',
			['-title', title, '-geometry', `+${g.x - 200}+${g.y - 40}`, file],
			{
				stdio: 'ignore',
			},
		);
		shown.push(viewer);
		await waitFor(
			title,
			() => run('xdotool', ['search', '--onlyvisible', '--name', title]).code === 0,
		);
		run('xdotool', ['windowraise', daily]);
		await sleep(500); // a frame of the compositor: no state to wait on
	};
	// A point of the list's background, below the last row, where no text is drawn.
	const spot = [g.x + g.width - 12, g.y + g.height - 40];
	try {
		// Over a mid-grey frame, faded while shown (nothing raised or exposed in between): 40 %
		// of the panel's colour and 60 % of the grey, then the panel's colour again.
		await setOpacity(1);
		await faded(1);
		await show(grey, 'grey-frame');
		await setOpacity(0.4);
		await faded(0.4);
		const expected = [14, 13, 11].map((c) => 0.4 * c + 0.6 * 128);
		const near = (px) => px.every((c, i) => Math.abs(c - expected[i]) <= 8);
		await waitFor(`the composited background near ${expected}`, () => near(pixelAt(...spot)));
		await setOpacity(1);
		await faded(1);
		await waitFor('the opaque background', () => pixelAt(...spot).every((c) => c <= 20));

		await show(picture, 'busy-frame');
		const crop = `${g.width + 240}x${g.height + 80}+${g.x - 220}+${g.y - 40}`;
		const at = (name) => {
			const file = join(shots, `${name}.png`);
			execFileSync('import', ['-window', 'root', '-crop', crop, file]);
			return file;
		};
		at('overlay-100');
		await setOpacity(0.4);
		await faded(0.4);
		await waitFor('the picture through the background', () => pixelAt(...spot).some((c) => c > 40));
		at('overlay-40');
	} finally {
		for (const v of shown) v.kill();
		compositor.kill();
	}
});

test('global keys: Ctrl+Shift+F9 hides every shown overlay and shows them again; a key another client holds is refused in French', async () => {
	const shown = () =>
		visibleWindows(OVERLAY_TITLES.daily).length + visibleWindows(OVERLAY_TITLES.weekly).length;
	assert.equal(shown(), 2);
	run('xdotool', ['key', 'ctrl+shift+F9']);
	await waitFor('the overlays hidden', () => shown() === 0);
	run('xdotool', ['key', 'ctrl+shift+F9']);
	await waitFor('the overlays shown again', () => shown() === 2);

	const dir = mkdtempSync(join(tmpdir(), 'tavrell-grab-'));
	const grabber = join(dir, 'grab_key');
	execFileSync('cc', ['-o', grabber, join(root, 'tests/gtk/grab_key.c'), '-lX11']);
	const holder = spawn(grabber, ['F7'], { stdio: ['ignore', 'pipe', 'ignore'] });
	try {
		await new Promise((resolve) => holder.stdout.once('data', resolve));
		const main = await page(app, 'main');
		const refusal = await main.evaluate(
			`__TAVRELL__.invoke('hotkeys_set', { id: 'toggle-overlays', key: 'Ctrl+Shift+F7' }).then(() => 'bound', (e) => e.message)`,
		);
		assert.equal(
			refusal,
			'Ce raccourci est déjà utilisé par un autre programme. Choisissez-en un autre.',
		);
		// The former key still works.
		run('xdotool', ['key', 'ctrl+shift+F9']);
		await waitFor('hidden by the former key', () => shown() === 0);
		run('xdotool', ['key', 'ctrl+shift+F9']);
		await waitFor('shown by the former key', () => shown() === 2);
	} finally {
		holder.kill();
	}
});

test('tray: the startup entry writes and removes the autostart entry, the check mark follows', async () => {
	const item = trayItem();
	const entryFile = join(home.XDG_CONFIG_HOME, 'autostart/fr.tavrell.checklist.desktop');
	const toggle = () => menuEntry(item, 'startup').entry.toggle;
	assert.equal(toggle(), 0);
	clickMenu(item, 'startup');
	await waitFor('the autostart entry', () => existsSync(entryFile));
	assert.match(readFileSync(entryFile, 'utf8'), /^Exec=".*tavrell-checklist" --demarrage$/m);
	await waitFor('the check mark', () => toggle() === 1);
	clickMenu(item, 'startup');
	await waitFor('the entry removed', () => !existsSync(entryFile));
	await waitFor('the check mark cleared', () => toggle() === 0);
});

test('tray: the quit entry ends the program with code 0 and writes the window geometry', async () => {
	clickMenu(trayItem(), 'quit');
	assert.equal(await exitCodeWithin(app, 15000), 0);
	const state = JSON.parse(
		readFileSync(join(home.XDG_CONFIG_HOME, 'fr.tavrell.checklist/.window-state.json'), 'utf8'),
	);
	assert.deepEqual(Object.keys(state).sort(), [
		'main',
		'overlay-daily',
		'overlay-once',
		'overlay-weekly',
	]);
	assert.deepEqual(Object.keys(state.main), [
		'width',
		'height',
		'x',
		'y',
		'prev_x',
		'prev_y',
		'maximized',
		'visible',
		'decorated',
		'fullscreen',
		'click_through',
		'opacity',
		'monitor',
	]);
	assert.equal(state.main.width, 1360);
	assert.equal(state['overlay-daily'].opacity, 0.4);
	assert.equal(state['overlay-daily'].click_through, false);
	assert.equal(state['overlay-weekly'].click_through, true);
	assert.equal(state['overlay-daily'].x, 1920 - 340 - 24);
});

test('--demarrage: the main window stays hidden, the pinned overlays come back, the tray item exists', async () => {
	app = launch(home, ['--demarrage']);
	await waitFor('the tray item', () => trayItem());
	await waitFor('the daily overlay', () => visibleWindows(OVERLAY_TITLES.daily).length);
	await waitFor('the weekly overlay', () => visibleWindows(OVERLAY_TITLES.weekly).length);
	assert.equal(visibleWindows(MAIN_TITLE).length, 0);
	// Their look came back with them.
	await waitFor('the daily opacity', async () =>
		(await page(app, 'overlay-daily')).evaluate(
			`getComputedStyle(document.querySelector('.overlay')).backgroundColor === 'rgba(14, 13, 11, 0.4)'`,
		),
	);
	await waitFor('the mark on the weekly overlay', async () =>
		(await page(app, 'overlay-weekly')).evaluate(
			`!!document.querySelector('[title="Clics traversants"]')`,
		),
	);
	const main = await page(app, 'main');
	assert.equal(await main.evaluate('document.visibilityState'), 'hidden');
	// The hidden main window still signs in, flushes edits and reconnects on time: its timers
	// are not slowed down the way a background tab's are (to one a second or less).
	await main.evaluate(
		`(window.__t0 = performance.now(), window.__n = 0, window.__tick = setInterval(() => {
			if (++window.__n === 20) (window.__t1 = performance.now(), clearInterval(window.__tick));
		}, 50), true)`,
	);
	await waitFor('twenty ticks of a 50 ms timer', () => main.evaluate('window.__t1 !== undefined'));
	const took = await main.evaluate('window.__t1 - window.__t0');
	assert.ok(took < 5000, `twenty 50 ms ticks took ${took} ms`);
	await sleep(800);
	screenshot('demarrage-overlays');
});

test('tray: the unpin-all entry hides them and the main page hears "overlay-closed" for each', async () => {
	const main = await page(app, 'main');
	await main.evaluate(
		`(window.__closed = [], __TAVRELL__.listen('overlay-closed', (k) => window.__closed.push(k)), true)`,
	);
	clickMenu(trayItem(), 'unpin-all');
	await waitFor(
		'the overlays hidden',
		() =>
			visibleWindows(OVERLAY_TITLES.daily).length === 0 &&
			visibleWindows(OVERLAY_TITLES.weekly).length === 0,
	);
	const closed = await waitFor('both events', async () => {
		const c = await main.evaluate('window.__closed');
		return c.length >= 2 && c;
	});
	assert.deepEqual([...closed].sort(), ['daily', 'weekly']);
	await waitFor(
		'the pinning store cleared',
		async () =>
			JSON.parse((await main.evaluate(`localStorage.getItem('tavrell.overlays')`)) ?? '[]')
				.length === 0,
	);
});

test('second launch with --demarrage brings the hidden main window forward and exits 0', async () => {
	const second = launch(home, ['--demarrage'], { inspect: false });
	assert.equal(await exitCodeWithin(second, 15000), 0);
	await waitFor('the main window', () => visibleWindows(MAIN_TITLE).length);
	const main = await page(app, 'main');
	await waitFor(
		'the page visible',
		async () => (await main.evaluate('document.visibilityState')) === 'visible',
	);
	clickMenu(trayItem(), 'quit');
	assert.equal(await exitCodeWithin(app, 15000), 0);
});

test('a page whose process keeps dying is reloaded a few times, then shows an error instead of looping', async () => {
	const crashing = launch(makeHome('crash'));
	const main = await page(crashing, 'main', 60000); // a cold start on a busy machine
	await waitFor('the sign-in screen', () =>
		main.evaluate(`document.body.textContent.includes('Se connecter avec Discord')`),
	);
	const webProcesses = () =>
		run('pgrep', ['-P', String(crashing.child.pid), '-f', 'WebKitWebProcess'])
			.out.split('\n')
			.filter(Boolean)
			.sort();
	for (let i = 1; i <= 4; i++) {
		if (i > 1) await sleep(1500); // every window's process is back
		const before = await waitFor(
			'a web process',
			() => webProcesses().length > 0 && webProcesses(),
		);
		for (const pid of before) process.kill(Number(pid), 'SIGKILL');
		if (i < 4) await waitFor(`reload ${i}`, () => webProcesses().some((p) => !before.includes(p)));
	}
	// The pages stay down: no page of the page set comes back (the window shows an error).
	await sleep(5000);
	const labels = (await crashing.inspector.pages()).map((p) => p.label);
	assert.ok(!labels.includes('main'), `pages: ${JSON.stringify(labels)}`);
	screenshot('crashed-page');
	// It stays so: no process comes and goes any more.
	const settled = webProcesses();
	await sleep(3000);
	assert.deepEqual(webProcesses(), settled);
	crashing.child.kill('SIGTERM');
	assert.equal(await exitCodeWithin(crashing, 15000), 0);
});

test('an edit made with the link down survives "Quitter" and reaches another member after a restart', async () => {
	const catalogue = JSON.parse(readFileSync(join(root, 'ui/model/catalogue.json'), 'utf8'));
	const task = catalogue.tasks.find((t) => t.freq === 'daily' && t.target === 1);
	const row = `document.querySelector('[aria-label^=${JSON.stringify(task.label + ' : ')}]')`;
	const pressed = (p) => p.evaluate(`${row}?.getAttribute('aria-pressed') ?? null`);
	const heard = (client, value) =>
		client.messages.some(
			(m) =>
				m.type === 'progress' && m.member === members[0] && m.task === task.id && m.value === value,
		);

	app = launch(home); // still signed in from the runs above
	const main = await page(app, 'main');
	await waitFor('the own sheet', async () => (await pressed(main)) !== null);
	// Done while online, so that the offline edit opens it again: the demo only ever ticks.
	if ((await pressed(main)) !== 'true') {
		await main.evaluate(`(${row}.click(), true)`);
		await waitFor('the tick at the server', () => heard(keeper, 1));
	}

	await stopServer();
	await waitFor('the link lost', () =>
		main.evaluate(`document.body.textContent.includes('Reconnexion…')`),
	);
	await main.evaluate(`(${row}.click(), true)`);
	await waitFor('the edit shown', async () => (await pressed(main)) === 'false');
	const kept = await main.evaluate(
		`Object.keys(localStorage).filter((k) => k.startsWith('tavrell.pending.')).map((k) => localStorage.getItem(k))`,
	);
	assert.equal(kept.length, 1, `one record kept: ${kept}`);
	assert.deepEqual(
		JSON.parse(kept[0]).edits.map((e) => [e.task, e.value]),
		[[task.id, 0]],
	);
	clickMenu(await waitFor('the tray item', () => trayItem()), 'quit');
	assert.equal(await exitCodeWithin(app, 15000), 0);

	await startServer();
	const observer = await legionClient(members[1]);
	app = launch(home);
	await waitFor('the edit at the other member', () => heard(observer, 0), 30000);
	const again = await page(app, 'main');
	await waitFor(
		'the record removed once acknowledged',
		async () =>
			!(await again.evaluate(
				`Object.keys(localStorage).some((k) => k.startsWith('tavrell.pending.'))`,
			)),
	);
	observer.close();
	clickMenu(await waitFor('the tray item', () => trayItem()), 'quit');
	assert.equal(await exitCodeWithin(app, 15000), 0);
});

test('monitors: an overlay remembered on a monitor that is gone comes back at the same place on the screen there is; one half off the screen comes back whole', async () => {
	const elsewhere = makeHome('monitors');
	const dir = join(elsewhere.XDG_CONFIG_HOME, 'fr.tavrell.checklist');
	mkdirSync(dir, { recursive: true });
	const record = (x, y) => ({
		width: 340,
		height: 210,
		x,
		y,
		prev_x: x,
		prev_y: y,
		maximized: false,
		visible: true,
		decorated: false,
		fullscreen: false,
	});
	// The daily one as a release before overlays had a look or a monitor wrote it; the weekly
	// one 24 pixels from the right edge of a second screen, to the right, that is gone now.
	const weekly = {
		...record(1920 + 1920 - 24 - 380, 150),
		width: 380,
		height: 400,
		monitor: { x: 1920, y: 0, width: 1920, height: 1080, scale: 1 },
	};
	writeFileSync(
		join(dir, '.window-state.json'),
		JSON.stringify({ 'overlay-daily': record(1800, 1000), 'overlay-weekly': weekly }),
	);
	const other = launch(elsewhere);
	try {
		const main = await page(other, 'main');
		await main.evaluate(`__TAVRELL__.invoke('pin_section', { freq: 'daily' }).then(() => true)`);
		await main.evaluate(`__TAVRELL__.invoke('pin_section', { freq: 'weekly' }).then(() => true)`);
		for (const title of [OVERLAY_TITLES.daily, OVERLAY_TITLES.weekly]) {
			// This program's window, not the one of the program the other tests run.
			const mine = () => {
				const r = run('xdotool', [
					'search',
					'--all', // every condition, not any one of them
					'--onlyvisible',
					'--pid',
					String(other.child.pid),
					'--name',
					`^${title}$`,
				]);
				return r.code === 0 && r.out.split('\n').filter(Boolean);
			};
			const [id] = await waitFor(title, () => mine().length && mine());
			const g = geometryOf(id);
			assert.ok(
				g.x >= 0 && g.y >= 0 && g.x + g.width <= 1920 && g.y + g.height <= 1080,
				`${title} whole on the screen: ${JSON.stringify(g)}`,
			);
			if (title === OVERLAY_TITLES.weekly)
				assert.deepEqual([g.x, g.y], [1920 - 24 - 380, 150], 'the same place on this screen');
		}
	} finally {
		other.child.kill('SIGTERM');
		await exitCodeWithin(other, 15000);
	}
});
