// Starts the real Legion server in demo mode on a free loopback port for the browser suites,
// and headless Debian chromium driven by playwright-core.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { serverBinary } from './server-harness.mjs';
import { CHROMIUM_ARGS } from './helpers.mjs';

export const root = fileURLToPath(new URL('..', import.meta.url));
export const artifacts = join(root, 'e2e/artifacts');

function freePort() {
	return new Promise((resolve, reject) => {
		const s = createServer();
		s.once('error', reject);
		s.listen(0, '127.0.0.1', () => {
			const { port } = s.address();
			s.close(() => resolve(port));
		});
	});
}

export async function startLegion() {
	const port = await freePort();
	const dataDir = mkdtempSync(join(tmpdir(), 'tavrell-views-'));
	const pages = join(root, 'dist');
	if (!existsSync(join(pages, 'index.html')))
		throw new Error('dist/ is not built (npx vite build)');
	const proc = spawn(
		serverBinary(),
		[
			'--demo',
			'--data-dir',
			dataDir,
			'--pages',
			pages,
			'--port',
			String(port),
			'--address',
			'127.0.0.1',
		],
		{ stdio: ['ignore', 'pipe', 'pipe'] },
	);
	let output = '';
	proc.stdout.on('data', (d) => (output += d));
	proc.stderr.on('data', (d) => (output += d));
	const base = `http://127.0.0.1:${port}`;
	const deadline = Date.now() + 15_000;
	for (;;) {
		if (proc.exitCode !== null) throw new Error(`Legion server exited: ${output}`);
		try {
			const r = await fetch(`${base}/healthz`);
			if (r.ok) break;
		} catch {
			// not listening yet
		}
		if (Date.now() > deadline) throw new Error(`Legion server did not start: ${output}`);
		await new Promise((r) => setTimeout(r, 100));
	}
	return {
		base,
		async stop() {
			proc.kill('SIGTERM');
			await new Promise((r) => (proc.exitCode !== null ? r() : proc.once('exit', r)));
			rmSync(dataDir, { recursive: true, force: true });
		},
	};
}

export async function launchBrowser() {
	mkdirSync(artifacts, { recursive: true });
	return chromium.launch({
		executablePath: '/usr/bin/chromium',
		headless: true,
		args: [...CHROMIUM_ARGS],
	});
}

/** Browser-mode sign-in through the dev provider: the page goes to the server's sign-in list,
 * the member's button posts back, and the server returns the browser to the page with a ticket. */
export async function signIn(page, base, name) {
	await page.goto(`${base}/`);
	await page.getByRole('button', { name: 'Se connecter avec Discord' }).click();
	await page.waitForURL(/\/auth\/discord/);
	await page
		.getByRole('button', { name: new RegExp(`^${name}\\b`) })
		.first()
		.click();
	await page.locator('.sheet h1', { hasText: name }).waitFor();
}

export async function shot(page, name) {
	await page.evaluate(() => document.fonts.ready);
	await page.screenshot({ path: join(artifacts, `views-${name}.png`) });
}
