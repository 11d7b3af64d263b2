// The desktop program as installed by its package (/usr/bin, entry in /usr/share/applications),
// started from the PATH in a scratch home under Xvfb and a session bus of its own: the URL
// scheme is left to the system's entry, a second launch hands its URL over, start at log-in is
// written by command name, "Quitter" ends it. suite.sh looks at the same home after the purge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { sleep, trayMenuIds, waitFor as waitUntil } from '../../e2e/helpers.mjs';

const home = process.env.TAVRELL_PKG_HOME;
const env = {
	...process.env,
	PATH: '/usr/local/bin:/usr/bin:/bin',
	HOME: home,
	XDG_CONFIG_HOME: join(home, '.config'),
	XDG_DATA_HOME: join(home, '.local/share'),
	XDG_CACHE_HOME: join(home, '.cache'),
	XDG_RUNTIME_DIR: join(home, 'run'),
	XDG_DATA_DIRS: '/usr/local/share:/usr/share',
};
const AUTOSTART = join(env.XDG_CONFIG_HOME, 'autostart/fr.tavrell.checklist.desktop');
const USER_SCHEME_ENTRY = join(env.XDG_DATA_HOME, 'applications/fr.tavrell.checklist.desktop');

// The installed program starts slowly the first time.
const waitFor = (what, fn, timeout = 30000) => waitUntil(what, fn, timeout);

function gdbus(dest, path, method, ...args) {
	const r = spawnSync(
		'gdbus',
		['call', '--session', '--dest', dest, '--object-path', path, '--method', method, ...args],
		{ encoding: 'utf8' },
	);
	if (r.status !== 0) throw new Error(r.stderr.trim());
	return r.stdout.trim();
}

/** The program's tray item among those the watcher knows. */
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
				? { service: entry, path: '/org/ayatana/NotificationItem/fr_tavrell_checklist' }
				: { service: entry.slice(0, slash), path: entry.slice(slash) };
		try {
			if (
				/fr_tavrell_checklist/.test(
					gdbus(
						item.service,
						item.path,
						'org.freedesktop.DBus.Properties.Get',
						'org.kde.StatusNotifierItem',
						'Id',
					),
				)
			)
				return item;
		} catch {
			/* another item */
		}
	}
	return null;
}

function menu(item) {
	const prop = gdbus(
		item.service,
		item.path,
		'org.freedesktop.DBus.Properties.Get',
		'org.kde.StatusNotifierItem',
		'Menu',
	);
	const path = prop.match(/objectpath '([^']+)'/)[1];
	const layout = gdbus(
		item.service,
		path,
		'com.canonical.dbusmenu.GetLayout',
		'--',
		'0',
		'-1',
		'[]',
	);
	// Item 0 is the menu itself; its children are the entries.
	const entries = [...layout.matchAll(/\((\d+), \{([^}]*)\}/g)]
		.filter((m) => m[1] !== '0')
		.map((m) => ({
			id: m[1],
			label: m[2].match(/'label': <'([^']*)'>/)?.[1],
			toggle: Number(m[2].match(/'toggle-state': <(-?\d+)>/)?.[1]),
		}));
	// The entries in the order of the program's table, found by id.
	const ids = trayMenuIds();
	assert.equal(entries.length, ids.length, 'one menu entry per row of the table');
	const entry = (id) => entries[ids.indexOf(id)];
	return {
		entry,
		click(id) {
			const e = entry(id);
			assert.ok(id !== '' && e, `menu entry ${id}`);
			gdbus(item.service, path, 'com.canonical.dbusmenu.Event', '--', e.id, 'clicked', '<"">', '0');
		},
	};
}

function launch(args = []) {
	const child = spawn('tavrell-checklist', args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
	let stderr = '';
	child.stderr.on('data', (d) => (stderr += d));
	const exited = new Promise((r) => child.on('exit', (code, signal) => r(code ?? signal)));
	return { child, exited, stderr: () => stderr };
}

const within = (p, ms) => Promise.race([p, sleep(ms).then(() => 'still running')]);

let watcher;
let app;

before(() => {
	assert.ok(home, 'TAVRELL_PKG_HOME is set');
	mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true });
	chmodSync(env.XDG_RUNTIME_DIR, 0o700);
	watcher = spawn('status-notifier-watcher', [], { stdio: 'ignore' });
});

after(async () => {
	if (app && app.child.exitCode === null) {
		app.child.kill('SIGTERM');
		await within(app.exited, 10000);
	}
	watcher?.kill();
});

test('started from the PATH, it leaves the scheme to the system entry and names it the default', async () => {
	app = launch();
	await waitFor('the tray item', () => trayItem());
	const mimeapps = join(env.XDG_CONFIG_HOME, 'mimeapps.list');
	await waitFor('the default scheme handler', () => existsSync(mimeapps));
	assert.match(
		readFileSync(mimeapps, 'utf8'),
		/^x-scheme-handler\/tavrell-checklist=fr\.tavrell\.checklist\.desktop$/m,
	);
	assert.equal(existsSync(USER_SCHEME_ENTRY), false, 'no per-user scheme entry');
});

test('a second launch with a tavrell-checklist:// URL hands it to the running copy and exits 0', async () => {
	const second = launch(['tavrell-checklist://login?ticket=abc']);
	assert.equal(await within(second.exited, 15000), 0, second.stderr());
	assert.equal(app.child.exitCode, null, 'the first copy keeps running');
});

test('start at log-in is written with the command name and TryExec, then the quit entry ends it with 0', async () => {
	const item = trayItem();
	assert.equal(menu(item).entry('startup').toggle, 0);
	menu(item).click('startup');
	await waitFor('the autostart entry', () => existsSync(AUTOSTART));
	const text = readFileSync(AUTOSTART, 'utf8');
	assert.match(text, /^Exec="tavrell-checklist" --demarrage$/m);
	assert.match(text, /^TryExec=tavrell-checklist$/m);
	assert.doesNotMatch(text, /\/usr\/bin/);
	menu(item).click('quit');
	assert.equal(await within(app.exited, 15000), 0, app.stderr());
});
