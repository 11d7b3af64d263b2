// History load: one address opens `connections` WebSockets with one member's token, each asking
// for six histories (every documented limit kept), over and over by reconnecting, while another
// member edits every 50 ms. Prints the other member's acknowledgement delay (p50, p99, max)
// with and without the load, the history answers the load got per second and the server's CPU,
// for this build and, side by side, a baseline build (TAVRELL_BASELINE_SERVER=path).
//
//   node tools/bench/server-history-load.mjs [connections=126] [seconds=8] [reconnect=1]
//
// reconnect=0: each connection asks its six and stays, one burst in all (the history work alone,
// without the cost of reconnecting).
//
// Every member holds a year of values, so that each answer reads what a real one would.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import WebSocket from 'ws';

const root = resolve(import.meta.dirname, '../..');
const [connections = 126, seconds = 8, reconnect = 1] = process.argv.slice(2).map(Number);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const members = Array.from({ length: 8 }, (_, i) => ({
	id: String(1000 + i),
	name: `Membre ${i}`,
	registered: true,
}));

function cpuSeconds(pid) {
	const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
	return (Number(f[11]) + Number(f[12])) / 100;
}

function start(binary, dataDir, rosterFile) {
	const proc = spawn(
		binary,
		['--port', '0', '--data-dir', dataDir, '--roster', rosterFile, '--message-rate', '1000'],
		{ stdio: ['ignore', 'pipe', 'inherit'] },
	);
	return new Promise((ok, fail) => {
		let out = '';
		proc.stdout.on('data', (d) => {
			out += d;
			const m = /127\.0\.0\.1:(\d+)/.exec(out);
			if (m) ok({ proc, port: Number(m[1]) });
		});
		proc.on('exit', (code) => fail(new Error(`server exited ${code}`)));
	});
}

async function stop(proc) {
	proc.kill('SIGTERM');
	await new Promise((r) => proc.once('exit', r));
}

async function token(port, member) {
	const res = await fetch(`http://127.0.0.1:${port}/auth/discord/callback`, {
		method: 'POST',
		body: new URLSearchParams({ member, client: 'browser' }),
		redirect: 'manual',
	});
	const ticket = new URL(res.headers.get('location'), 'http://x').searchParams.get('ticket');
	const ws = new WebSocket(`ws://127.0.0.1:${port}/ws`);
	const session = await new Promise((ok) => {
		ws.on('open', () => ws.send(JSON.stringify({ type: 'auth', ticket })));
		ws.on('message', (d) => {
			const m = JSON.parse(d.toString());
			if (m.type === 'session') ok(m.token);
		});
	});
	ws.close();
	return session;
}

function open(port, tok, localAddress) {
	const ws = new WebSocket(`ws://127.0.0.1:${port}/ws`, { localAddress, perMessageDeflate: false });
	ws.on('error', () => {});
	ws.on('open', () => ws.send(JSON.stringify({ type: 'auth', token: tok })));
	return ws;
}

/** The other member: one edit every 50 ms, each timed to its acknowledgement. */
function editor(port, tok, ms) {
	const ws = open(port, tok, '127.0.0.1');
	const delays = [];
	let sentAt = 0;
	let seq = 0;
	let timer;
	ws.on('message', (d) => {
		const m = JSON.parse(d.toString());
		if (m.type === 'hello') {
			timer = setInterval(() => {
				if (sentAt) return; // the previous one is still unacknowledged
				sentAt = performance.now();
				ws.send(JSON.stringify({ type: 'set', task: 'once.orb-chests', value: ++seq % 10, seq }));
			}, 50);
		} else if (m.type === 'progress' && m.ack === seq) {
			delays.push(performance.now() - sentAt);
			sentAt = 0;
		}
	});
	return sleep(ms).then(() => {
		clearInterval(timer);
		ws.close();
		delays.sort((a, b) => a - b);
		const pct = (p) => delays[Math.min(delays.length - 1, Math.floor(p * delays.length))];
		return { p50: pct(0.5), p99: pct(0.99), max: delays.at(-1), count: delays.length };
	});
}

/** The load: `connections` sockets of one member, six histories each, reconnecting. */
function load(port, tok, ms) {
	let answers = 0;
	let refused = 0;
	let stopped = false;
	const sockets = new Set();
	const one = () => {
		if (stopped) return;
		const ws = open(port, tok, '127.0.0.2');
		sockets.add(ws);
		let got = 0;
		ws.on('message', (d) => {
			const m = JSON.parse(d.toString());
			if (m.type === 'hello') {
				for (let i = 0; i < 6; i++)
					ws.send(JSON.stringify({ type: 'history', member: members[i % members.length].id }));
			} else if (m.type === 'history') {
				if (m.refused) refused++;
				else answers++;
				if (++got === 6 && reconnect) ws.close();
			}
		});
		ws.on('close', () => {
			sockets.delete(ws);
			one();
		});
	};
	for (let i = 0; i < connections; i++) one();
	return sleep(ms).then(() => {
		stopped = true;
		for (const ws of sockets) ws.terminate();
		return { answers: answers / (ms / 1000), refused: refused / (ms / 1000) };
	});
}

async function run(name, binary) {
	const dataDir = mkdtempSync(join(tmpdir(), 'tavrell-history-'));
	const rosterFile = join(dataDir, 'roster.json');
	writeFileSync(rosterFile, JSON.stringify({ members }));
	// A year of daily values and two years of weekly ones for every member.
	let server = await start(binary, dataDir, rosterFile);
	await stop(server.proc);
	execFileSync('sqlite3', [
		join(dataDir, 'legion.sqlite3'),
		`WITH RECURSIVE d(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM d WHERE n < 365)
		 INSERT INTO progress (member, task, period, value, updated_at)
		 SELECT m.id, t.task, 'd:' || date('now', '-' || d.n || ' days'), 1, 0
		 FROM members m, d, (SELECT 'daily.duty' AS task UNION SELECT 'daily.shugo'
		   UNION SELECT 'daily.nightmare' UNION SELECT 'daily.odyle-dungeons') t;
		 WITH RECURSIVE w(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM w WHERE n < 103)
		 INSERT INTO progress (member, task, period, value, updated_at)
		 SELECT m.id, 'weekly.abyss-quests', 'w:' || date('now', '-' || (7 * w.n) || ' days'), 1, 0
		 FROM members m, w;`,
	]);
	server = await start(binary, dataDir, rosterFile);
	const { port, proc } = server;
	const loaded = await token(port, members[0].id);
	const editing = await token(port, members[1].id);

	const quiet = await editor(port, editing, 3000);
	const cpu0 = cpuSeconds(proc.pid);
	const [busy, attack] = await Promise.all([
		editor(port, editing, seconds * 1000),
		load(port, loaded, seconds * 1000),
	]);
	const cpu = (cpuSeconds(proc.pid) - cpu0) / seconds;
	await stop(proc);
	rmSync(dataDir, { recursive: true, force: true });
	return { name, quiet, busy, attack, cpu };
}

const builds = [['this build', join(root, 'build/native/server/tavrell-legion-server')]];
if (process.env.TAVRELL_BASELINE_SERVER)
	builds.push(['baseline', resolve(process.env.TAVRELL_BASELINE_SERVER)]);
console.log(
	`history load: ${connections} connections of one member from one address, six histories ` +
		`each, ${reconnect ? 'reconnecting' : 'once'}, ${seconds} s; another member edits every ` +
		`50 ms; load ` +
		`${(await import('node:os')).loadavg()[0].toFixed(2)}`,
);
const rows = [];
for (const [name, binary] of builds) rows.push(await run(name, binary));
const ms = (v) => (v === undefined ? '—' : v.toFixed(1));
console.table(
	rows.map((r) => ({
		build: r.name,
		'ack p50 quiet ms': ms(r.quiet.p50),
		'ack p99 quiet ms': ms(r.quiet.p99),
		'ack p50 loaded ms': ms(r.busy.p50),
		'ack p99 loaded ms': ms(r.busy.p99),
		'ack max loaded ms': ms(r.busy.max),
		'acks loaded': r.busy.count,
		'answers/s': r.attack.answers.toFixed(0),
		'refused/s': r.attack.refused.toFixed(0),
		'server CPU': `${(r.cpu * 100).toFixed(0)} %`,
	})),
);
