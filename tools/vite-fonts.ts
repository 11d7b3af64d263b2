import { copyFileSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import type { Plugin } from 'vite';

// The pages name their font files by the published @fontsource file names under /fonts/.
// They are copied from the installed packages (never committed) into the public folder, so the
// dev server, the build and the preview all serve the same paths.
export const FONT_FILES: Record<string, string[]> = {
	'@fontsource/unifrakturcook': ['unifrakturcook-latin-700-normal.woff2'],
	'@fontsource/cinzel': ['cinzel-latin-600-normal.woff2', 'cinzel-latin-700-normal.woff2'],
	'@fontsource/barlow-condensed': [
		'barlow-condensed-latin-500-normal.woff2',
		'barlow-condensed-latin-600-normal.woff2',
		'barlow-condensed-latin-700-normal.woff2',
	],
	'@fontsource/noto-sans': [
		'noto-sans-latin-400-normal.woff2',
		'noto-sans-latin-500-normal.woff2',
		'noto-sans-latin-600-normal.woff2',
		'noto-sans-latin-ext-500-normal.woff2',
	],
};

const require = createRequire(import.meta.url);

function sameContent(a: string, b: string): boolean {
	try {
		return readFileSync(a).equals(readFileSync(b));
	} catch {
		return false;
	}
}

// Copies through a temporary name: a build and a test run may start side by side.
function copyIfChanged(from: string, to: string): void {
	if (sameContent(from, to)) return;
	const tmp = `${to}.${process.pid}.tmp`;
	copyFileSync(from, tmp);
	renameSync(tmp, to);
}

// Every face is under the SIL Open Font License 1.1: one file holds each package's copyright
// notice, then the licence text once.
function licenceText(): string {
	const notices: string[] = [];
	let ofl = '';
	for (const pkg of Object.keys(FONT_FILES)) {
		const text = readFileSync(join(packageRoot(pkg), 'LICENSE'), 'utf8');
		const at = text.indexOf('-----');
		notices.push(`${pkg}:\n${text.slice(0, at).trim()}`);
		if (!ofl) ofl = text.slice(at);
	}
	return `${notices.join('\n\n')}\n\n${ofl.trimEnd()}\n`;
}

function writeIfChanged(to: string, text: string): void {
	try {
		if (readFileSync(to, 'utf8') === text) return;
	} catch {
		// not written yet
	}
	const tmp = `${to}.${process.pid}.tmp`;
	writeFileSync(tmp, text);
	renameSync(tmp, to);
}

function packageRoot(pkg: string): string {
	return dirname(require.resolve(`${pkg}/package.json`));
}

export function copyFonts(publicDir: string): void {
	const out = join(publicDir, 'fonts');
	mkdirSync(out, { recursive: true });
	for (const [pkg, files] of Object.entries(FONT_FILES)) {
		const root = packageRoot(pkg);
		for (const file of files) copyIfChanged(join(root, 'files', file), join(out, file));
	}
	writeIfChanged(join(out, 'LICENSE-OFL.txt'), licenceText());
}

export function fonts(): Plugin {
	return {
		name: 'tavrell-fonts',
		configResolved(config) {
			if (config.publicDir) copyFonts(config.publicDir);
		},
	};
}
