// Cost of the reset schedule as the store pays it: every second, in every window, it evaluates
// the period keys and the next reset instants for the current instant.
//
//   node tools/bench/schedule.bench.mjs            (from the repository root, after npm ci)
//
// Baseline: one formatToParts call on an already-built Intl.DateTimeFormat, i.e. one wall-clock
// reading. The cached path should cost a small multiple of it; building a formatter per call is
// shown for scale.
import { runnerImport } from 'vite';

const { module: schedule } = await runnerImport('/ui/model/schedule.ts', {
	configFile: false,
	root: new URL('../..', import.meta.url).pathname,
	logLevel: 'silent',
});
const { periodKey, nextDailyReset, nextWeeklyReset, DEFAULT_RESETS } = schedule;

const options = {
	timeZone: 'Europe/Paris',
	calendar: 'gregory',
	numberingSystem: 'latn',
	hourCycle: 'h23',
	era: 'short',
	year: 'numeric',
	month: 'numeric',
	day: 'numeric',
	hour: 'numeric',
	minute: 'numeric',
	second: 'numeric',
};
const fmt = new Intl.DateTimeFormat('en-US', options);
const start = Date.parse('2024-03-25T00:00:00Z');
let sink = 0;

const cases = {
	'formatToParts, one call (baseline)': (at) => {
		sink += fmt.formatToParts(at).length;
	},
	'periodKey + nextDailyReset + nextWeeklyReset': (at) => {
		sink += periodKey('daily', at, DEFAULT_RESETS).length;
		sink += nextDailyReset(at, DEFAULT_RESETS);
		sink += nextWeeklyReset(at, DEFAULT_RESETS);
	},
	'store tick: both keys + both next resets': (at) => {
		sink += periodKey('daily', at, DEFAULT_RESETS).length;
		sink += periodKey('weekly', at, DEFAULT_RESETS).length;
		sink += nextDailyReset(at, DEFAULT_RESETS);
		sink += nextWeeklyReset(at, DEFAULT_RESETS);
	},
	'same, a new day every call (memo misses)': (at) => {
		// 25 h further per call: every call lands in another day, so its daily reset is searched.
		const later = at + ((at - start) / 1000) * 90_000_000;
		sink += periodKey('daily', later, DEFAULT_RESETS).length;
		sink += nextDailyReset(later, DEFAULT_RESETS);
		sink += nextWeeklyReset(later, DEFAULT_RESETS);
	},
	'new formatter + formatToParts (no cache)': (at) => {
		sink += new Intl.DateTimeFormat('en-US', options).formatToParts(at).length;
	},
};

// The instant advances one second per call, as the store's clock does, so nothing can be
// answered from a previous identical call.
function measure(fn, n) {
	let at = start;
	const t0 = process.hrtime.bigint();
	for (let i = 0; i < n; i++) {
		fn(at);
		at += 1000;
	}
	return Number(process.hrtime.bigint() - t0) / n;
}

const rounds = 9;
const results = {};
for (const [name, fn] of Object.entries(cases)) {
	const n = name.includes('no cache') ? 1_000 : 10_000;
	measure(fn, n); // warm-up
	const samples = Array.from({ length: rounds }, () => measure(fn, n)).sort((a, b) => a - b);
	results[name] = samples[rounds >> 1];
}

const base = results['formatToParts, one call (baseline)'];
console.log(`node ${process.version}, median of ${rounds} rounds, ns per instant`);
for (const [name, ns] of Object.entries(results)) {
	console.log(
		`${name.padEnd(46)} ${ns.toFixed(0).padStart(8)} ns  ${(ns / base).toFixed(1).padStart(6)}× baseline`,
	);
}
if (sink === 0) console.log('');
