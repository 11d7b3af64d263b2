// The shipped nginx site (packaging/nginx) in front of the real server, with a throwaway
// self-signed certificate: the page set, the dev sign-in and the live WebSocket all work over
// https/wss, plain http is sent to https, and an idle WebSocket outlives nginx's default
// 60-second proxy timeout.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import http from 'node:http';
import net from 'node:net';
import { join, resolve } from 'node:path';
import { Client, startServer, tempDir } from './server-harness.mjs';
import { testCertificate } from './helpers.mjs';

const root = resolve(import.meta.dirname, '..');
const NGINX = '/usr/sbin/nginx';
const AELIS = '118034250000000000';
const DORVAN = '42';
// Longer than nginx's default proxy_read_timeout (60 s) and shorter than the server's own
// ping after 150 s of silence: only the site's timeouts keep this connection open.
const QUIET_MS = 66_000;

function freePort() {
	return new Promise((done, fail) => {
		const s = net.createServer().listen(0, '127.0.0.1', () => {
			const { port } = s.address();
			s.close(() => done(port));
		});
		s.on('error', fail);
	});
}

/** One request; `ca` trusts the test certificate. Resolves with status, headers and body. */
function request(url, { method = 'GET', headers = {}, body, ca } = {}) {
	const lib = url.startsWith('https:') ? https : http;
	return new Promise((done, fail) => {
		const req = lib.request(url, { method, headers, ca }, (res) => {
			let text = '';
			res.setEncoding('utf8');
			res.on('data', (d) => (text += d));
			res.on('end', () => done({ status: res.statusCode, headers: res.headers, body: text }));
		});
		req.on('error', fail);
		req.end(body);
	});
}

/** The shipped site with this machine's ports and certificate; everything else as shipped. */
function siteConfig({ upstream, tls, plain, dir }) {
	let site = readFileSync(join(root, 'packaging/nginx/tavrell-legion.conf'), 'utf8');
	const swaps = [
		['server 127.0.0.1:8787;', `server 127.0.0.1:${upstream};`],
		['listen 443 ssl http2;', `listen 127.0.0.1:${tls} ssl http2;`],
		['listen 80;', `listen 127.0.0.1:${plain};`],
		['/etc/letsencrypt/live/carnet.example.org/fullchain.pem', join(dir, 'cert.pem')],
		['/etc/letsencrypt/live/carnet.example.org/privkey.pem', join(dir, 'key.pem')],
		[
			'include snippets/tavrell-legion-proxy.conf;',
			`include ${join(root, 'packaging/nginx/tavrell-legion-proxy.conf')};`,
		],
	];
	for (const [from, to] of swaps) {
		assert.ok(site.includes(from), `the site file has "${from}"`);
		site = site.replace(from, to);
	}
	// IPv6 listeners are left out: the test binds loopback only.
	site = site.replace(/^\s*listen \[::\].*$/gm, '');
	const temp = (name) => `${name}_temp_path ${join(dir, name)};`;
	return `daemon off;
worker_processes 1;
pid ${join(dir, 'nginx.pid')};
error_log ${join(dir, 'error.log')} notice;
events { worker_connections 256; }
http {
    access_log off;
    ${['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'].map(temp).join('\n    ')}
${site}
}
`;
}

describe('Legion server behind nginx with TLS', () => {
	let server;
	let nginx;
	let dir;
	let ca;
	let base;
	let plainBase;

	before(async () => {
		server = await startServer();
		dir = tempDir('tavrell-nginx-');
		// nginx's workers (nobody) need to enter the folder for their temp paths; the key stays 0600.
		chmodSync(dir, 0o755);
		ca = testCertificate(dir, '127.0.0.1').cert;
		const [tls, plain] = [await freePort(), await freePort()];
		writeFileSync(join(dir, 'nginx.conf'), siteConfig({ upstream: server.port, tls, plain, dir }));
		for (const name of ['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'])
			mkdirSync(join(dir, name));
		nginx = spawn(NGINX, ['-e', join(dir, 'error.log'), '-p', dir, '-c', join(dir, 'nginx.conf')], {
			stdio: ['ignore', 'ignore', 'pipe'],
		});
		let stderr = '';
		nginx.stderr.on('data', (d) => (stderr += d));
		base = `https://127.0.0.1:${tls}`;
		plainBase = `http://127.0.0.1:${plain}`;
		for (let i = 0; ; i++) {
			try {
				await request(`${base}/healthz`, { ca });
				break;
			} catch (e) {
				if (nginx.exitCode !== null || i > 100)
					throw new Error(
						`nginx did not start: ${stderr} ${readFileSync(join(dir, 'error.log'), 'utf8')}`,
					);
				await new Promise((r) => setTimeout(r, 100));
			}
		}
	});

	after(async () => {
		if (nginx && nginx.exitCode === null) {
			const gone = new Promise((r) => nginx.once('exit', r));
			nginx.kill('SIGQUIT');
			await gone;
		}
		await server?.stop();
		server?.cleanup();
		if (dir) rmSync(dir, { recursive: true, force: true });
	});

	/** The dev sign-in through the proxy, then the WebSocket over wss with the ticket. */
	async function signInThrough(member) {
		const res = await request(`${base}/auth/discord/callback`, {
			method: 'POST',
			headers: { 'content-type': 'application/x-www-form-urlencoded' },
			body: new URLSearchParams({ member, client: 'browser' }).toString(),
			ca,
		});
		assert.equal(res.status, 303);
		const back = new URL(res.headers.location, `${base}/auth/discord`);
		assert.equal(back.origin, base, 'the browser comes back to the public https address');
		const ticket = back.searchParams.get('ticket');
		const client = await Client.open(`${base.replace('https:', 'wss:')}/ws`, { ticket }, { ca });
		const session = await client.next('session');
		const hello = await client.next('hello');
		return { client, token: session.token, hello };
	}

	test('a WebSocket left silent longer than nginx’s default timeout still gets live edits', async () => {
		// Nothing else runs meanwhile: any message would reset the proxy's idle clock.
		const quiet = await signInThrough(AELIS);
		await new Promise((r) => setTimeout(r, 500));
		quiet.client.messages.length = 0; // what follows the sign-in (its own presence)
		await new Promise((r) => setTimeout(r, QUIET_MS));
		assert.deepEqual(quiet.client.messages, [], 'the connection stayed silent');
		const other = await signInThrough(DORVAN);
		other.client.send({ type: 'set', task: 'daily.nightmare', value: 2, seq: 1 });
		await other.client.next('progress');
		const seen = await quiet.client.next((m) => m.type === 'progress' && m.member === DORVAN, 5000);
		assert.equal(seen.value, 2);
		await Promise.all([other.client.close(), quiet.client.close()]);
	});

	test('the page set and the health check over https, with the server’s headers intact', async () => {
		const health = await request(`${base}/healthz`, { ca });
		assert.equal(health.status, 200);
		assert.equal(health.body, 'ok\n');
		const index = await request(`${base}/`, { ca });
		assert.equal(index.status, 200);
		assert.match(index.body, /<html/);
		assert.match(index.headers['content-security-policy'], /default-src 'self'/);
		assert.match(index.headers['strict-transport-security'], /max-age=/);
		const script = /src="\.?(\/assets\/[^"]+\.js)"/.exec(index.body)[1];
		const js = await request(`${base}${script}`, { ca });
		assert.equal(js.status, 200);
		assert.match(js.headers['content-type'], /^text\/javascript/);
		const direct = await request(`${server.base}${script}`);
		assert.equal(js.body, direct.body);
	});

	test('plain http is sent to the same address over https', async () => {
		const res = await request(`${plainBase}/some/page?x=1`);
		assert.equal(res.status, 301);
		assert.equal(
			res.headers.location,
			`https://127.0.0.1/some/page?x=1`,
			'the public site listens on 443',
		);
	});

	test('the dev sign-in page and the live protocol over wss: an edit reaches another member', async () => {
		const page = await request(`${base}/auth/discord?client=desktop`, { ca });
		assert.equal(page.status, 200);
		assert.match(page.body, /Aelis · Officier/);

		const dorvan = await signInThrough(DORVAN);
		assert.equal(dorvan.hello.me, DORVAN);
		const watcher = await Client.open(
			`${base.replace('https:', 'wss:')}/ws`,
			{ token: dorvan.token },
			{ ca },
		);
		await watcher.next('hello');
		dorvan.client.send({ type: 'set', task: 'daily.nightmare', value: 1, seq: 1 });
		const own = await dorvan.client.next('progress');
		assert.equal(own.ack, 1);
		const seen = await watcher.next((m) => m.type === 'progress' && m.member === DORVAN);
		assert.equal(seen.value, 1);
		assert.equal(seen.ack, undefined);
		await Promise.all([dorvan.client.close(), watcher.close()]);
	});
});
