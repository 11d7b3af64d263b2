// A fake Discord on loopback: the OAuth2 token endpoint, the current user and their guild
// membership, the bot's own user, the guild's roles and members and its channels for a bot.
// It checks credentials the way Discord does, records every request, and can be told to
// answer 429 or to fail.
import { createServer } from 'node:http';
import { createServer as createTlsServer } from 'node:https';

export const GUILD = '900000000000000001';
export const CLIENT_ID = '700000000000000001';

export class FakeDiscord {
	/** `tls`: { key, cert } to serve https instead of http. */
	constructor({ clientSecret, botToken, tls = null }) {
		this.clientSecret = clientSecret;
		this.botToken = botToken;
		this.roles = [];
		this.members = []; // guild member objects, each with a `user`
		this.users = new Map(); // every known user by id, members or not
		this.codes = new Map(); // code → user id, single use
		this.log = []; // { method, path, auth, status, at }
		this.limits = []; // queued 429 answers: { match(path), retryAfter, global, viaHeader }
		this.spent = []; // queued "bucket spent" headers on a success: { match(path), resetAfter }
		this.failures = []; // queued error answers: { match(path, method), status }
		this.messages = []; // posted channel messages: { channel, content, allowedMentions, at }
		this.botUser = { id: '100000000000000050', username: 'legion-bot', bot: true };
		this.channels = new Map(); // channel id → { id, guild_id, name, type, permission_overwrites }
		this.hang = null; // (path) => true: such requests are never answered
		this.delay = null; // (path) => ms: answers held back that long
		this.redirectUri = null;
		// The user who "accepts" on the authorize page: set, GET /oauth2/authorize sends the
		// browser back to the redirect address with a code for them, as Discord does.
		this.authorizeAs = null;
		const handler = (req, res) => this.#handle(req, res);
		this.scheme = tls ? 'https' : 'http';
		this.server = tls ? createTlsServer(tls, handler) : createServer(handler);
	}

	async start() {
		await new Promise((r) => this.server.listen(0, '127.0.0.1', r));
		this.port = this.server.address().port;
		this.base = `${this.scheme}://127.0.0.1:${this.port}`;
		return this;
	}

	stop() {
		this.server.closeAllConnections?.();
		return new Promise((r) => this.server.close(r));
	}

	addUser(user) {
		this.users.set(user.id, user);
		return user;
	}

	addMember(user, { nick = null, roles = [] } = {}) {
		this.addUser(user);
		this.members = this.members.filter((m) => m.user.id !== user.id);
		this.members.push({ user, nick, roles, joined_at: '2025-01-01T00:00:00.000000+00:00' });
	}

	removeMember(id) {
		this.members = this.members.filter((m) => m.user.id !== id);
	}

	/** A fresh authorization code for a user, as Discord hands to the redirect URI. */
	codeFor(userId) {
		const code = `code-${userId}-${Math.random().toString(36).slice(2)}`;
		this.codes.set(code, userId);
		return code;
	}

	/** Requests seen whose path starts with `prefix`. */
	seen(prefix, method) {
		return this.log.filter((e) => e.path.startsWith(prefix) && (!method || e.method === method));
	}

	async waitFor(pick, ms = 5000) {
		const end = Date.now() + ms;
		while (Date.now() < end) {
			const found = this.log.find(pick);
			if (found) return found;
			await new Promise((r) => setTimeout(r, 20));
		}
		throw new Error('fake Discord: expected request never came');
	}

	#send(res, entry, status, body, headers = {}) {
		entry.status = status;
		const spent = status === 200 ? this.spent.findIndex((l) => l.match(entry.path)) : -1;
		if (spent >= 0) {
			const l = this.spent.splice(spent, 1)[0];
			headers = {
				...headers,
				'x-ratelimit-limit': '5',
				'x-ratelimit-remaining': '0',
				'x-ratelimit-reset-after': String(l.resetAfter),
				'x-ratelimit-bucket': 'abcd1234',
			};
		}
		const payload = JSON.stringify(body); // the answer as it stood when asked
		const write = () => {
			res.writeHead(status, { 'content-type': 'application/json', ...headers });
			res.end(payload);
		};
		const delay = this.delay?.(entry.path) ?? 0;
		if (delay > 0) setTimeout(write, delay);
		else write();
	}

	async #handle(req, res) {
		let body = '';
		for await (const chunk of req) body += chunk;
		const url = new URL(req.url, this.base);
		const entry = {
			method: req.method,
			path: url.pathname,
			query: url.searchParams,
			auth: req.headers.authorization ?? '',
			userAgent: req.headers['user-agent'] ?? '',
			at: Date.now(),
			status: 0,
		};
		this.log.push(entry);
		if (this.hang?.(url.pathname)) return;
		const limit = this.limits.findIndex((l) => l.match(url.pathname, req.method));
		if (limit >= 0) {
			const l = this.limits.splice(limit, 1)[0];
			const headers = l.viaHeader ? { 'retry-after': String(l.retryAfter) } : {};
			if (l.global) headers['x-ratelimit-global'] = 'true';
			const answer = l.viaHeader
				? { message: 'You are being rate limited.' }
				: { message: 'You are being rate limited.', retry_after: l.retryAfter, global: !!l.global };
			return this.#send(res, entry, 429, answer, headers);
		}
		const failure = this.failures.findIndex((f) => f.match(url.pathname, req.method));
		if (failure >= 0) {
			const f = this.failures.splice(failure, 1)[0];
			return this.#send(res, entry, f.status, { message: 'Internal Server Error', code: 0 });
		}
		const p = url.pathname;
		if (req.method === 'GET' && p === '/oauth2/authorize' && this.authorizeAs) {
			const back = new URL(url.searchParams.get('redirect_uri'));
			back.searchParams.set('code', this.codeFor(this.authorizeAs));
			back.searchParams.set('state', url.searchParams.get('state') ?? '');
			entry.status = 302;
			res.writeHead(302, { location: back.href });
			return res.end();
		}
		if (req.method === 'POST' && p === '/api/oauth2/token')
			return this.#token(res, entry, body, req);
		if (req.method === 'GET' && p === '/api/users/@me' && entry.auth.startsWith('Bot ')) {
			if (entry.auth !== `Bot ${this.botToken}`)
				return this.#send(res, entry, 401, { message: '401: Unauthorized', code: 0 });
			return this.#send(res, entry, 200, this.botUser);
		}
		const bearer = /^Bearer at-(\d+)$/.exec(entry.auth);
		if (req.method === 'GET' && p === '/api/users/@me') {
			if (!bearer || !this.users.has(bearer[1]))
				return this.#send(res, entry, 401, { message: '401: Unauthorized', code: 0 });
			return this.#send(res, entry, 200, this.users.get(bearer[1]));
		}
		if (req.method === 'GET' && p === `/api/users/@me/guilds/${GUILD}/member`) {
			if (!bearer) return this.#send(res, entry, 401, { message: '401: Unauthorized', code: 0 });
			const m = this.members.find((x) => x.user.id === bearer[1]);
			if (!m) return this.#send(res, entry, 404, { message: 'Unknown Guild', code: 10004 });
			return this.#send(res, entry, 200, m);
		}
		const bot = entry.auth === `Bot ${this.botToken}`;
		const guildRoute = /^\/api\/guilds\/(\d+)\//.exec(p);
		if (req.method === 'GET' && guildRoute && guildRoute[1] !== GUILD) {
			if (!bot) return this.#send(res, entry, 401, { message: '401: Unauthorized', code: 0 });
			return this.#send(res, entry, 404, { message: 'Unknown Guild', code: 10004 });
		}
		const memberRoute = new RegExp(`^/api/guilds/${GUILD}/members/(\\d+)$`).exec(p);
		if (req.method === 'GET' && memberRoute) {
			if (!bot) return this.#send(res, entry, 401, { message: '401: Unauthorized', code: 0 });
			const m = this.members.find((x) => x.user.id === memberRoute[1]);
			if (!m) return this.#send(res, entry, 404, { message: 'Unknown Member', code: 10007 });
			return this.#send(res, entry, 200, m);
		}
		const channelRoute = /^\/api\/channels\/(\d+)$/.exec(p);
		if (req.method === 'GET' && channelRoute) {
			if (!bot) return this.#send(res, entry, 401, { message: '401: Unauthorized', code: 0 });
			const c = this.channels.get(channelRoute[1]);
			if (!c) return this.#send(res, entry, 404, { message: 'Unknown Channel', code: 10003 });
			return this.#send(res, entry, 200, c);
		}
		if (req.method === 'GET' && p === `/api/guilds/${GUILD}/roles`) {
			if (!bot) return this.#send(res, entry, 401, { message: '401: Unauthorized', code: 0 });
			return this.#send(res, entry, 200, this.roles);
		}
		if (req.method === 'GET' && p === `/api/guilds/${GUILD}/members`) {
			if (!bot) return this.#send(res, entry, 401, { message: '401: Unauthorized', code: 0 });
			const limitN = Number(url.searchParams.get('limit') ?? 1);
			const after = BigInt(url.searchParams.get('after') ?? '0');
			const page = [...this.members]
				.sort((a, b) => (BigInt(a.user.id) < BigInt(b.user.id) ? -1 : 1))
				.filter((m) => BigInt(m.user.id) > after)
				.slice(0, limitN);
			return this.#send(res, entry, 200, page);
		}
		const channel = /^\/api\/channels\/(\d+)\/messages$/.exec(p);
		if (req.method === 'POST' && channel) {
			if (!bot) return this.#send(res, entry, 401, { message: '401: Unauthorized', code: 0 });
			let payload = null;
			try {
				payload = JSON.parse(body);
			} catch {
				// answered below
			}
			// Discord counts characters and refuses empty or over-long contents.
			const length = typeof payload?.content === 'string' ? [...payload.content].length : 0;
			if (length === 0 || length > 2000) {
				return this.#send(res, entry, 400, { message: 'Invalid Form Body', code: 50035 });
			}
			this.messages.push({
				channel: channel[1],
				content: payload.content,
				allowedMentions: payload.allowed_mentions,
				at: Date.now(),
			});
			return this.#send(res, entry, 200, {
				id: String(this.messages.length),
				content: payload.content,
			});
		}
		this.#send(res, entry, 404, { message: '404: Not Found', code: 0 });
	}

	#token(res, entry, body, req) {
		const expected = 'Basic ' + Buffer.from(`${CLIENT_ID}:${this.clientSecret}`).toString('base64');
		if (entry.auth !== expected) return this.#send(res, entry, 401, { error: 'invalid_client' });
		if (!String(req.headers['content-type']).startsWith('application/x-www-form-urlencoded')) {
			return this.#send(res, entry, 400, { error: 'invalid_request' });
		}
		const form = new URLSearchParams(body);
		if (form.get('grant_type') === 'client_credentials') {
			// A token for the application's owner: Discord grants `identify` this way.
			return this.#send(res, entry, 200, {
				access_token: 'cc-owner',
				token_type: 'Bearer',
				expires_in: 604800,
				scope: form.get('scope') ?? 'identify',
			});
		}
		const user = this.codes.get(form.get('code'));
		this.codes.delete(form.get('code'));
		if (
			form.get('grant_type') !== 'authorization_code' ||
			!user ||
			(this.redirectUri && form.get('redirect_uri') !== this.redirectUri)
		) {
			return this.#send(res, entry, 400, {
				error: 'invalid_grant',
				error_description: 'Invalid "code" in request.',
			});
		}
		return this.#send(res, entry, 200, {
			access_token: `at-${user}`,
			token_type: 'Bearer',
			expires_in: 604800,
			refresh_token: `rt-${user}`,
			scope: 'identify guilds.members.read',
		});
	}
}
