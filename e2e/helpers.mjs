// What the end-to-end suites, the release fixtures and the benchmarks share about the programs
// they start: a server that prints the loopback port it listens on, a quiet headless Chromium
// a test certificate, waiting for a condition and the tray menu's entries. No test hooks here, so plain scripts may import it too.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, readFileSync } from 'node:fs';
import { isIP } from 'node:net';
import { join, resolve } from 'node:path';

const root = resolve(import.meta.dirname, '..');

/** Flags that keep the system Chromium quiet and off the network in tests. */
export const CHROMIUM_ARGS = Object.freeze([
	'--no-sandbox',
	'--disable-gpu',
	'--disable-quic',
	'--no-first-run',
	'--disable-background-networking',
	'--disable-component-update',
	'--disable-sync',
]);

/**
 * Starts `command` with `args` (`options` go to `spawn`) and resolves once it prints the
 * 127.0.0.1 port it listens on, with that port, the process, `exited` (resolves to its
 * `{ code, signal }`) and `output()` (all it wrote so far). Rejects with what it wrote if it
 * exits first or says nothing within `timeout` ms.
 */
export async function spawnListening(command, args, options = {}, timeout = 10000) {
	const proc = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
	let output = '';
	proc.stderr.on('data', (d) => (output += d));
	const exited = new Promise((r) => proc.on('exit', (code, signal) => r({ code, signal })));
	const port = await new Promise((resolvePort, reject) => {
		const timer = setTimeout(() => reject(new Error('server did not start: ' + output)), timeout);
		proc.stdout.on('data', (d) => {
			output += d;
			const m = /127\.0\.0\.1:(\d+)/.exec(output);
			if (m) {
				clearTimeout(timer);
				resolvePort(Number(m[1]));
			}
		});
		exited.then(({ code }) => {
			clearTimeout(timer);
			reject(Object.assign(new Error(`server exited ${code}: ${output}`), { code, output }));
		});
	});
	return { proc, port, exited, output: () => output };
}

/**
 * A self-signed test certificate for `name` (`localhost`, or an address such as `127.0.0.1`),
 * valid two days, written as `key.pem` (mode 0600) and `cert.pem` in `dir`; resolves to both
 * as Buffers, `cert` also serving as the CA a client trusts.
 */
export function testCertificate(dir, name) {
	const key = join(dir, 'key.pem');
	const cert = join(dir, 'cert.pem');
	const alt = isIP(name) ? `IP:${name}` : `DNS:${name}`;
	execFileSync(
		'openssl',
		[
			'req',
			'-x509',
			'-newkey',
			'rsa:2048',
			'-nodes',
			'-days',
			'2',
			'-keyout',
			key,
			'-out',
			cert,
		].concat(['-subj', `/CN=${name}`, '-addext', `subjectAltName=${alt}`]),
		{ stdio: 'ignore' },
	);
	chmodSync(key, 0o600);
	return { key: readFileSync(key), cert: readFileSync(cert) };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls `fn` every 250 ms until it gives a truthy value (returned) or `timeout` ms pass; an
 * error thrown by the last try is named in the failure. */
export async function waitFor(what, fn, timeout = 20000) {
	const end = Date.now() + timeout;
	let last;
	while (Date.now() < end) {
		try {
			const v = await fn();
			if (v) return v;
		} catch (e) {
			last = e;
		}
		await sleep(250);
	}
	throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

/** The tray menu's entry ids, top to bottom, as the program's table lists them (separators
 * have an empty id): every platform's menu shows them in that order, so a test finds an entry
 * by its id. */
export function trayMenuIds() {
	const source = readFileSync(join(root, 'src/core/tray_menu.cpp'), 'utf8');
	const table = source.split('tray_menu::entries[]{')[1].split('};')[0];
	return [...table.matchAll(/^\s*\{"([^"]*)",/gm)].map((m) => m[1]);
}
