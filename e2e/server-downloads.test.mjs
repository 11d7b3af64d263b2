// The members' downloads on the real server: the page at /telecharger (the visitor's system
// first, sizes and digests of the served bytes, a strict policy), the files themselves
// (type, attachment, revalidation), nothing else reachable, and a server without the files.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, tempDir } from './server-harness.mjs';

const WINDOWS_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/126.0';
const LINUX_UA = 'Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0';
const PHONE_UA = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Mobile Safari/537.36';

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

/** The files as the page lists them, in order: name, size and digest. */
function listed(html) {
	return [
		...html.matchAll(/data-name="([^"]+)" data-size="(\d+)" data-sha256="([0-9a-f]{64})"/g),
	].map(([, name, size, digest]) => ({ name, size: Number(size), digest }));
}

describe('downloads', { timeout: 60_000 }, () => {
	let server;
	let parent;
	const files = {
		'TavrellChecklist-Setup-1.4.0.exe': Buffer.from('MZ' + 'w'.repeat(3000)),
		'tavrell-checklist_1.4.0-1_amd64.deb': Buffer.from('!<arch>\n' + 'd'.repeat(1500)),
	};
	before(async () => {
		parent = tempDir('tavrell-downloads-');
		const folder = join(parent, 'downloads');
		mkdirSync(folder);
		for (const [name, bytes] of Object.entries(files)) writeFileSync(join(folder, name), bytes);
		// Neither another file nor a link to one is ever served.
		writeFileSync(join(folder, 'notes.txt'), 'private');
		writeFileSync(join(parent, 'outside.exe'), 'outside');
		symlinkSync(join(parent, 'outside.exe'), join(folder, 'TavrellChecklist-Setup-9.9.9.exe'));
		mkdirSync(join(folder, 'sub'));
		server = await startServer({ args: ['--downloads', folder] });
	});
	after(async () => {
		await server?.stop();
		server?.cleanup();
		rmSync(parent, { recursive: true, force: true });
	});

	test('the page offers the visitor’s own system first, with each file’s size and digest', async () => {
		for (const [ua, first] of [
			[WINDOWS_UA, 'TavrellChecklist-Setup-1.4.0.exe'],
			[LINUX_UA, 'tavrell-checklist_1.4.0-1_amd64.deb'],
		]) {
			const res = await fetch(`${server.base}/telecharger`, { headers: { 'user-agent': ua } });
			assert.equal(res.status, 200);
			const html = await res.text();
			const list = listed(html);
			assert.equal(list[0].name, first, ua);
			assert.deepEqual(list.map((f) => f.name).sort(), Object.keys(files).sort());
			for (const f of list) {
				assert.equal(f.size, files[f.name].length);
				assert.equal(f.digest, sha256(files[f.name]));
				assert.ok(html.includes(`href="/telecharger/${f.name}"`));
			}
			assert.match(html, /<section class="file first" data-name="[^"]+"/);
			assert.match(html, /Version<\/dt><dd>1\.4\.0</);
		}
		const phone = await (
			await fetch(`${server.base}/telecharger`, { headers: { 'user-agent': PHONE_UA } })
		).text();
		assert.match(phone, /ouvre cette page depuis ton PC/);
		assert.doesNotMatch(phone, /class="file first"/);
	});

	test('the page is French, scriptless, under a policy that allows only its own style', async () => {
		const res = await fetch(`${server.base}/telecharger`, { headers: { 'user-agent': LINUX_UA } });
		const html = await res.text();
		assert.match(html, /<html lang="fr">/);
		assert.doesNotMatch(html, /<script/i);
		const policy = res.headers.get('content-security-policy');
		assert.match(policy, /default-src 'none'/);
		const style = /<style>([^<]*)<\/style>/.exec(html)[1];
		const digest = createHash('sha256').update(style).digest('base64');
		assert.ok(policy.includes(`style-src 'sha256-${digest}'`), policy);
		assert.equal(res.headers.get('vary'), 'User-Agent');
		for (const line of ['Installe', 'Connecte-toi avec Discord', 'Épingle une section']) {
			assert.ok(html.includes(`<strong>${line}</strong>`), line);
		}
	});

	test('a file comes byte for byte as an attachment of its type, and revalidates with its tag', async () => {
		for (const [name, type] of [
			['TavrellChecklist-Setup-1.4.0.exe', 'application/vnd.microsoft.portable-executable'],
			['tavrell-checklist_1.4.0-1_amd64.deb', 'application/vnd.debian.binary-package'],
		]) {
			const res = await fetch(`${server.base}/telecharger/${name}`);
			assert.equal(res.status, 200);
			assert.equal(res.headers.get('content-type'), type);
			assert.equal(res.headers.get('content-disposition'), `attachment; filename="${name}"`);
			assert.equal(res.headers.get('cache-control'), 'no-cache');
			assert.ok(Buffer.from(await res.arrayBuffer()).equals(files[name]));
			const etag = res.headers.get('etag');
			const again = await fetch(`${server.base}/telecharger/${name}`, {
				headers: { 'if-none-match': etag },
			});
			assert.equal(again.status, 304);
			const head = await fetch(`${server.base}/telecharger/${name}`, { method: 'HEAD' });
			assert.equal(head.headers.get('content-length'), String(files[name].length));
		}
	});

	test('nothing but the listed files is reachable under /telecharger', async () => {
		for (const path of [
			'notes.txt',
			'TavrellChecklist-Setup-9.9.9.exe',
			'sub',
			'..%2foutside.exe',
			'TavrellChecklist-Setup-1.4.0.exe/',
			'tavrell-checklist_1.4.0-1_amd64.DEB',
		]) {
			const res = await fetch(`${server.base}/telecharger/${path}`);
			assert.equal(res.status, 404, path);
		}
	});
});

test('a server without the files says so on the page and links to none', async () => {
	const server = await startServer({ args: ['--downloads', join(tempDir(), 'none')] });
	try {
		const html = await (await fetch(`${server.base}/telecharger`)).text();
		assert.match(html, /Les fichiers d'installation ne sont pas disponibles sur ce serveur/);
		assert.doesNotMatch(html, /href="\/telecharger\//);
		assert.equal((await fetch(`${server.base}/telecharger/x.exe`)).status, 404);
	} finally {
		await server.stop();
		server.cleanup();
	}
});
