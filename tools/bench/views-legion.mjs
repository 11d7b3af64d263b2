// A small stand-in Legion server for looking at the views and measuring them: serves dist/ and
// speaks the WebSocket protocol with a generated roster. Not a test double for the protocol's
// rules (the real server is tested on its own); it only feeds the pages realistic data.
//
//   node tools/bench/views-legion.mjs [--port 8799] [--members 200]
import { createServer } from 'node:http';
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

const TASKS = {
	'daily.duty': 1,
	'daily.shugo': 2,
	'daily.nightmare': 2,
	'daily.odyle-dungeons': 1,
	'weekly.abyss-quests': 1,
	'weekly.altgard-quests': 1,
	'weekly.odyle-bought': 20,
	'weekly.odyle-crafted': 20,
	'weekly.daily-dungeons': 14,
	'weekly.fissure-tickets': 21,
	'weekly.instant-clear': 21,
	'weekly.season-missions': 1,
	'weekly.ascension': 1,
	'once.explore-asmodian': 1,
	'once.explore-elyos': 1,
	'once.green-quests': 1,
	'once.orb-chests': 10,
	'once.abyss-feathers': 1,
	'once.other-feathers': 1,
};
const CLASSES = [
	'templar',
	'gladiator',
	'assassin',
	'ranger',
	'sorcerer',
	'spiritmaster',
	'cleric',
	'chanter',
];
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

/** Period keys with the default schedule (05:00 Europe/Paris, Wednesday), as the pages compute. */
function periods(now) {
	const fmt = new Intl.DateTimeFormat('en-CA', {
		timeZone: 'Europe/Paris',
		year: 'numeric',
		month: '2-digit',
		day: '2-digit',
		hour: '2-digit',
		hourCycle: 'h23',
	});
	const p = Object.fromEntries(fmt.formatToParts(now).map((x) => [x.type, x.value]));
	let day = Date.UTC(+p.year, +p.month - 1, +p.day) / 86_400_000;
	if (+p.hour < 5) day -= 1;
	const iso = (d) => new Date(d * 86_400_000).toISOString().slice(0, 10);
	const weekday = (((day + 4) % 7) + 7) % 7;
	const week = day - ((weekday - 3 + 7) % 7);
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
			i % 11 === 5 ? [] : [CLASSES[i % 8], ...(i % 4 === 0 ? [CLASSES[(i + 3) % 8]] : [])];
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
						resets: { timeZone: 'Europe/Paris', dailyHour: 5, weeklyDay: 3, weeklyHour: 5 },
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
