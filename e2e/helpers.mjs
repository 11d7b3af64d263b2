// What the end-to-end suites, the desktop suite, the release fixtures and the benchmarks share
// about the programs they start: a server that prints the loopback port it listens on, the
// Legion server itself, a quiet headless Chromium, a test certificate, waiting for a condition
// and the tray menu's entries. No test hooks here, so plain scripts may import it too.
import { execFileSync, spawn } from 'node:child_process';
import {
	chmodSync,
	existsSync,
	mkdtempSync,
	readFileSync,
	rmSync,
	statSync,
	writeFileSync,
} from 'node:fs';
import { isIP } from 'node:net';
import { tmpdir } from 'node:os';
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

/** The newest built server: tools/test.sh builds build/native before the e2e suites. */
export function serverBinary() {
	if (process.env.TAVRELL_SERVER_BIN) return process.env.TAVRELL_SERVER_BIN;
	const candidates = ['build/native', 'build/server']
		.map((dir) => join(root, dir, 'server/tavrell-legion-server'))
		.filter((p) => existsSync(p));
	if (!candidates.length) throw new Error('tavrell-legion-server is not built');
	return candidates.sort((a, b) => statSync(b).mtimeMs - statSync(a).mtimeMs)[0];
}

/**
 * The server's command line. TAVRELL_SERVER_LAUNCH names a program the server is started
 * through (the packaging suite runs the installed server the way its service unit does).
 */
function launch(binary, args) {
	const wrapper = process.env.TAVRELL_SERVER_LAUNCH;
	return wrapper ? [wrapper, [binary, ...args]] : [binary, args];
}

export function tempDir(prefix = 'tavrell-server-') {
	return mkdtempSync(join(tmpdir(), prefix));
}

/**
 * Starts the Legion server. Options: binary (else `serverBinary()`), port (0: any free one),
 * pages (the page set it serves, else dist/), dataDir (reused across restarts), roster (members
 * written to a file; null for none, as in demo mode), args (extra flags), wrap (a command the
 * server runs under, e.g. prlimit and its flags). Resolves once it listens, with its base URL.
 */
export async function startServer({
	binary = serverBinary(),
	port = 0,
	pages = join(root, 'dist'),
	dataDir = tempDir(),
	roster = null,
	args = [],
	wrap = [],
} = {}) {
	const rosterFile = join(dataDir, 'roster-fixture.json');
	if (roster) writeFileSync(rosterFile, JSON.stringify({ members: roster }));
	const flags = [
		'--port',
		String(port),
		'--data-dir',
		dataDir,
		...(roster ? ['--roster', rosterFile] : []),
	];
	const [program, programArgs] = launch(binary, [...flags, '--pages', pages, ...args]);
	const command = [...wrap, program, ...programArgs];
	const listening = await spawnListening(command[0], command.slice(1));
	const { proc, exited, output } = listening;
	return {
		port: listening.port,
		base: `http://127.0.0.1:${listening.port}`,
		ws: `ws://127.0.0.1:${listening.port}/ws`,
		dataDir,
		rosterFile,
		proc,
		output,
		writeRoster(members) {
			writeFileSync(rosterFile, JSON.stringify({ members }));
		},
		async stop(signal = 'SIGTERM') {
			if (proc.exitCode === null && proc.signalCode === null) proc.kill(signal);
			return exited;
		},
		cleanup() {
			rmSync(dataDir, { recursive: true, force: true });
		},
	};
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
