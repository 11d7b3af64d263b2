// Reads a test runner's report into "passed failed" for tools/test.sh. A report that is
// missing, unreadable, cut short or counts no test is one failure: a suite that did not run
// must never add up to "0 failed".
//
//   node tools/test-report.mjs <vitest|junit|tap|line> <report file> [exit status]
//
// The exit status is the runner's own: non-zero with no failure in the report (a crash after
// the last test, a time-out) counts one failure more.
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

const NONE = Object.freeze({ passed: 0, failed: 1 });

/** Vitest's `--reporter=json` output. */
export function vitestCounts(text) {
	const r = JSON.parse(text);
	const { numPassedTests: p, numFailedTests: f } = r;
	if (!Number.isInteger(p) || !Number.isInteger(f) || p + f === 0) return NONE;
	// A run can fail with every test passing (an error outside a test, an unhandled rejection).
	return { passed: p, failed: f + (r.success || f > 0 ? 0 : 1) };
}

/** ctest's `--output-junit` file. */
export function junitCounts(text) {
	const head = text.match(/<testsuite\b[^>]*>/);
	if (!head) return NONE;
	const n = (k) => Number((head[0].match(new RegExp(`\\b${k}="(\\d+)"`)) ?? [0, 0])[1]);
	const tests = n('tests');
	if (tests === 0) return NONE;
	const bad = n('failures') + n('errors');
	return { passed: tests - bad - n('skipped') - n('disabled'), failed: bad };
}

/** node:test's TAP reporter. Its summary comes last, so a run cut short has none. */
export function tapCounts(text) {
	const count = (k) => {
		const m = text.match(new RegExp(`^# ${k} (\\d+)$`, 'm'));
		return m ? Number(m[1]) : null;
	};
	const tests = count('tests');
	const passed = count('pass');
	const failed = count('fail');
	if (!tests || passed === null || failed === null) return NONE;
	// Cancelled tests (a file that timed out) count as failed.
	return { passed, failed: failed + (count('cancelled') ?? 0) };
}

/** A suite script's own closing line "N passed, N failed" (the last one it printed). */
export function lineCounts(text) {
	const lines = [...text.matchAll(/^(\d+) passed, (\d+) failed\r?$/gm)];
	if (lines.length === 0) return NONE;
	const [, p, f] = lines[lines.length - 1];
	const counts = { passed: Number(p), failed: Number(f) };
	return counts.passed + counts.failed === 0 ? NONE : counts;
}

const readers = { vitest: vitestCounts, junit: junitCounts, tap: tapCounts, line: lineCounts };

/** The counts of one report file, with the runner's exit status taken into account. */
export function reportCounts(kind, file, status = 0) {
	const read = readers[kind];
	if (!read) throw new Error(`unknown report kind: ${kind}`);
	let counts;
	try {
		counts = read(readFileSync(file, 'utf8'));
	} catch {
		counts = NONE;
	}
	if (status !== 0 && counts.failed === 0) counts = { ...counts, failed: 1 };
	return counts;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
	const [kind, file, status = '0'] = process.argv.slice(2);
	const { passed, failed } = reportCounts(kind, file, Number(status) || 0);
	console.log(`${passed} ${failed}`);
}
