// Idle-connection flood: the Legion server under a 1,024-descriptor limit while thousands of
// TCP connections sit open without sending a byte. Prints /healthz latency (p50, p99, failures)
// seen from another address, the server's CPU use and log growth during the flood, for this
// build and, side by side, for a baseline build (TAVRELL_BASELINE_SERVER=path, e.g. a build
// of the main branch).
//
//   node tools/bench/server-idle-flood.mjs [connections=2000] [addresses=1] [probes=200]
//
// addresses > 1 spreads the flood over 127.0.0.2 … 127.0.0.(addresses+1).
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { request } from 'node:http';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const root = resolve(import.meta.dirname, '../..');
const [connections = 2000, addresses = 1, probes = 200] = process.argv.slice(2).map(Number);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function cpuSeconds(pid) {
	const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
	return (Number(fields[11]) + Number(fields[12])) / 100; // utime + stime, in clock ticks
}

function healthz(port) {
	const t0 = performance.now();
	return new Promise((done) => {
		const req = request(
			{ host: '127.0.0.1', port, path: '/healthz', agent: false, timeout: 2000 },
			(res) => {
				res.resume();
				res.on('end', () => done(res.statusCode === 200 ? performance.now() - t0 : null));
			},
		);
		req.on('timeout', () => req.destroy());
		req.on('error', () => done(null));
		req.end();
	});
}

async function run(name, binary) {
	const dataDir = mkdtempSync(join(tmpdir(), 'tavrell-flood-'));
	const proc = spawn(
		'prlimit',
		['--nofile=1024:1024', '--', binary, '--port', '0', '--data-dir', dataDir],
		{ stdio: ['ignore', 'pipe', 'pipe'] },
	);
	let log = 0;
	proc.stderr.on('data', (d) => (log += d.length));
	const port = await new Promise((ok, fail) => {
		let out = '';
		proc.stdout.on('data', (d) => {
			out += d;
			const m = /127\.0\.0\.1:(\d+)/.exec(out);
			if (m) ok(Number(m[1]));
		});
		proc.on('exit', (code) => fail(new Error(`${name}: server exited ${code}`)));
	});

	const sockets = [];
	await Promise.all(
		Array.from({ length: connections }, (_, i) => {
			const localAddress = `127.0.0.${2 + (i % addresses)}`;
			return new Promise((done) => {
				const s = connect({ host: '127.0.0.1', port, localAddress });
				s.on('error', () => {});
				s.once('connect', done);
				s.once('close', done);
				sockets.push(s);
			});
		}),
	);
	await sleep(500);
	const cpu0 = cpuSeconds(proc.pid);
	const log0 = log;
	const t0 = performance.now();
	const times = [];
	let failures = 0;
	for (let i = 0; i < probes; i++) {
		const ms = await healthz(port);
		if (ms === null) failures += 1;
		else times.push(ms);
	}
	const wall = (performance.now() - t0) / 1000;
	const cpu = (cpuSeconds(proc.pid) - cpu0) / wall;
	const held = sockets.filter((s) => !s.destroyed && s.readyState === 'open').length;
	sockets.forEach((s) => s.destroy());
	proc.kill('SIGTERM');
	await new Promise((r) => proc.once('exit', r));
	rmSync(dataDir, { recursive: true, force: true });

	times.sort((a, b) => a - b);
	const pct = (p) =>
		times.length ? times[Math.min(times.length - 1, Math.floor(p * times.length))] : NaN;
	return {
		name,
		held,
		p50: pct(0.5).toFixed(2),
		p99: pct(0.99).toFixed(2),
		failures: `${failures}/${probes}`,
		serverCpu: `${(cpu * 100).toFixed(0)} %`,
		logKiBs: (log - log0) / 1024 / wall,
	};
}

const builds = [['this build', join(root, 'build/native/server/tavrell-legion-server')]];
if (process.env.TAVRELL_BASELINE_SERVER)
	builds.push(['baseline', resolve(process.env.TAVRELL_BASELINE_SERVER)]);
console.log(
	`idle flood: ${connections} connections from ${addresses} address(es), ${probes} /healthz, ` +
		`descriptor limit 1024, load ${(await import('node:os')).loadavg()[0].toFixed(2)}`,
);
const rows = [];
for (const [name, binary] of builds) rows.push(await run(name, binary));
console.table(
	rows.map((r) => ({
		build: r.name,
		'held open': r.held,
		'healthz p50 ms': r.p50,
		'healthz p99 ms': r.p99,
		'healthz failed': r.failures,
		'server CPU': r.serverCpu,
		'log KiB/s': r.logKiBs.toFixed(1),
	})),
);
