// Checks that the touch lists of docs/contributing.md hold: in a throwaway copy of the tree it
// makes each change the way that document says (add a daily task, a weekly counter and a once
// task; add a class; add a tray entry; add a server message), checks that each change wrote
// exactly the files its list names, then runs the suites those files feed. It passes when the
// suites pass with nothing but the listed files changed. The copy is removed in every case.
//
//   node tools/drill.mjs [suite…]   (only the suites named; TAVRELL_DRILL_KEEP=1 keeps the copy,
//   TAVRELL_DRILL_JOBS=N builds with N jobs instead of one a core)
//
// The lists are applied one after the other in one copy and the suites run once over all of
// them: each suite that several lists feed (type checks, Vitest, the server's tests) then runs
// once instead of once a list, and a change that only holds alone still shows.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import {
	cpSync,
	existsSync,
	mkdtempSync,
	readFileSync,
	realpathSync,
	rmSync,
	symlinkSync,
	writeFileSync,
} from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';

const root = resolve(import.meta.dirname, '..');
// The C++ build's parallel jobs: every core this process may use, as nproc counts them.
const jobs = process.env.TAVRELL_DRILL_JOBS ?? String(availableParallelism());

// ---- The touch lists ------------------------------------------------------------------------

/** Inserts `text` after the line holding `anchor` (a string or a regular expression), or
 * before it; a missing anchor means the document's instructions no longer fit the code. */
function insert(dir, file, anchor, text, where = 'after', from = null) {
	const path = join(dir, file);
	const lines = readFileSync(path, 'utf8').split('\n');
	const matches = (l, a) => (typeof a === 'string' ? l.includes(a) : a.test(l));
	const start = from === null ? 0 : lines.findIndex((l) => matches(l, from));
	const i = start < 0 ? -1 : lines.findIndex((l, n) => n >= start && matches(l, anchor));
	if (i < 0) throw new Error(`${file}: no line matching ${anchor}${from ? ` after ${from}` : ''}`);
	lines.splice(where === 'after' ? i + 1 : i, 0, ...text.replace(/\n$/, '').split('\n'));
	writeFileSync(path, lines.join('\n'));
}

function editJson(dir, file, change) {
	const path = join(dir, file);
	const data = JSON.parse(readFileSync(path, 'utf8'));
	change(data);
	writeFileSync(path, JSON.stringify(data, null, '\t') + '\n');
}

const taskList = {
	name: 'add a task (a daily task, a weekly counter, a once task)',
	files: ['ui/model/catalogue.json', 'ui/model/catalogue.test.ts'],
	apply(dir) {
		editJson(dir, 'ui/model/catalogue.json', (c) => {
			// Each at the end of its section's run.
			for (const t of [
				{
					id: 'daily.drill',
					freq: 'daily',
					short: 'Essai',
					label: "Tâche d'essai du jour",
					target: 1,
				},
				{
					id: 'weekly.drill',
					freq: 'weekly',
					short: 'Essai',
					label: "Compteur d'essai",
					target: 3,
				},
				{
					id: 'once.drill',
					freq: 'once',
					short: 'Essai',
					label: "Objectif d'essai",
					detail: 'Une ligne de plus',
					target: 1,
				},
			]) {
				const last = c.tasks.map((x) => x.freq).lastIndexOf(t.freq);
				c.tasks.splice(last + 1, 0, t);
			}
		});
		// The counters and detail lines pinned by the catalogue's own test.
		insert(
			dir,
			'ui/model/catalogue.test.ts',
			`'weekly.odyle-bought': 20,`,
			`\t\t\t'weekly.drill': 3,`,
		);
		insert(
			dir,
			'ui/model/catalogue.test.ts',
			/^\t+\['once\.orb-chests', /,
			`\t\t\t['once.drill', 'Une ligne de plus'],`,
		);
	},
};

const classList = {
	name: 'add a class',
	files: [
		'ui/model/classes.json',
		'ui/model/classes.test.ts',
		'assets/svg/classes/drill.svg',
		'assets/public/classes/drill.png',
	],
	apply(dir) {
		editJson(dir, 'ui/model/classes.json', (c) =>
			c.push({
				key: 'drill',
				label: 'Essayeur',
				role: 'Soutien',
				color: '#a07850',
				icon: 'drill.png',
				aliases: ['drill'],
			}),
		);
		cpSync(join(dir, 'assets/svg/classes/chanter.svg'), join(dir, 'assets/svg/classes/drill.svg'));
		run(dir, 'node', ['tools/render-assets.mjs']);
		// The class table as specified, pinned by the classes' own test.
		insert(dir, 'ui/model/classes.test.ts', /^\t+'chanter',$/, `\t\t\t'drill',`);
		insert(dir, 'ui/model/classes.test.ts', `'Aède · Soutien',`, `\t\t\t'Essayeur · Soutien',`);
	},
};

const trayList = {
	name: 'add a tray entry',
	files: ['src/core/tray_menu.cpp', 'src/core/tray_menu.hpp', 'tests/core/tray_menu_test.cpp'],
	apply(dir) {
		insert(
			dir,
			'src/core/tray_menu.cpp',
			/^\s*\{"unpin-all", /,
			`    {"drill", "Entrée d'essai", kind::plain, &tray_menu::drill},`,
		);
		insert(
			dir,
			'src/core/tray_menu.cpp',
			/^void tray_menu::quit\(\) \{/,
			`void tray_menu::drill() { m_drilled = true; }\n`,
			'before',
		);
		insert(dir, 'src/core/tray_menu.hpp', /^\s*void quit\(\);/, `  void drill();`);
		insert(
			dir,
			'src/core/tray_menu.hpp',
			/^\s*void on_menu_item\(std::string_view id\) override;/,
			`  bool m_drilled = false;`,
		);
		// The specified menu, pinned in order by the tray's test, and the entry's action.
		insert(
			dir,
			'tests/core/tray_menu_test.cpp',
			/^\s*\{k::plain, "unpin-all", /,
			`      {k::plain, "drill", "Entrée d'essai"},`,
		);
		writeFileSync(
			join(dir, 'tests/core/tray_menu_test.cpp'),
			readFileSync(join(dir, 'tests/core/tray_menu_test.cpp'), 'utf8').replace(
				/\n\} \/\/ namespace\s*$/,
				`
TEST_F(tray_test, TheDrillEntryRunsItsMember) {
  build();
  choose("drill");
  EXPECT_TRUE(menu.m_drilled);
}

} // namespace
`,
			),
		);
	},
};

const messageList = {
	name: 'add a server message',
	files: [
		'ui/sync/protocol.ts',
		'ui/sync/LegionStore.svelte.ts',
		'server/legion/messages.hpp',
		'server/legion/messages.cpp',
		'server/legion/legion.cpp',
		'docs/protocol.md',
		'ui/sync/protocol.test.ts',
		'ui/sync/LegionStore.test.ts',
		'ui/sync/fuzz.test.ts',
		'tests/server/legion_test.cpp',
		'e2e/server-protocol.test.mjs',
	],
	apply(dir) {
		const p = 'ui/sync/protocol.ts';
		insert(
			dir,
			p,
			/^export interface ErrorMessage \{/,
			`export interface DrillMessage {\n\treadonly type: 'drill';\n\treadonly note: string;\n}`,
			'before',
		);
		insert(dir, p, /^\t\| ErrorMessage;/, `\t| DrillMessage`, 'before');
		insert(
			dir,
			p,
			/^\t\tcase 'error':$/,
			`\t\tcase 'drill':\n\t\t\tout = { type: msg.type, note: msg.note };\n\t\t\tbreak;`,
			'before',
		);
		insert(
			dir,
			p,
			/^\t\tcase 'error':$/,
			`\t\tcase 'drill':\n\t\t\treturn typeof o.note === 'string' ? { type: 'drill', note: o.note } : null;`,
			'before',
			/^function readServer\(/,
		);
		const s = 'ui/sync/LegionStore.svelte.ts';
		insert(
			dir,
			s,
			/^\t#reminders = \$state/,
			`\t/** The last drill note from the server. */\n\tdrillNote = $state<string | null>(null);`,
		);
		insert(
			dir,
			s,
			/^\t\t\tcase 'reminders':$/,
			`\t\t\tcase 'drill':\n\t\t\t\tthis.drillNote = msg.note;\n\t\t\t\treturn;`,
			'before',
		);
		insert(
			dir,
			'server/legion/messages.hpp',
			/^frame reminders_frame\(bool enabled\);/,
			`frame drill_frame(std::string_view note);`,
		);
		insert(
			dir,
			'server/legion/messages.cpp',
			/^frame reminders_frame\(bool enabled\) \{/,
			`frame drill_frame(std::string_view note) {\n  ordered told;\n  told["type"] = "drill";\n  told["note"] = note;\n  return make_frame(told);\n}\n`,
			'before',
		);
		insert(
			dir,
			'server/legion/legion.cpp',
			/^\s*c->send\(hello_frame\(hello\)\);/,
			`  c->send(drill_frame("prêt"));`,
		);
		insert(
			dir,
			'docs/protocol.md',
			/^\| `reminders` \| `enabled`: boolean \| The member's reminder choice/,
			'| `drill` | `note` | After `hello`, on that connection. |',
		);
		insert(
			dir,
			'ui/sync/protocol.test.ts',
			/^const clientMessages: ClientMessage\[\] = \[/,
			`serverMessages.push({ type: 'drill', note: 'prêt' });\n`,
			'before',
		);
		insert(
			dir,
			'ui/sync/fuzz.test.ts',
			/^\t\tcase 'error':$/,
			`\t\tcase 'drill':\n\t\t\treturn typeof m.note === 'string';`,
			'before',
			/^function wellTyped\(/,
		);
		insert(
			dir,
			'ui/sync/fuzz.test.ts',
			/^\treminders: \[$/,
			`\tdrill: [{ type: 'drill', note: 'prêt' }],`,
			'before',
		);
		writeFileSync(
			join(dir, 'ui/sync/LegionStore.test.ts'),
			readFileSync(join(dir, 'ui/sync/LegionStore.test.ts'), 'utf8') +
				`
describe('drill', () => {
	it('keeps the note', () => {
		h = createHarness();
		h.ready(1).receive({ type: 'drill', note: 'prêt' });
		expect(h.store.drillNote).toBe('prêt');
	});
});
`,
		);
		insert(
			dir,
			'tests/server/legion_test.cpp',
			/^TEST_F\(legion_test, the_reminder_choice_reaches_every_window/,
			`TEST_F(legion_test, a_drill_note_follows_hello) {\n  const json told = {{"type", "drill"}, {"note", "prêt"}};\n  EXPECT_EQ(sign_in("3")->of_type("drill"), std::vector<json>{told});\n}\n`,
			'before',
		);
		insert(
			dir,
			'e2e/server-protocol.test.mjs',
			/^\ttest\('a ticket gives session then hello/,
			`\ttest('a drill note follows hello', async () => {\n\t\tconst { client } = await signIn(server, AELIS);\n\t\tassert.deepEqual(await client.next('drill'), { type: 'drill', note: 'prêt' });\n\t\tclient.close();\n\t});\n`,
			'before',
		);
	},
};

const lists = [taskList, classList, trayList, messageList];

// ---- The suites the listed files feed -------------------------------------------------------

const nativeTargets = ['tavrell_server_tests', 'tavrell_core_tests', 'tavrell-legion-server'];
const suites = [
	['type checks', 'npm', ['run', '-s', 'check']],
	['Vitest', 'npx', ['vitest', 'run', '--reporter=dot']],
	['page set', 'npx', ['vite', 'build', '--logLevel', 'warn']],
	[
		'C++ configure',
		'cmake',
		[
			'-S',
			'.',
			'-B',
			'build/native',
			'-DCMAKE_BUILD_TYPE=RelWithDebInfo',
			// As the test command builds: a change that adds a warning does not hold.
			'-DTAVRELL_WARNINGS_AS_ERRORS=ON',
		],
	],
	['C++ build', 'cmake', ['--build', 'build/native', `-j${jobs}`, '--target', ...nativeTargets]],
	['server tests', 'build/native/tests/server/tavrell_server_tests', ['--gtest_brief=1']],
	[
		'tray tests',
		'build/native/tests/core/tavrell_core_tests',
		['--gtest_brief=1', '--gtest_filter=tray_test.*'],
	],
	['the real server', 'node', ['--test', '--test-reporter=dot', 'e2e/server-protocol.test.mjs']],
];

// ---- Running --------------------------------------------------------------------------------

/** The last lines of a failed command's output, each cut short. */
function tail(text) {
	return text
		.split('\n')
		.slice(-60)
		.map((l) => l.slice(0, 400))
		.join('\n');
}

/** A quick command (git, the asset renderer); its output. */
function run(dir, cmd, args) {
	const r = spawnSync(cmd, args, { cwd: dir, encoding: 'utf8', maxBuffer: 64 << 20 });
	if (r.status !== 0) {
		const out = tail(`${r.stdout ?? ''}${r.stderr ?? ''}`);
		throw new Error(`${cmd} ${args.join(' ')} failed (${r.status ?? r.signal}):\n${out}`);
	}
	return r.stdout;
}

/** A suite, in a process group of its own so that a stopped drill stops it too. */
let suite = null;
function runSuite(dir, cmd, args) {
	return new Promise((resolveRun, reject) => {
		const child = spawn(cmd, args, { cwd: dir, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
		suite = child;
		let out = '';
		const keep = (d) => (out = (out + d).slice(-(1 << 16)));
		child.stdout.on('data', keep);
		child.stderr.on('data', keep);
		child.on('error', reject);
		child.on('close', (code, signal) => {
			suite = null;
			if (code === 0) resolveRun();
			else reject(new Error(`${cmd} ${args.join(' ')} failed (${code ?? signal}):\n${tail(out)}`));
		});
	});
}

const git = (dir, ...args) => run(dir, 'git', ['-c', 'core.hooksPath=/dev/null', ...args]);

/** The files that differ from the copy's first commit, untracked ones included. */
function changed(dir) {
	return git(dir, 'status', '--porcelain', '--untracked-files=all', '-z')
		.split('\0')
		.filter(Boolean)
		.map((l) => l.slice(3))
		.sort();
}

/** The tree as it stands (tracked files and untracked ones git does not ignore), in a temporary
 * folder of its own, as one commit; node_modules is linked, not copied. */
function copyTree() {
	const dir = mkdtempSync(join(tmpdir(), 'tavrell-drill-'));
	const files = git(root, 'ls-files', '-z', '--cached', '--others', '--exclude-standard')
		.split('\0')
		.filter((f) => f && existsSync(join(root, f)));
	for (const f of new Set(files)) cpSync(join(root, f), join(dir, f), { recursive: false });
	// node_modules as hard links (Vitest's jsdom project cannot load its setup from a linked
	// folder outside the root), or linked where the copy is on another file system.
	const modules = realpathSync(join(root, 'node_modules'));
	try {
		execFileSync('cp', ['-al', modules, join(dir, 'node_modules')], { stdio: 'ignore' });
	} catch {
		rmSync(join(dir, 'node_modules'), { recursive: true, force: true });
		symlinkSync(modules, join(dir, 'node_modules'));
	}
	git(dir, 'init', '-q');
	git(dir, 'add', '-A');
	git(
		dir,
		'-c',
		'user.name=drill',
		'-c',
		'user.email=drill@localhost',
		'commit',
		'-q',
		'--no-gpg-sign',
		'-m',
		'tree',
	);
	return dir;
}

function seconds(since) {
	return `${((Date.now() - since) / 1000).toFixed(0)} s`;
}

const started = Date.now();
let dir = null;
let ok = false;
const cleanUp = () => {
	if (dir && !process.env.TAVRELL_DRILL_KEEP) rmSync(dir, { recursive: true, force: true });
};
for (const signal of ['SIGINT', 'SIGTERM']) {
	process.on(signal, () => {
		if (suite !== null) process.kill(-suite.pid, 'SIGKILL');
		cleanUp();
		process.exit(1);
	});
}
try {
	dir = copyTree();
	console.log(`drill: copy of the tree made (${seconds(started)})`);
	const doc = readFileSync(join(root, 'docs/contributing.md'), 'utf8');
	let before = [];
	for (const list of lists) {
		for (const f of list.files.filter((f) => !f.includes('drill'))) {
			if (!doc.includes(f))
				throw new Error(`docs/contributing.md does not name ${f} (${list.name})`);
		}
		list.apply(dir);
		// Formatted as the document asks of every change.
		const cpp = list.files.filter((f) => /\.(cpp|hpp)$/.test(f));
		const web = list.files.filter((f) => /\.(ts|mjs|json|md)$/.test(f));
		if (cpp.length) run(dir, 'clang-format', ['-i', ...cpp]);
		if (web.length) run(dir, 'npx', ['prettier', '--write', '--log-level=warn', ...web]);
		const now = changed(dir);
		const wrote = now.filter((f) => !before.includes(f));
		const want = [...list.files].sort();
		if (JSON.stringify(wrote) !== JSON.stringify(want)) {
			throw new Error(
				`${list.name}: changed ${JSON.stringify(wrote)}, the list names ${JSON.stringify(want)}`,
			);
		}
		console.log(`drill: ${list.name}: ${wrote.join(', ')}`);
		before = now;
	}
	// Names given on the command line run only those suites (while changing the drill).
	const only = process.argv.slice(2);
	for (const [name, cmd, args] of suites.filter(([n]) => !only.length || only.includes(n))) {
		const t = Date.now();
		await runSuite(dir, cmd, args);
		console.log(`drill: ${name} passed (${seconds(t)})`);
	}
	const after = changed(dir);
	if (JSON.stringify(after) !== JSON.stringify(before)) {
		throw new Error(
			`the suites changed files of the tree: ${after.filter((f) => !before.includes(f)).join(', ')}`,
		);
	}
	ok = true;
	console.log(`drill: every touch list holds (${seconds(started)})`);
} catch (e) {
	console.error(`drill: ${e.message}`);
} finally {
	cleanUp();
	if (dir && process.env.TAVRELL_DRILL_KEEP) console.log(`drill: copy kept in ${dir}`);
}
process.exit(ok ? 0 : 1);
