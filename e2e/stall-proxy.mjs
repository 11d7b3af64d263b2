// A loopback TCP proxy whose links can be stalled: while stalled nothing moves either way and
// nothing is closed, like a link that died without a word (a laptop asleep, a Wi-Fi change).
// Links opened meanwhile are held too; everything flows again on resume. Links can also be cut,
// losing what they held.
import { connect, createServer } from 'node:net';

export async function startStallProxy(targetPort) {
	const links = new Set();
	let stalled = false;
	const server = createServer((client) => {
		const upstream = connect({ host: '127.0.0.1', port: targetPort });
		const link = [client, upstream];
		links.add(link);
		const end = () => {
			client.destroy();
			upstream.destroy();
			links.delete(link);
		};
		for (const [from, to] of [
			[client, upstream],
			[upstream, client],
		]) {
			from.on('data', (d) => to.write(d));
			from.on('error', end);
			from.on('close', end);
			if (stalled) from.pause();
		}
	});
	await new Promise((r) => server.listen(0, '127.0.0.1', r));
	const port = server.address().port;
	return {
		port,
		base: `http://127.0.0.1:${port}`,
		stall() {
			stalled = true;
			for (const link of links) link.forEach((s) => s.pause());
		},
		/** Ends every open link at once, as a network that drops them would; new ones follow
		 * the stall. Whatever was held in them never arrives. */
		cut() {
			for (const link of links) link.forEach((s) => s.destroy());
		},
		resume() {
			stalled = false;
			for (const link of links) link.forEach((s) => s.resume());
		},
		close() {
			for (const link of links) link.forEach((s) => s.destroy());
			return new Promise((r) => server.close(r));
		},
	};
}
