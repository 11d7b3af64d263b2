// Fan-out benchmark: 1,200 WebSocket connections on loopback, one member editing every 20 ms;
// our Legion server against a baseline broadcast server written with Node's `ws` package.
// Prints deliveries per server-CPU-second, last-delivery p50 / p99 (from the "set" to its
// arrival at the last of the 1,200 connections) and server memory per idle connection.
//
//   node tools/bench/server-fanout.mjs [connections=1200] [edits=500] [interval-ms=20]
//
// The clients run in two worker threads; on a small machine they share the cores with the
// server, so compare the two rows of one run rather than absolute figures.
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import { spawn } from 'node:child_process';
import { readFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import WebSocket from 'ws';

const now = () => performance.timeOrigin + performance.now();

if (!isMainThread) {
	// A worker: opens its share of connections, then records when each progress arrives.
	const { url, tokens, edits } = workerData;
	const arrivals = new Float64Array(edits).fill(0); // latest arrival of edit k here
	let ready = 0;
	let done = 0;
	for (const token of tokens) {
		const ws = new WebSocket(url, { perMessageDeflate: false });
		let count = 0;
		ws.on('open', () => ws.send(JSON.stringify({ type: 'auth', token })));
		ws.on('message', (data) => {
			const text = data.toString();
			if (text.includes('"hello"')) {
				if (++ready === tokens.length) parentPort.postMessage({ ready: true });
				return;
			}
			if (!text.includes('"progress"')) return;
			const t = now();
			if (count < edits && t > arrivals[count]) arrivals[count] = t;
			if (++count === edits && ++done === tokens.length) {
				parentPort.postMessage({ arrivals });
			}
		});
		ws.on('error', (e) => parentPort.postMessage({ error: String(e) }));
	}
} else {
	const [connections = 1200, edits = 500, interval = 20] = process.argv.slice(2).map(Number);
	const root = resolve(import.meta.dirname, '../..');
	const members = Array.from({ length: 30 }, (_, i) => ({
		id: String(1000 + i),
		name: `Membre ${i}`,
		registered: true,
	}));

	function start(command, args) {
		const proc = spawn(command, args, { stdio: ['ignore', 'pipe', 'inherit'] });
		return new Promise((ok, fail) => {
			let out = '';
			proc.stdout.on('data', (d) => {
				out += d;
				const m = /127\.0\.0\.1:(\d+)/.exec(out);
				if (m) ok({ proc, port: Number(m[1]) });
			});
			proc.on('exit', (code) => fail(new Error(`${command} exited ${code}`)));
		});
	}
	const cpuSeconds = (pid) => {
		const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
		return (Number(f[11]) + Number(f[12])) / 100; // utime + stime, in clock ticks of 10 ms
	};
	const rssKiB = (pid) =>
		Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

	async function tokensFor(port, ours) {
		if (!ours) return members.map((m) => m.id);
		const out = [];
		for (const m of members) {
			const res = await fetch(`http://127.0.0.1:${port}/auth/discord/callback`, {
				method: 'POST',
				body: new URLSearchParams({ member: m.id, client: 'browser' }),
				redirect: 'manual',
			});
			const ticket = new URL(res.headers.get('location'), 'http://x').searchParams.get('ticket');
			const ws = new WebSocket(`ws://127.0.0.1:${port}/ws`);
			out.push(
				await new Promise((ok) => {
					ws.on('open', () => ws.send(JSON.stringify({ type: 'auth', ticket })));
					ws.on('message', (d) => {
						const msg = JSON.parse(d.toString());
						if (msg.type === 'session') {
							ws.close();
							ok(msg.token);
						}
					});
				}),
			);
		}
		return out;
	}

	async function run(name, command, args, ours) {
		const { proc, port } = await start(command, args);
		const url = `ws://127.0.0.1:${port}/ws`;
		const tokens = await tokensFor(port, ours);
		await new Promise((r) => setTimeout(r, 300));
		const rssBefore = rssKiB(proc.pid);
		const shares = [[], []];
		for (let i = 0; i < connections; i++) shares[i % 2].push(tokens[i % tokens.length]);
		const workers = shares.map(
			(share) =>
				new Worker(new URL(import.meta.url), { workerData: { url, tokens: share, edits } }),
		);
		const results = workers.map(
			(w) =>
				new Promise((ok, fail) => {
					w.on('message', (m) => {
						if (m.error) fail(new Error(m.error));
						if (m.arrivals) ok(m.arrivals);
					});
				}),
		);
		await Promise.all(
			workers.map((w) => new Promise((ok) => w.on('message', (m) => m.ready && ok()))),
		);
		await new Promise((r) => setTimeout(r, 1000));
		const rssIdle = rssKiB(proc.pid);

		// The editor: its own connection, one "set" every `interval` ms.
		const editor = new WebSocket(url, { perMessageDeflate: false });
		await new Promise((ok) => editor.on('open', ok));
		editor.send(JSON.stringify({ type: 'auth', token: tokens[0] }));
		await new Promise((ok) => editor.once('message', ok));
		const sentAt = new Float64Array(edits);
		const cpuStart = cpuSeconds(proc.pid);
		for (let k = 0; k < edits; k++) {
			sentAt[k] = now();
			// Values alternate so that every "set" is a change.
			editor.send(
				JSON.stringify({
					type: 'set',
					task: 'weekly.fissure-tickets',
					value: (k % 21) + 1,
					seq: k + 1,
				}),
			);
			const next = sentAt[0] + (k + 1) * interval - now();
			if (next > 0) await new Promise((r) => setTimeout(r, next));
		}
		const all = await Promise.race([
			Promise.all(results),
			new Promise((_, fail) =>
				setTimeout(() => fail(new Error(`${name}: deliveries missing`)), 60000),
			),
		]);
		const cpu = cpuSeconds(proc.pid) - cpuStart;
		const latency = Array.from(sentAt, (t, k) => Math.max(...all.map((a) => a[k])) - t).sort(
			(a, b) => a - b,
		);
		const pick = (q) => latency[Math.min(latency.length - 1, Math.floor(q * latency.length))];
		const deliveries = edits * connections;
		await Promise.all(workers.map((w) => w.terminate()));
		editor.close();
		proc.kill('SIGTERM');
		return {
			name,
			deliveries,
			cpu,
			perCpuSecond: deliveries / cpu,
			p50: pick(0.5),
			p99: pick(0.99),
			perConnectionKiB: (rssIdle - rssBefore) / connections,
		};
	}

	const dataDir = mkdtempSync(join(tmpdir(), 'tavrell-bench-'));
	const roster = join(dataDir, 'roster.json');
	writeFileSync(roster, JSON.stringify({ members }));
	const bin =
		process.env.TAVRELL_SERVER_BIN ?? join(root, 'build/native/server/tavrell-legion-server');
	try {
		// On a busy machine the load drifts between runs: BENCH_BASELINE_FIRST=1 swaps the order.
		const runOurs = () =>
			run(
				'tavrell-legion-server',
				bin,
				['--port', '0', '--data-dir', dataDir, '--roster', roster],
				true,
			);
		const runBase = () =>
			run(
				'node ws baseline',
				process.execPath,
				[join(root, 'tools/bench/server-baseline.mjs')],
				false,
			);
		let ours, base;
		if (process.env.BENCH_BASELINE_FIRST) {
			base = await runBase();
			ours = await runOurs();
		} else {
			ours = await runOurs();
			base = await runBase();
		}
		console.log(`fan-out: ${connections} connections, ${edits} edits every ${interval} ms`);
		console.log(
			'server                  deliveries  cpu s   deliveries/cpu-s  p50 ms   p99 ms   KiB/idle conn',
		);
		for (const r of [ours, base]) {
			console.log(
				`${r.name.padEnd(22)}  ${String(r.deliveries).padStart(10)}  ${r.cpu.toFixed(2).padStart(5)}  ${Math.round(r.perCpuSecond).toString().padStart(16)}  ${r.p50.toFixed(2).padStart(6)}  ${r.p99.toFixed(2).padStart(7)}  ${r.perConnectionKiB.toFixed(1).padStart(14)}`,
			);
		}
		console.log(
			`ratio: ${(ours.perCpuSecond / base.perCpuSecond).toFixed(2)}× deliveries per cpu-second, p99 ${(ours.p99 / base.p99).toFixed(2)}× the baseline's`,
		);
	} finally {
		rmSync(dataDir, { recursive: true, force: true });
	}
}
