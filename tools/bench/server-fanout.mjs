// Fan-out benchmark: 1,200 WebSocket connections on loopback, one member editing every 20 ms;
// our Legion server against a baseline broadcast server written with Node's `ws` package.
// Prints deliveries per server-CPU-second and server CPU per delivery (with the kernel's share
// of it: on loopback the kernel's send path is most of a delivery), last-delivery p50 / p99
// (from the "set" to its arrival at the last of the connections) and server memory per idle
// connection; then the same table for a real legion: 200 members, one connection each, with
// the same edits.
//
//   node tools/bench/server-fanout.mjs [connections=1200] [edits=500] [interval-ms=20]
//
// TAVRELL_SERVER_BIN names the server to measure (build/native by default); with
// TAVRELL_BEFORE_BIN set, a second build (an earlier commit's) gets its own row in each table,
// for a before/after in one run. BENCH_BASELINE_FIRST=1 runs the rows in reverse order.
//
// The clients run in two worker threads; on a small machine they share the cores with the
// server, so compare the rows of one run rather than absolute figures.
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
	const rosterOf = (size) =>
		Array.from({ length: size }, (_, i) => ({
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
	// utime and stime, in clock ticks of 10 ms.
	const cpuTimes = (pid) => {
		const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
		return { user: Number(f[11]) / 100, system: Number(f[12]) / 100 };
	};
	const rssKiB = (pid) =>
		Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

	async function tokensFor(port, ours, members) {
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

	async function run(name, command, args, ours, { connections, members, interval }) {
		const { proc, port } = await start(command, args);
		const url = `ws://127.0.0.1:${port}/ws`;
		const tokens = await tokensFor(port, ours, members);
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
		const cpuStart = cpuTimes(proc.pid);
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
		const cpuEnd = cpuTimes(proc.pid);
		const system = cpuEnd.system - cpuStart.system;
		const cpu = cpuEnd.user - cpuStart.user + system;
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
			usPerDelivery: (cpu * 1e6) / deliveries,
			systemShare: system / cpu,
			p50: pick(0.5),
			p99: pick(0.99),
			perConnectionKiB: (rssIdle - rssBefore) / connections,
		};
	}

	const bin =
		process.env.TAVRELL_SERVER_BIN ?? join(root, 'build/native/server/tavrell-legion-server');
	const before = process.env.TAVRELL_BEFORE_BIN;

	async function table(title, scenario) {
		const dataDir = mkdtempSync(join(tmpdir(), 'tavrell-bench-'));
		const roster = join(dataDir, 'roster.json');
		writeFileSync(roster, JSON.stringify({ members: scenario.members }));
		const legionServer = (name, program) => () => {
			// Each build keeps its own store: the same "set" sequence starts from nothing.
			const dir = mkdtempSync(join(dataDir, 'data-'));
			return run(
				name,
				program,
				['--port', '0', '--data-dir', dir, '--roster', roster],
				true,
				scenario,
			);
		};
		const rows = [legionServer('tavrell-legion-server', bin)];
		if (before) rows.push(legionServer('tavrell (before)', before));
		rows.push(() =>
			run(
				'node ws baseline',
				process.execPath,
				[join(root, 'tools/bench/server-baseline.mjs')],
				false,
				scenario,
			),
		);
		// On a busy machine the load drifts between runs: BENCH_BASELINE_FIRST=1 swaps the order.
		if (process.env.BENCH_BASELINE_FIRST) rows.reverse();
		const results = [];
		try {
			for (const row of rows) results.push(await row());
		} finally {
			rmSync(dataDir, { recursive: true, force: true });
		}
		if (process.env.BENCH_BASELINE_FIRST) results.reverse();
		console.log(title);
		console.log(
			'server                  deliveries  cpu s  kernel  deliveries/cpu-s  µs cpu/delivery  p50 ms   p99 ms   KiB/idle conn',
		);
		for (const r of results) {
			console.log(
				`${r.name.padEnd(22)}  ${String(r.deliveries).padStart(10)}  ${r.cpu.toFixed(2).padStart(5)}  ${(r.systemShare * 100).toFixed(0).padStart(5)}%  ${Math.round(r.perCpuSecond).toString().padStart(16)}  ${r.usPerDelivery.toFixed(2).padStart(15)}  ${r.p50.toFixed(2).padStart(6)}  ${r.p99.toFixed(2).padStart(7)}  ${r.perConnectionKiB.toFixed(1).padStart(14)}`,
			);
		}
		const base = results.at(-1);
		for (const r of results.slice(0, -1)) {
			console.log(
				`${r.name}: ${(r.perCpuSecond / base.perCpuSecond).toFixed(2)}× the baseline's deliveries per cpu-second, p50 ${(r.p50 / base.p50).toFixed(2)}×, p99 ${(r.p99 / base.p99).toFixed(2)}×, ${(r.perConnectionKiB / base.perConnectionKiB).toFixed(2)}× its memory per idle connection`,
			);
		}
		console.log('');
	}

	await table(`fan-out: ${connections} connections, ${edits} edits every ${interval} ms`, {
		connections,
		members: rosterOf(30),
		interval,
	});
	await table(`a real legion: 200 members, one connection each, ${edits} edits every 20 ms`, {
		connections: 200,
		members: rosterOf(200),
		interval: 20,
	});
}
