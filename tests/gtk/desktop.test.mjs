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
import { sleep, trayMenuIds, waitFor } from '../../e2e/helpers.mjs';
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
	const env = { ...process.env, ...home };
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
let serverArgs;
let members = [];

/** Starts the Legion server with `serverArgs` (the same data each time); resolves once it
 * answers. */
async function startServer() {
	server = spawn(serverProgram, serverArgs, { stdio: ['ignore', 'ignore', 'inherit'] });
	await waitFor('the Legion server', async () => (await fetch(`${base}/healthz`)).ok);
}

async function stopServer() {
	const exited = new Promise((r) => (server.exitCode !== null ? r() : server.once('exit', r)));
	server.kill('SIGTERM');
	await exited;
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
	serverArgs = [
		'--demo',
		'--data-dir',
		data,
		'--pages',
		pages,
		'--port',
		String(port),
		'--address',
		'127.0.0.1',
		'--time-zone',
		'UTC',
		'--daily-hour',
		String(nextHour),
	];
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
	server?.kill();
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
	]);
	assert.equal(state.main.width, 1360);
	assert.equal(state['overlay-daily'].x, 1920 - 340 - 24);
});

test('--demarrage: the main window stays hidden, the pinned overlays come back, the tray item exists', async () => {
	app = launch(home, ['--demarrage']);
	await waitFor('the tray item', () => trayItem());
	await waitFor('the daily overlay', () => visibleWindows(OVERLAY_TITLES.daily).length);
	await waitFor('the weekly overlay', () => visibleWindows(OVERLAY_TITLES.weekly).length);
	assert.equal(visibleWindows(MAIN_TITLE).length, 0);
	const main = await page(app, 'main');
	assert.equal(await main.evaluate('document.visibilityState'), 'hidden');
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
