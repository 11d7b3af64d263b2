// The baseline for the fan-out benchmark: a broadcast server written the usual way with
// Node's `ws` package, doing the Legion server's job for "set" without storage — accept
// "auth", answer "hello", and for each "set" send the "progress" with `ack` to the sender and
// without it to every other connection. Prints its port on stdout.
import { WebSocketServer, WebSocket } from 'ws';

const wss = new WebSocketServer({
	host: '127.0.0.1',
	port: Number(process.argv[2] ?? 0),
	maxPayload: 64 * 1024,
});
wss.on('listening', () => console.log(`baseline 127.0.0.1:${wss.address().port}`));
wss.on('connection', (socket) => {
	let member = null;
	socket.on('message', (data) => {
		let m;
		try {
			m = JSON.parse(data.toString());
		} catch {
			return;
		}
		if (!member) {
			if (m.type !== 'auth') return socket.close(4001, 'auth');
			member = m.token ?? m.ticket ?? 'x';
			socket.send(
				JSON.stringify({
					type: 'hello',
					serverTime: Date.now(),
					me: member,
					members: [],
					progress: [],
					online: [],
				}),
			);
			return;
		}
		if (m.type !== 'set') return;
		const progress = { type: 'progress', member, task: m.task, period: 'once', value: m.value };
		const plain = JSON.stringify(progress);
		socket.send(JSON.stringify({ ...progress, ack: m.seq ?? true }));
		for (const other of wss.clients) {
			if (other !== socket && other.readyState === WebSocket.OPEN) other.send(plain);
		}
	});
});
