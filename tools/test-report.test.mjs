import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { reportCounts } from './test-report.mjs';

const junit = (attrs) =>
	`<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="Linux" ${attrs} hostname="h">\n<testcase name="a"/>\n</testsuite>\n`;
const tap = (tests, pass, fail, cancelled = 0) =>
	`TAP version 13\nok 1 - x\n1..${tests}\n# tests ${tests}\n# suites 0\n# pass ${pass}\n# fail ${fail}\n# cancelled ${cancelled}\n# skipped 0\n`;

// [kind, report text (null: no file), exit status, expected [passed, failed]]
const cases = [
	['vitest', JSON.stringify({ numPassedTests: 40, numFailedTests: 0, success: true }), 0, [40, 0]],
	['vitest', JSON.stringify({ numPassedTests: 38, numFailedTests: 2, success: false }), 1, [38, 2]],
	// an error outside any test fails the run with every test passing
	['vitest', JSON.stringify({ numPassedTests: 40, numFailedTests: 0, success: false }), 1, [40, 1]],
	['vitest', JSON.stringify({ numPassedTests: 0, numFailedTests: 0, success: true }), 0, [0, 1]],
	['vitest', '{"numPassedTests": 4', 1, [0, 1]],
	['vitest', null, 1, [0, 1]],
	[
		'junit',
		junit('tests="12" failures="1" disabled="0" skipped="1" errors="0" time="3"'),
		8,
		[10, 1],
	],
	[
		'junit',
		junit('tests="12" failures="0" disabled="0" skipped="0" errors="0" time="3"'),
		0,
		[12, 0],
	],
	// the report says all passed but ctest did not: one failure
	[
		'junit',
		junit('tests="12" failures="0" disabled="0" skipped="0" errors="0" time="3"'),
		8,
		[12, 1],
	],
	[
		'junit',
		junit('tests="0" failures="0" disabled="0" skipped="0" errors="0" time="0"'),
		8,
		[0, 1],
	],
	['junit', '', 0, [0, 1]],
	['junit', null, 0, [0, 1]],
	['tap', tap(30, 29, 1), 1, [29, 1]],
	['tap', tap(30, 30, 0), 0, [30, 0]],
	['tap', tap(30, 28, 0, 2), 1, [28, 2]],
	// killed by the overall time limit before the summary
	['tap', 'TAP version 13\nok 1 - x\nok 2 - y\n', 124, [0, 1]],
	['tap', tap(0, 0, 0), 0, [0, 1]],
	['line', 'building…\n3 passed, 1 failed\nlater output\n12 passed, 0 failed\n', 0, [12, 0]],
	['line', '12 passed, 0 failed\r\n', 0, [12, 0]],
	['line', '12 passed, 0 failed\n', 124, [12, 1]],
	['line', 'cmake failed\n', 1, [0, 1]],
	['line', '0 passed, 0 failed\n', 0, [0, 1]],
	['line', null, 0, [0, 1]],
];

describe('test report reading', () => {
	const dir = mkdtempSync(join(tmpdir(), 'test-report-'));

	it.each(cases.map((c, i) => [i, ...c]))(
		'case %i: a %s report counts as the run it describes',
		(i, kind, text, status, [passed, failed]) => {
			const file = join(dir, `${i}.report`);
			if (text !== null) writeFileSync(file, text);
			expect(reportCounts(kind, file, status)).toEqual({ passed, failed });
		},
	);

	it('refuses a report kind it does not know instead of counting nothing', () => {
		expect(() => reportCounts('xunit', join(dir, 'none'))).toThrow(/unknown report kind/);
	});
});
