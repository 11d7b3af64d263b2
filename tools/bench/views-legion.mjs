// A small stand-in Legion server for looking at the views and measuring them: serves dist/ and
// speaks the WebSocket protocol with a generated roster. Not a test double for the protocol's
// rules (the real server is tested on its own); it only feeds the pages realistic data.
//
//   node tools/bench/views-legion.mjs [--port 8799] [--members 200]
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebSocketServer } from 'ws';

const root = join(fileURLToPath(import.meta.url), '../../..');
const dist = join(root, 'dist');

const TYPES = {
	'.html': 'text/html; charset=utf-8',
	'.js': 'text/javascript',
	'.css': 'text/css',
	'.png': 'image/png',
	'.woff2': 'font/woff2',
	'.txt': 'text/plain; charset=utf-8',
};

const model = (file) => JSON.parse(readFileSync(join(root, 'ui/model', file), 'utf8'));
// The pages' own catalogue, class table and default resets.
const TASKS = Object.fromEntries(model('catalogue.json').tasks.map((t) => [t.id, t.target]));
const CLASSES = model('classes.json').map((c) => c.key);
const RESETS = model('resets.json');
const NAMES = [
	'Aelis',
	'Bérénice',
	'Caelum',
	'Daëlya',
	'Éloise',
	'Faustin',
	'Gaëtan',
	'Hélène',
	'Isarn',
	'Jehanne',
	'Kaelen',
	'Lysandre',
	'Maëlys',
	'Noé',
	'Orphée',
	'Perceval',
	'Quitterie',
	'Roland',
	'Séraphine',
	'Tristan',
	'Ulric',
	'Valérian',
	'Wilhelmine',
	'Yseult',
	'Zéphyr',
];

/** Period keys with the default schedule, as the pages compute them. */
function periods(now) {
	const fmt = new Intl.DateTimeFormat('en-CA', {
		timeZone: RESETS.timeZone,
		year: 'numeric',
		month: '2-digit',
		day: '2-digit',
		hour: '2-digit',
		hourCycle: 'h23',
	});
	const p = Object.fromEntries(fmt.formatToParts(now).map((x) => [x.type, x.value]));
	const today = Date.UTC(+p.year, +p.month - 1, +p.day) / 86_400_000;
	const day = +p.hour < RESETS.dailyHour ? today - 1 : today;
	const iso = (d) => new Date(d * 86_400_000).toISOString().slice(0, 10);
	const weekDay = +p.hour < RESETS.weeklyHour ? today - 1 : today;
	const weekday = (((weekDay + 4) % 7) + 7) % 7;
	const week = weekDay - ((weekday - RESETS.weeklyDay + 7) % 7);
	return { daily: `d:${iso(day)}`, weekly: `w:${iso(week)}`, once: 'once' };
}

/** `history`: the "hello" also carries the previous day's and week's values and a stray old
 * period, three periods per task as a legion that has played for a while sends them. */
export function createLegion({
	members = 30,
	seed = 7,
	allRegistered = false,
	history = false,
} = {}) {
	let rnd = seed;
	const random = () => (rnd = (rnd * 1103515245 + 12345) % 2147483648) / 2147483648;
	const roster = [];
	for (let i = 0; i < members; i++) {
		const base = NAMES[i % NAMES.length];
		const classes =
			i % 11 === 5
				? []
				: [
						CLASSES[i % CLASSES.length],
						...(i % 4 === 0 ? [CLASSES[(i + 3) % CLASSES.length]] : []),
					];
		roster.push({
			id: String(1000 + i),
			name: i < NAMES.length ? base : `${base} ${Math.floor(i / NAMES.length) + 1}`,
			classes,
			registered: allRegistered || i % 9 !== 4,
			officer: i % 7 === 1,
		});
	}
	const values = new Map(); // member|task → value
	for (const m of roster) {
		if (!m.registered) continue;
		for (const [task, target] of Object.entries(TASKS)) {
			const r = random();
			const v = r < 0.45 ? target : r < 0.7 ? Math.floor(random() * target) : 0;
			if (v) values.set(`${m.id}|${task}`, v);
		}
	}
	const online = new Set(roster.filter((_, i) => i % 3 !== 2).map((m) => m.id));
	const sessions = new Map(); // token → member id
	const sockets = new Set();

	function progressEntries() {
		const now = Date.now();
		const per = periods(now);
		const before = periods(now - 7 * 86_400_000);
		const out = [];
		for (const m of history ? roster : []) {
			if (!m.registered) continue;
			for (const task of Object.keys(TASKS)) {
				const freq = task.split('.')[0];
				const old = freq === 'once' ? 'x:old' : before[freq];
				out.push({ member: m.id, task, period: old, value: 1 });
				out.push({ member: m.id, task, period: 'w:2020-01-01', value: 1 });
			}
		}
		for (const [k, value] of values) {
			const [member, task] = k.split('|');
			out.push({ member, task, period: per[task.split('.')[0]], value });
		}
		return out;
	}

	function broadcast(msg, except) {
		const text = JSON.stringify(msg);
		for (const ws of sockets) if (ws !== except && ws.me) ws.send(text);
	}

	function progress(member, task, value, to, ack) {
		values.set(`${member}|${task}`, value);
		const per = periods(Date.now());
		const msg = { type: 'progress', member, task, period: per[task.split('.')[0]], value };
		if (to) to.send(JSON.stringify({ ...msg, ack }));
		broadcast(msg, to);
	}

	function attach(ws) {
		sockets.add(ws);
		ws.on('close', () => sockets.delete(ws));
		ws.on('message', (data) => {
			let msg;
			try {
				msg = JSON.parse(String(data));
			} catch {
				return;
			}
			if (msg.type === 'auth') {
				let me = msg.token ? sessions.get(msg.token) : undefined;
				if (msg.ticket) {
					me = msg.ticket.startsWith('as-') ? msg.ticket.slice(3) : roster[0].id;
					const token = `tok-${me}-${sessions.size}`;
					sessions.set(token, me);
					ws.send(JSON.stringify({ type: 'session', token }));
				}
				if (!me) return ws.close(4001, 'expired');
				ws.me = me;
				online.add(me);
				ws.send(
					JSON.stringify({
						type: 'hello',
						serverTime: Date.now(),
						resets: RESETS,
						me,
						members: roster,
						progress: progressEntries(),
						online: [...online],
					}),
				);
			} else if (msg.type === 'set' && ws.me && msg.task in TASKS) {
				const v = Math.max(0, Math.min(TASKS[msg.task], Math.trunc(msg.value)));
				progress(ws.me, msg.task, v, ws, msg.seq);
			} else if (msg.type === 'logout') {
				ws.close(4001, 'logout');
			}
		});
	}

	return { roster, values, online, attach, progress, broadcast, sockets, tasks: TASKS };
}

/** `dist` serves another built page set (a baseline kept aside) instead of this tree's dist/. */
export async function startServer({
	port = 0,
	members = 30,
	allRegistered = false,
	history = false,
	dist: pages = dist,
} = {}) {
	const legion = createLegion({ members, allRegistered, history });
	const http = createServer(async (req, res) => {
		const url = new URL(req.url, 'http://x');
		if (url.pathname === '/auth/discord') {
			res.writeHead(302, { location: `/?ticket=as-${legion.roster[0].id}` });
			return res.end();
		}
		const path = normalize(url.pathname === '/' ? '/index.html' : url.pathname);
		if (path.includes('..')) return res.writeHead(400).end();
		try {
			const body = await readFile(join(pages, path));
			res.writeHead(200, { 'content-type': TYPES[extname(path)] ?? 'application/octet-stream' });
			res.end(body);
		} catch {
			res.writeHead(404).end();
		}
	});
	const wss = new WebSocketServer({ server: http, path: '/ws' });
	wss.on('connection', (ws) => legion.attach(ws));
	await new Promise((r) => http.listen(port, '127.0.0.1', r));
	return {
		legion,
		url: `http://127.0.0.1:${http.address().port}`,
		close: () =>
			new Promise((r) => {
				wss.close();
				http.closeAllConnections?.();
				http.close(r);
			}),
	};
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
	const arg = (name, d) => {
		const i = process.argv.indexOf(name);
		return i > 0 ? Number(process.argv[i + 1]) : d;
	};
	const s = await startServer({ port: arg('--port', 8799), members: arg('--members', 30) });
	console.log(`stand-in legion on ${s.url}`);
}
