// The real server facing hostile clients on loopback: idle connections by the thousand under
// a lowered descriptor limit, names and origins of other web sites (DNS rebinding), and peers
// that go silent without closing.
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { connect } from 'node:net';
import { after, before, describe, test } from 'node:test';
import WebSocket from 'ws';
import { signIn, startServer } from './server-harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** One HTTP request with the given headers; resolves with status, headers and body. */
function get(port, path, { headers = {}, method = 'GET', body, timeout = 3000 } = {}) {
	return new Promise((resolve, reject) => {
		const req = request(
			{ host: '127.0.0.1', port, path, method, headers, agent: false, timeout },
			(res) => {
				let text = '';
				res.on('data', (d) => (text += d));
				res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
			},
		);
		req.on('timeout', () => req.destroy(new Error(`no answer to ${path} in ${timeout} ms`)));
		req.on('error', reject);
		req.end(body);
	});
}

/** `count` TCP connections from `localAddress` that never send a byte; `open()` counts those
 * the server has not closed. */
async function idleConnections(port, count, localAddress) {
	const sockets = [];
	await Promise.all(
		Array.from(
			{ length: count },
			() =>
				new Promise((resolve) => {
					const s = connect({ host: '127.0.0.1', port, localAddress });
					s.on('error', () => {});
					s.once('connect', resolve);
					s.once('close', resolve);
					sockets.push(s);
				}),
		),
	);
	return {
		open: () => sockets.filter((s) => !s.destroyed && s.readyState === 'open').length,
		destroy: () => sockets.forEach((s) => s.destroy()),
	};
}

/**
 * One raw HTTP/1.1 request on a connection of its own from `localAddress`, left open afterwards
 * (keep-alive): resolves with the status ('closed' when the server closed without answering)
 * and the socket.
 */
function rawRequest(port, lines, localAddress = '127.0.0.1') {
	return new Promise((resolve) => {
		const socket = connect({ host: '127.0.0.1', port, localAddress });
		let answer = '';
		socket.on('error', () => {});
		socket.on('data', (d) => {
			answer += d.toString('latin1');
			const m = /^HTTP\/1\.1 (\d+)/.exec(answer);
			if (m) resolve({ status: Number(m[1]), socket });
		});
		socket.on('close', () => resolve({ status: 'closed', socket }));
		socket.on('connect', () =>
			socket.write(`GET /healthz HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n${lines.join('')}\r\n`),
		);
	});
}

/** Resolves once `check()` holds, or fails after `ms`. */
async function until(check, ms, what) {
	const end = Date.now() + ms;
	while (!check()) {
		if (Date.now() > end) assert.fail(`${what} within ${ms} ms`);
		await sleep(50);
	}
}

describe('a server short of file descriptors', { timeout: 120_000 }, () => {
	test('2,000 idle connections from one address leave /healthz answering the others', async () => {
		const server = await startServer({ wrap: ['prlimit', '--nofile=1024:1024', '--'] });
		const attack = await idleConnections(server.port, 2000, '127.0.0.2');
		try {
			await sleep(500);
			for (let i = 0; i < 20; i++) {
				const res = await get(server.port, '/healthz', { timeout: 2000 });
				assert.equal(res.status, 200);
			}
			assert.ok(attack.open() <= 128, `${attack.open()} connections held from one address`);
		} finally {
			attack.destroy();
			await server.stop();
			server.cleanup();
		}
	});

	test('connections past the limit are turned away without a flood of log, then served again', async () => {
		const server = await startServer({ wrap: ['prlimit', '--nofile=256:256', '--'] });
		const waves = [];
		try {
			const logged = server.output().length;
			// Under the cap per address, over the descriptors in all.
			for (let i = 2; i < 10; i++)
				waves.push(await idleConnections(server.port, 50, `127.0.0.${i}`));
			await sleep(1500);
			const grown = server.output().length - logged;
			assert.ok(grown < 2000, `${grown} bytes of log while at the limit`);
			waves.forEach((w) => w.destroy());
			let answered = false;
			for (let i = 0; i < 30 && !answered; i++) {
				answered = await get(server.port, '/healthz', { timeout: 500 }).then(
					(r) => r.status === 200,
					() => false,
				);
				if (!answered) await sleep(100);
			}
			assert.ok(answered, '/healthz answers once the idle connections are gone');
		} finally {
			waves.forEach((w) => w.destroy());
			await server.stop();
			server.cleanup();
		}
	});
});

describe('connections that send no request', { timeout: 60_000 }, () => {
	test('a connection without a complete first request is closed after a few seconds', async () => {
		const server = await startServer();
		try {
			const silent = await idleConnections(server.port, 1, '127.0.0.2');
			// Half a request: the header never ends.
			const partial = connect({ host: '127.0.0.1', port: server.port });
			partial.on('error', () => {});
			partial.write(`GET /healthz HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\n`);
			const partialClosed = new Promise((r) => partial.once('close', r));
			await until(() => silent.open() === 0, 15_000, 'the silent connection was not closed');
			await Promise.race([
				partialClosed,
				sleep(15_000).then(() => assert.fail('the half request was not closed')),
			]);
			// A connection that asked once and waits for its next request is another matter.
			const kept = await rawRequest(server.port, []);
			assert.equal(kept.status, 200);
			await sleep(1000);
			assert.equal(kept.socket.destroyed, false);
			kept.socket.destroy();
		} finally {
			await server.stop();
			server.cleanup();
		}
	});

	test('with the connection cap full of idle connections, the oldest makes room for a new one', async () => {
		// Idle connections are kept long enough to see which of them make room.
		const server = await startServer({
			args: ['--max-connections', '40', '--first-request-timeout-ms', '60000'],
		});
		const waves = [];
		try {
			for (let i = 2; i < 6; i++)
				waves.push(await idleConnections(server.port, 10, `127.0.0.${i}`));
			const held = () => waves.reduce((n, w) => n + w.open(), 0);
			await until(() => held() === 40, 5000, 'forty idle connections were not held');
			// Five clients that ask and stay connected (keep-alive) each take an idle one's place.
			const kept = [];
			for (let i = 0; i < 5; i++) {
				const res = await rawRequest(server.port, []);
				kept.push(res.socket);
				assert.equal(res.status, 200);
			}
			// The first wave was the oldest: it gave its places.
			await until(
				() => waves[0].open() === 5,
				5000,
				`the oldest idle connections did not make room (${waves.map((w) => w.open())})`,
			);
			assert.deepEqual(
				waves.map((w) => w.open()),
				[5, 10, 10, 10],
			);
			kept.forEach((s) => s.destroy());
		} finally {
			waves.forEach((w) => w.destroy());
			await server.stop();
			server.cleanup();
		}
	});
});

describe('behind a reverse proxy', { timeout: 60_000 }, () => {
	test('the client named in X-Forwarded-For by a configured proxy is held to the cap per address', async () => {
		const server = await startServer({
			args: ['--max-connections-per-address', '2', '--proxy-addresses', '127.0.0.1,127.0.0.3'],
		});
		const sockets = [];
		const ask = async (forwardedFor, from = '127.0.0.1') => {
			const r = await rawRequest(
				server.port,
				forwardedFor === null ? [] : [`X-Forwarded-For: ${forwardedFor}\r\n`],
				from,
			);
			sockets.push(r.socket);
			return r.status;
		};
		try {
			assert.equal(await ask('203.0.113.5'), 200);
			assert.equal(await ask('198.51.100.1, 203.0.113.5'), 200);
			const cases = [
				// The same client again, by itself, behind a spoofed entry, through a second proxy.
				['203.0.113.5', 503],
				['198.51.100.7, 203.0.113.5', 503],
				['203.0.113.5, 127.0.0.3', 503],
				// Other clients, and the proxy's own requests, are not held back by it.
				['203.0.113.6', 200],
				['203.0.113.5, 203.0.113.7', 200],
				[null, 200],
			];
			for (const [forwardedFor, status] of cases) {
				assert.equal(await ask(forwardedFor), status, String(forwardedFor));
			}
			await until(
				() => /connexion refusée de 203\.0\.113\.5 /.test(server.output()),
				5000,
				'the refusal was not logged with the client address',
			);
			// A peer that is no proxy: its header is not believed, its own address is capped.
			const untrusted = [];
			for (const n of [10, 11, 12]) untrusted.push(await ask(`203.0.113.${n}`, '127.0.0.2'));
			assert.deepEqual(untrusted, [200, 200, 'closed']);
		} finally {
			sockets.forEach((s) => s.destroy());
			await server.stop();
			server.cleanup();
		}
	});
});

describe('names and origins of other sites', { timeout: 60_000 }, () => {
	let server;
	before(async () => {
		server = await startServer({ args: ['--allowed-hosts', 'carnet.example.org'] });
	});
	after(async () => {
		await server?.stop();
		server?.cleanup();
	});

	test('HTTP routes answer IP literals, localhost and configured names, refuse any other', async () => {
		const p = server.port;
		const cases = [
			[`127.0.0.1:${p}`, 200],
			[`localhost:${p}`, 200],
			[`[::1]:${p}`, 200],
			['carnet.example.org', 200],
			[`rebind.example:${p}`, 403],
			[`127.0.0.1.rebind.example:${p}`, 403],
		];
		for (const [host, status] of cases) {
			const res = await get(p, '/healthz', { headers: { host } });
			assert.equal(res.status, status, host);
		}
		// Two Host fields: which one the request is for is anybody's guess.
		const twice = await rawRequest(p, ['Host: rebind.example\r\n']);
		assert.equal(twice.status, 400);
		twice.socket.destroy();
		// The dev sign-in, the route a rebinding site is after, gives it no ticket.
		const res = await get(p, '/auth/discord/callback', {
			method: 'POST',
			headers: { host: `rebind.example:${p}`, 'content-type': 'application/x-www-form-urlencoded' },
			body: 'member=118034250000000000&client=browser',
		});
		assert.equal(res.status, 403);
		assert.equal(res.headers.location, undefined);
		assert.doesNotMatch(res.body, /ticket/);
	});

	test('/ws takes its own origin, the desktop pages and clients without one, and refuses others', async () => {
		const cases = [
			[undefined, 'open'],
			[server.base, 'open'],
			['tavrell://app', 'open'],
			['https://tavrell.localhost', 'open'],
			['https://carnet.example.org', 'open'],
			[`http://rebind.example:${server.port}`, 403],
			['null', 403],
		];
		for (const [origin, expected] of cases) {
			const outcome = await new Promise((resolve) => {
				const ws = new WebSocket(server.ws, origin ? { origin } : {});
				ws.on('open', () => {
					ws.close();
					resolve('open');
				});
				ws.on('unexpected-response', (_req, res) => resolve(res.statusCode));
				ws.on('error', (e) => resolve(e.message));
			});
			assert.equal(outcome, expected, String(origin));
		}
	});
});

describe('peers that go silent', { timeout: 60_000 }, () => {
	test('a WebSocket that answers no ping is closed after the idle time; a live one stays', async () => {
		const server = await startServer({
			args: ['--ws-idle-timeout-ms', '1000', '--auth-timeout-ms', '60000'],
		});
		try {
			const live = await signIn(server, '118034250000000000');
			// A client that completes the handshake and then never sends a byte, pongs included.
			const silent = connect({ host: '127.0.0.1', port: server.port });
			silent.on('error', () => {});
			const closed = new Promise((r) => silent.once('close', r));
			let answer = '';
			silent.on('data', (d) => (answer += d.toString('latin1')));
			silent.write(
				`GET /ws HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\nUpgrade: websocket\r\n` +
					'Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n' +
					'Sec-WebSocket-Version: 13\r\n\r\n',
			);
			const outcome = await Promise.race([closed.then(() => 'closed'), sleep(8000)]);
			assert.match(answer, /^HTTP\/1\.1 101/);
			assert.equal(outcome, 'closed', 'the silent peer was dropped');
			await sleep(1500); // past the idle time again: pings went out and were answered
			assert.equal(live.client.socket.readyState, WebSocket.OPEN, 'the answering peer stays');
			await live.client.close();
		} finally {
			await server.stop();
			server.cleanup();
		}
	});
});
