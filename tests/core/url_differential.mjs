// Differential test: the host's URL parser against Node's built-in URL and the standard's
// reference implementation (whatwg-url, installed with jsdom) over generated and mutated inputs,
// plus its lossy UTF-8 decoder against TextDecoder.
// Where the two agree, our answer must equal theirs; where they disagree, it must equal one of
// them. They do disagree: Node 20's URL (ada 2.9) predates recent changes of the standard ("^"
// in the path percent-encode set, a space before "?" or "#" in an opaque path, a trailing ".."
// in a non-special URL), and whatwg-url 16 miscounts astral characters in the user info.
// usage: node url_differential.mjs <tavrell_url_tool>
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

let Reference = null;
try {
	const root = fileURLToPath(new URL('../../', import.meta.url));
	Reference = createRequire(root + 'package.json')('whatwg-url').URL;
} catch {
	console.log('whatwg-url not installed: Node URL is the only reference');
}

const tool = process.argv[2];
let seed = 0x7a3c91;
const random = () => {
	seed ^= seed << 13;
	seed ^= seed >>> 17;
	seed ^= seed << 5;
	return (seed >>> 0) / 4294967296;
};
const pick = (list) => list[Math.floor(random() * list.length)];

const schemes = [
	'http',
	'HTTP',
	'hTtPs',
	'https',
	'ws',
	'WSS',
	'ftp',
	'tavrell-checklist',
	'TAVRELL-CHECKLIST',
	'Tavrell-Checklist',
	'foo',
	'a+b-c.d',
	'mailto',
	'tel',
	'data',
	'javascript',
	'about',
	'x1',
	'1abc',
	'',
	'-x',
	'ht tp',
	'tavrell_checklist',
];
const separators = [':', '://', ':/', ':\\\\', ':///', ':\\/', '://///', ': //', ':/\\'];
const userinfos = [
	'',
	'',
	'',
	'user@',
	'user:pass@',
	':pw@',
	'a b:c"d@',
	'u@v@',
	'@',
	'é:ü@',
	'us%40er@',
	'a:b:c@',
];
const hosts = [
	'example.com',
	'EXAMPLE.com',
	'login',
	'[::1]',
	'[2001:db8::1]',
	'[::ffff:1.2.3.4]',
	'[1:2:3:4:5:6:7:8]',
	'[::]',
	'[1::]',
	'[0:0:1:0:0:0:0:0]',
	'[g::]',
	'[1:2]',
	'192.168.0.1',
	'0x7f.1',
	'0300.0.0.1',
	'1.2.3',
	'4294967295',
	'4294967296',
	'256.1.1.1',
	'1.2.3.4.',
	'09.1',
	'0x',
	'a%41b',
	'%zz',
	'ex ample',
	'a\tb',
	'',
	'h^t',
	'h|t',
	'xn--abc',
	'ä.com',
	'a..b',
	'foo.0x10',
	'%30.0.0.1',
	'a%2Fb',
	'A.B.C',
	'1.2.3.4.5',
	'[::1.2.3.4]',
	'[1:2:3:4:5:6:1.2.3.4]',
	'x_y',
	'x~y',
	"a'b",
	'a*b',
	'a%00b',
	'%F0%9F%98%80',
];
const ports = [
	'',
	'',
	'',
	':80',
	':443',
	':21',
	':0',
	':65535',
	':65536',
	':',
	':08',
	':x',
	':000000080',
	':99999999999999999999',
	':1a',
];
const paths = [
	'',
	'/',
	'/a/b/../c',
	'/./x',
	'/%2e%2E/y',
	'\\a\\b',
	'/a b',
	'/a"<>`{}^|',
	'/ä',
	'/%41',
	'//x',
	'/..',
	'/a/./b/.',
	'/a/%2e',
	'login',
	'/C:/x',
	'/a?',
	'/;x=1',
	'/~',
];
const queries = [
	'',
	'',
	'?a=b',
	'?a b\'c"<>',
	'?ticket=abc',
	'?#x',
	'?%zz',
	'?ticket=a|b',
	'?é',
	'?a=`{}',
];
const fragments = ['', '', '#frag', '#a b`<>"', '#', '#é', '##'];
const noise = [
	'\t',
	'\n',
	'\r',
	' ',
	'\u0000',
	'\u0001',
	'\u001f',
	'\u007f',
	'\\',
	'/',
	'%',
	'%2',
	'[',
	']',
	':',
	'@',
	'?',
	'#',
	'.',
	'é',
	'€',
	'😀',
	'\u00a0',
	'A',
	'z',
	'0',
	'|',
	'^',
	'\ufeff',
	'\u3000',
	'"',
	"'",
	'<',
	'{',
];

function generate() {
	let s =
		pick(schemes) +
		pick(separators) +
		pick(userinfos) +
		pick(hosts) +
		pick(ports) +
		pick(paths) +
		pick(queries) +
		pick(fragments);
	if (random() < 0.15) s = pick([' ', '\t', '\u0000', '\u001f', '\n']) + s;
	if (random() < 0.15) s += pick([' ', '\t', '\u0000', '\n', '\u001f']);
	const mutations = random() < 0.6 ? Math.floor(random() * 4) : 0;
	for (let m = 0; m < mutations; m++) {
		const at = Math.floor(random() * (s.length + 1));
		const kind = random();
		if (kind < 0.4) s = s.slice(0, at) + pick(noise) + s.slice(at);
		else if (kind < 0.7) s = s.slice(0, at) + s.slice(at + 1);
		else s = s.slice(0, at) + pick(noise) + s.slice(at + 1);
	}
	return s.toWellFormed ? s.toWellFormed() : s;
}

const inputs = [
	'tavrell-checklist://login?ticket=abc',
	'TAVRELL-CHECKLIST://login?ticket=abc',
	'tavrell-checklist://login?ticket=a|b',
	'https://example.com/?ticket=abc',
	'--demarrage',
	'',
];
while (inputs.length < 20000) inputs.push(generate());

const run = (args, lines) => {
	const r = spawnSync(tool, args, {
		input: lines.map((l) => JSON.stringify(l)).join('\n') + '\n',
		maxBuffer: 1 << 28,
		encoding: 'utf8',
	});
	if (r.status !== 0) throw new Error(`tool failed: ${r.stderr}`);
	return r.stdout
		.trim()
		.split('\n')
		.map((l) => JSON.parse(l));
};

let failures = 0;
let compared = 0;
let unsupported = 0;
let nodeDeviations = 0;
const outputs = run([], inputs);
inputs.forEach((input, i) => {
	const ours = outputs[i];
	const parseWith = (Impl) => {
		try {
			return { r: 'ok', href: new Impl(input).href };
		} catch {
			return { r: 'fail' };
		}
	};
	const node = parseWith(URL);
	const reference = Reference ? parseWith(Reference) : node;
	if (ours.r === 'unsupported') {
		unsupported++;
		return;
	}
	compared++;
	const same = (a, b) => a.r === b.r && a.href === b.href;
	if (!same(node, reference)) nodeDeviations++;
	if (!same(ours, reference) && !same(ours, node)) {
		failures++;
		if (failures <= 25)
			console.error(
				`MISMATCH ${JSON.stringify(input)}\n  ours:      ${JSON.stringify(ours)}\n  reference: ${JSON.stringify(reference)}\n  node:      ${JSON.stringify(node)}`,
			);
	}
});

// Lossy UTF-8: random byte strings biased towards multi-byte sequences.
const lead = [
	0x00, 0x41, 0x7f, 0x80, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff,
	0xa0, 0x9f, 0x90, 0x8f,
];
const byteInputs = [];
for (let i = 0; i < 5000; i++) {
	const n = Math.floor(random() * 8);
	const bytes = [];
	for (let k = 0; k < n; k++) bytes.push(random() < 0.6 ? pick(lead) : Math.floor(random() * 256));
	byteInputs.push(Buffer.from(bytes).toString('hex'));
}
const decoded = run(['--utf8'], byteInputs);
const decoder = new TextDecoder('utf-8', { fatal: false, ignoreBOM: true });
byteInputs.forEach((hex, i) => {
	const theirs = decoder.decode(Buffer.from(hex, 'hex'));
	compared++;
	if (decoded[i] !== theirs) {
		failures++;
		if (failures <= 25)
			console.error(
				`UTF-8 MISMATCH ${hex}: ${JSON.stringify(decoded[i])} vs ${JSON.stringify(theirs)}`,
			);
	}
});

console.log(
	`${compared} compared (${unsupported} unsupported skipped, ${nodeDeviations} where Node's URL differs from the reference), ${failures} mismatches`,
);
process.exit(failures === 0 ? 0 : 1);
