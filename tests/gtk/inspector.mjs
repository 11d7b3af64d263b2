// Drives the program's pages through WebKit's remote inspector (WEBKIT_INSPECTOR_HTTP_SERVER):
// lists the inspectable pages and evaluates expressions in them.
import WebSocket from 'ws';

export class Inspector {
	constructor(address) {
		this.address = address; // "127.0.0.1:port"
		this.sessions = new Map(); // a page takes one inspector connection at a time
	}

	/** The socket paths of the inspectable pages. */
	async targets() {
		const html = await (await fetch(`http://${this.address}/`)).text();
		return [...html.matchAll(/'(\/socket\/[^']+)'/g)].map((m) => m[1]);
	}

	/** The connection to one page (kept and shared). */
	async connect(path) {
		const known = this.sessions.get(path);
		if (known && known.ws.readyState === WebSocket.OPEN) return known;
		const ws = new WebSocket(`ws://${this.address}${path}`);
		await new Promise((resolve, reject) => {
			ws.once('open', resolve);
			ws.once('error', reject);
		});
		const session = new PageSession(ws);
		this.sessions.set(path, session);
		ws.on('close', () => this.sessions.get(path) === session && this.sessions.delete(path));
		return session;
	}

	/** Every inspectable page with its window label and address. */
	async pages() {
		const out = [];
		for (const path of await this.targets()) {
			try {
				const s = await this.connect(path);
				const info = await s.evaluate(
					'({label: window.__TAVRELL__ ? window.__TAVRELL__.label : null, href: location.href})',
				);
				out.push({ path, session: s, ...info });
			} catch {
				/* a page that went away meanwhile */
			}
		}
		return out;
	}
}

export class PageSession {
	constructor(ws) {
		this.ws = ws;
		this.nextId = 1;
		this.pending = new Map();
		this.target = null;
		this.targetReady = new Promise((resolve) => (this.onTarget = resolve));
		ws.on('message', (data) => this.#receive(JSON.parse(data.toString())));
		// Pages that need no Target multiplexing answer directly. A page busy starting up may
		// announce its target later than that: it is adopted then (see #send).
		setTimeout(() => this.onTarget(null), 300);
	}

	#receive(msg) {
		if (msg.method === 'Target.targetCreated') {
			this.target = msg.params.targetInfo.targetId;
			this.onTarget(this.target);
			return;
		}
		if (msg.method === 'Target.dispatchMessageFromTarget')
			return this.#receive(JSON.parse(msg.params.message));
		if (msg.id !== undefined && this.pending.has(msg.id)) {
			const { resolve } = this.pending.get(msg.id);
			this.pending.delete(msg.id);
			resolve(msg);
		}
	}

	async #send(method, params) {
		await this.targetReady;
		const target = this.target;
		const id = this.nextId++;
		const inner = { id, method, params };
		const answer = new Promise((resolve, reject) => {
			this.pending.set(id, { resolve });
			setTimeout(() => {
				if (this.pending.delete(id)) reject(new Error(`inspector: no answer to ${method}`));
			}, 10000);
		});
		if (target)
			this.ws.send(
				JSON.stringify({
					id: this.nextId++,
					method: 'Target.sendMessageToTarget',
					params: { targetId: target, message: JSON.stringify(inner) },
				}),
			);
		else this.ws.send(JSON.stringify(inner));
		return answer;
	}

	/** The value of an expression (awaited when it is a promise), or throws its error. */
	async evaluate(expression) {
		const started = await this.#send('Runtime.evaluate', {
			expression: `(async () => (${expression}))()`,
		});
		if (started.error) throw new Error(started.error.message);
		const r = await this.#send('Runtime.awaitPromise', {
			promiseObjectId: started.result.result.objectId,
			returnByValue: true,
		});
		if (r.error) throw new Error(r.error.message);
		if (r.result.wasThrown) throw new Error(JSON.stringify(r.result.result));
		return r.result.result.value;
	}

	/** Runs an expression without waiting for anything (e.g. one that navigates away). */
	async fire(expression) {
		const r = await this.#send('Runtime.evaluate', { expression });
		if (r.error) throw new Error(r.error.message);
	}

	close() {
		// Kept open for the next look at the same page (see Inspector.connect).
	}
}
