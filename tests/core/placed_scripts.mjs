// Runs the scripts the host places into every page in a bare page-like context and checks the
// bridge contract that ui/host.ts is written against.
// usage: node placed_scripts.mjs <tavrell_url_tool>
import { execFileSync } from 'node:child_process';
import assert from 'node:assert/strict';
import vm from 'node:vm';

const tool = process.argv[2];
const scriptsFor = (label) =>
	JSON.parse(execFileSync(tool, ['--scripts', label], { encoding: 'utf8' }));
const relayScript = JSON.parse(execFileSync(tool, ['--relay'], { encoding: 'utf8' }));

function page(label, transport = 'webkit', { relayLate = false } = {}) {
	const posted = [];
	const clickListeners = [];
	class HTMLAnchorElement {
		constructor(href, target = '') {
			this.href = href;
			this.target = target;
			this.parentElement = null;
		}
	}
	// The document is shared by the page's script world and, on WebKitGTK, the relay's world.
	const listeners = new Map();
	const document = {
		addEventListener: (type, f) => {
			if (type === 'click') clickListeners.push(f);
			listeners.set(type, [...(listeners.get(type) ?? []), f]);
		},
		dispatchEvent: (event) => {
			for (const f of listeners.get(event.type) ?? []) f(event);
			return !event.defaultPrevented;
		},
	};
	class CustomEvent {
		constructor(type, init) {
			this.type = type;
			this.detail = init ? init.detail : null;
			this.cancelable = !!(init && init.cancelable);
			this.defaultPrevented = false;
		}
		preventDefault() {
			if (this.cancelable) this.defaultPrevented = true;
		}
	}
	const window = {
		document,
		HTMLAnchorElement,
		EventTarget,
		CustomEvent,
		setTimeout,
		Notification: function Original() {},
	};
	const post = (text) => posted.push(JSON.parse(text));
	// On WebKitGTK the transport exists only in the relay's world, never in the page's.
	const relayWorld = {
		document,
		CustomEvent,
		webkit: { messageHandlers: { tavrell: { postMessage: post } } },
	};
	relayWorld.window = relayWorld;
	const startRelay = () => vm.runInContext(relayScript, vm.createContext(relayWorld));
	if (transport === 'webkit' && !relayLate) startRelay();
	if (transport === 'webview2') window.chrome = { webview: { postMessage: post } };
	window.window = window;
	const context = vm.createContext(window);
	for (const s of scriptsFor(label)) vm.runInContext(s, context);
	if (transport === 'webkit' && relayLate) startRelay();
	const click = (anchor, keys = {}) => {
		let prevented = false;
		const event = {
			target: anchor,
			ctrlKey: false,
			shiftKey: false,
			...keys,
			preventDefault: () => (prevented = true),
		};
		for (const f of clickListeners) f(event);
		return prevented;
	};
	const run = (code) => vm.runInContext(code, context);
	return { window, posted, click, run, HTMLAnchorElement };
}

const tick = () => new Promise((r) => setImmediate(r));
let passed = 0;
let failed = 0;
async function check(name, body) {
	try {
		await body();
		passed++;
	} catch (e) {
		failed++;
		console.error(`FAIL ${name}\n${e.stack}`);
	}
}

await check('bridge global carries the label and cannot be replaced', () => {
	const p = page('overlay-weekly');
	const b = p.window.__TAVRELL__;
	assert.equal(b.label, 'overlay-weekly');
	assert.ok(Object.isFrozen(b));
	p.run('window.__TAVRELL__ = {label: "main"}');
	assert.equal(p.window.__TAVRELL__.label, 'overlay-weekly');
});

for (const transport of ['webkit', 'webview2']) {
	await check(`invoke resolves and rejects through ${transport}`, async () => {
		const p = page('main', transport);
		const b = p.window.__TAVRELL__;
		const before = p.posted.length; // the notification script asks once at start
		const ok = b.invoke('pin_section', { freq: 'daily' });
		const bad = b.invoke('pin_section', { freq: 'Daily' });
		const none = b.invoke('show_main_window');
		const calls = p.posted.slice(before);
		assert.deepEqual(
			calls.map((c) => [c.cmd, c.args]),
			[
				['pin_section', { freq: 'daily' }],
				['pin_section', { freq: 'Daily' }],
				['show_main_window', {}],
			],
		);
		assert.equal(new Set(calls.map((c) => c.id)).size, 3);
		p.run(`window.__TAVRELL__.__reply({"id":${calls[1].id},"err":"liste inconnue"})`);
		p.run(`window.__TAVRELL__.__reply({"id":${calls[0].id},"ok":null})`);
		p.run(`window.__TAVRELL__.__reply({"id":${calls[2].id},"ok":{"width":3}})`);
		assert.equal(await ok, null);
		// The page's own Error (another realm here than this script's).
		await assert.rejects(
			bad,
			(e) => e.constructor.name === 'Error' && e.message === 'liste inconnue',
		);
		assert.deepEqual({ ...(await none) }, { width: 3 });
	});
}

await check(
	'on WebKitGTK, messages posted before the relay starts wait for it, in order',
	async () => {
		const p = page('main', 'webkit', { relayLate: true });
		assert.deepEqual(
			p.posted.map((m) => m.cmd),
			['notification_is_permission_granted'],
		);
		p.window.__TAVRELL__.invoke('show_main_window');
		p.window.__TAVRELL__.emit('ping');
		assert.deepEqual(
			p.posted.map((m) => m.cmd ?? m.emit),
			['notification_is_permission_granted', 'show_main_window', 'ping'],
		);
	},
);

await check('listen, unlisten, dispatch and emit', async () => {
	const p = page('main');
	const b = p.window.__TAVRELL__;
	const seen = [];
	const stop = b.listen('overlay-closed', (key) => seen.push(['a', key]));
	b.listen('overlay-closed', (key) => seen.push(['b', key]));
	b.listen('deep-link://new-url', () => {
		throw new Error('a faulty listener');
	});
	p.run('window.__TAVRELL__.__dispatch("overlay-closed","daily")');
	stop();
	p.run('window.__TAVRELL__.__dispatch("overlay-closed","once")');
	assert.deepEqual(seen, [
		['a', 'daily'],
		['b', 'daily'],
		['b', 'once'],
	]);
	b.emit('pins-changed', { daily: true });
	b.emit('ping');
	assert.deepEqual(p.posted.slice(-2), [
		{ emit: 'pins-changed', payload: { daily: true } },
		{ emit: 'ping', payload: null },
	]);
	// A faulty listener is reported asynchronously and does not stop the others.
	const errors = [];
	process.once('uncaughtException', (e) => errors.push(e.message));
	p.run('window.__TAVRELL__.__dispatch("deep-link://new-url",["x"])');
	await new Promise((r) => setTimeout(r, 5));
	assert.deepEqual(errors, ['a faulty listener']);
});

await check('links with target _blank, Ctrl or Shift go to the host opener', () => {
	const p = page('main');
	const A = p.HTMLAnchorElement;
	const opened = () => p.posted.filter((m) => m.cmd === 'opener_open_url').map((m) => m.args.url);
	assert.equal(p.click(new A('https://discord.com/', '_blank')), true);
	assert.equal(p.click(new A('mailto:a@b.fr'), { ctrlKey: true }), true);
	assert.equal(p.click(new A('tel:+33'), { shiftKey: true }), true);
	assert.equal(p.click(new A('https://x/')), false); // a plain click stays in the web view
	assert.equal(p.click(new A('javascript:alert(1)', '_blank')), false);
	assert.equal(p.click(new A('tavrell://app/x', '_blank')), false);
	const inner = { parentElement: new A('http://a/', '_blank') };
	assert.equal(p.click(inner), true);
	assert.deepEqual(opened(), ['https://discord.com/', 'mailto:a@b.fr', 'tel:+33', 'http://a/']);
});

await check('Notification asks the host and shows through it', async () => {
	const p = page('main');
	const N = p.window.Notification;
	assert.equal(N.permission, 'default');
	const ask = p.posted.find((m) => m.cmd === 'notification_is_permission_granted');
	assert.ok(ask);
	p.run(`window.__TAVRELL__.__reply({"id":${ask.id},"ok":true})`);
	await tick();
	assert.equal(N.permission, 'granted');
	const request = N.requestPermission();
	const req = p.posted.find((m) => m.cmd === 'notification_request_permission');
	p.run(`window.__TAVRELL__.__reply({"id":${req.id},"ok":"granted"})`);
	assert.equal(await request, 'granted');
	new N('Réinitialisation', { body: '3 tâches' });
	new N('Sans corps');
	const shown = p.posted.filter((m) => m.cmd === 'notification_notify').map((m) => m.args);
	assert.deepEqual(shown, [
		{ title: 'Réinitialisation', body: '3 tâches' },
		{ title: 'Sans corps', body: '' },
	]);
});

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
