// Starts the real Legion server in demo mode on a free loopback port for the browser suites,
// and headless Debian chromium driven by playwright-core.
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, startServer, tempDir } from './helpers.mjs';

export const root = fileURLToPath(new URL('..', import.meta.url));
export const artifacts = join(root, 'e2e/artifacts');

/** The real Legion server in demo mode (its own made-up legion) serving dist/. */
export async function startLegion() {
	if (!existsSync(join(root, 'dist/index.html')))
		throw new Error('dist/ is not built (npx vite build)');
	const server = await startServer({ dataDir: tempDir('tavrell-views-'), args: ['--demo'] });
	return {
		base: server.base,
		async stop() {
			await server.stop();
			server.cleanup();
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
