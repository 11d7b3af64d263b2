// The real server and the database file it is given: it refuses to start on a file it cannot
// write or that is damaged, starts a new legion on a missing or empty one, and `--check-data`
// reads a file without creating, migrating or changing anything.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
	chmodSync,
	chownSync,
	existsSync,
	readFileSync,
	readdirSync,
	rmSync,
	statSync,
	truncateSync,
	writeFileSync,
	openSync,
	writeSync,
	closeSync,
} from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, test } from 'node:test';
import { signIn, serverBinary, startServer, tempDir } from './server-harness.mjs';

const pages = resolve(import.meta.dirname, '..', 'dist');
const NOBODY = ['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups'];

/**
 * Runs the server until it exits or says it listens (then stops it): resolves with the exit
 * code (null when it listened) and everything it printed.
 */
function runServer(dataDir, { args = [], wrap = [] } = {}) {
	const command = [...wrap, serverBinary(), '--port', '0', '--data-dir', dataDir, ...args];
	const proc = spawn(command[0], command.slice(1), { stdio: ['ignore', 'pipe', 'pipe'] });
	let output = '';
	let listened = false;
	return new Promise((done, reject) => {
		const timer = setTimeout(() => {
			proc.kill('SIGKILL');
			reject(new Error(`neither started nor refused in 15 s: ${output}`));
		}, 15_000);
		const listen = (d) => {
			output += d;
			if (!listened && /à l'écoute/.test(output)) {
				listened = true;
				proc.kill('SIGTERM');
			}
		};
		proc.stdout.on('data', listen);
		proc.stderr.on('data', listen);
		proc.on('exit', (code) => {
			clearTimeout(timer);
			done({ code: listened ? null : code, output });
		});
	});
}

function checkData(dataDir) {
	try {
		const stdout = execFileSync(serverBinary(), ['--check-data', '--data-dir', dataDir], {
			stdio: ['ignore', 'pipe', 'pipe'],
		});
		return { code: 0, output: stdout.toString() };
	} catch (e) {
		return { code: e.status, output: `${e.stdout}${e.stderr}` };
	}
}

const digest = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

/** Every file of a folder with its contents' digest. */
function snapshot(dir) {
	return Object.fromEntries(readdirSync(dir).map((name) => [name, digest(join(dir, name))]));
}

/** A data folder holding a database the server wrote, with one edit, after a clean stop. */
async function usedDataDir() {
	const server = await startServer();
	const { client } = await signIn(server, '118034250000000000');
	client.send({ type: 'set', task: 'weekly.odyle-bought', value: 7, seq: 1 });
	await client.next((m) => m.type === 'progress' && m.ack === 1);
	await client.close();
	await server.stop();
	rmSync(server.rosterFile);
	return server.dataDir;
}

const database = (dir) => join(dir, 'legion.sqlite3');
const sqlite = (file, sql) => execFileSync('sqlite3', [file, sql]).toString().trim();

describe('a damaged database', { timeout: 60_000 }, () => {
	const cases = [
		[
			'cut inside its last page',
			(file) => truncateSync(file, statSync(file).size - 100),
			/fichier tronqué/,
		],
		[
			'cut at a page boundary',
			(file) => truncateSync(file, statSync(file).size - 4096),
			/fichier tronqué/,
		],
		[
			'with a page overwritten',
			(file) => {
				const fd = openSync(file, 'r+');
				writeSync(fd, Buffer.alloc(64, 0xa5), 0, 64, 2 * 4096);
				closeSync(fd);
			},
			/quick_check|malformed/,
		],
		[
			'that is no database',
			(file) => writeFileSync(file, 'x'.repeat(8192)),
			/pas un fichier SQLite/,
		],
	];
	for (const [name, damage, detail] of cases) {
		test(`${name} is refused at start with the way to restore a backup, and left as it is`, async () => {
			const dir = await usedDataDir();
			try {
				damage(database(dir));
				const before = digest(database(dir));
				const { code, output } = await runServer(dir);
				assert.notEqual(code, null, `the server started on it: ${output}`);
				assert.notEqual(code, 0);
				assert.match(output, /base de données endommagée/);
				assert.match(output, detail);
				assert.match(output, /dernière sauvegarde.*docs\/hosting\.md/s);
				assert.equal(digest(database(dir)), before, 'the damaged file was written to');
			} finally {
				rmSync(dir, { recursive: true, force: true });
			}
		});
	}

	test('a missing or empty file starts a new legion, said once in the log', async () => {
		for (const prepare of [() => {}, (dir) => writeFileSync(database(dir), '')]) {
			const dir = tempDir();
			try {
				prepare(dir);
				const { code, output } = await runServer(dir, { args: ['--pages', pages] });
				assert.equal(code, null, output);
				assert.equal(output.match(/une nouvelle légion commence/g)?.length, 1, output);
			} finally {
				rmSync(dir, { recursive: true, force: true });
			}
		}
		// A legion that has data says nothing of the kind.
		const dir = await usedDataDir();
		try {
			const { code, output } = await runServer(dir);
			assert.equal(code, null, output);
			assert.doesNotMatch(output, /nouvelle légion/);
		} finally {
			rmSync(dir, { recursive: true, force: true });
		}
	});
});

describe('a database the server cannot write', { timeout: 60_000 }, () => {
	// Root writes whatever the modes say: the server runs as `nobody` here, as the packaged
	// service runs as its own user.
	const nobody = {
		uid: Number(execFileSync('id', ['-u', 'nobody'])),
		gid: Number(execFileSync('id', ['-g', 'nobody'])),
	};
	const asNobody = async (lock) => {
		const dir = await usedDataDir();
		chmodSync(dir, 0o755);
		for (const name of readdirSync(dir)) chownSync(join(dir, name), nobody.uid, nobody.gid);
		chownSync(dir, nobody.uid, nobody.gid);
		lock(dir);
		return dir;
	};
	const cases = [
		['a writable folder and file start', () => {}, null],
		['a read-only file is refused', (dir) => chmodSync(database(dir), 0o444), /sur ce fichier/],
		['a read-only folder is refused', (dir) => chmodSync(dir, 0o555), /sur son dossier/],
	];
	for (const [name, lock, refusal] of cases) {
		test(name, async () => {
			const dir = await asNobody(lock);
			try {
				const { code, output } = await runServer(dir, { wrap: NOBODY });
				if (!refusal) {
					assert.equal(code, null, output);
					return;
				}
				assert.notEqual(code, null, `the server started on it: ${output}`);
				assert.notEqual(code, 0);
				assert.match(output, new RegExp(database(dir).replaceAll('/', '\\/')));
				assert.match(output, /droit d'écriture/);
				assert.match(output, refusal);
				assert.match(output, /utilisateur nobody/);
			} finally {
				chmodSync(dir, 0o755);
				rmSync(dir, { recursive: true, force: true });
			}
		});
	}
});

describe('--check-data', { timeout: 60_000 }, () => {
	test('a missing folder or file is an error, and nothing is created', () => {
		const dir = tempDir();
		try {
			const missing = join(dir, 'nope');
			const folder = checkData(missing);
			assert.notEqual(folder.code, 0);
			assert.match(folder.output, /aucune base de données/);
			assert.equal(existsSync(missing), false, 'the folder was created');
			const file = checkData(dir);
			assert.notEqual(file.code, 0);
			assert.deepEqual(readdirSync(dir), [], 'a file was created');
		} finally {
			rmSync(dir, { recursive: true, force: true });
		}
	});

	test('a file of an older schema is checked as it is, not migrated', () => {
		const dir = tempDir();
		try {
			// The first release's tables with user_version 1.
			sqlite(
				database(dir),
				'CREATE TABLE members (id TEXT PRIMARY KEY, name TEXT NOT NULL); PRAGMA user_version = 1;',
			);
			const before = snapshot(dir);
			const { code, output } = checkData(dir);
			assert.equal(code, 0, output);
			assert.equal(output.trim(), 'ok');
			assert.deepEqual(snapshot(dir), before, 'the file changed or files appeared');
			assert.equal(sqlite(database(dir), 'PRAGMA user_version'), '1');
		} finally {
			rmSync(dir, { recursive: true, force: true });
		}
	});

	test('the server’s own file, stopped or running, gets no new file beside it', async () => {
		const dir = await usedDataDir();
		try {
			const before = snapshot(dir);
			assert.deepEqual(Object.keys(before), ['legion.sqlite3']);
			assert.equal(checkData(dir).output.trim(), 'ok');
			assert.deepEqual(snapshot(dir), before);

			const damaged = tempDir();
			try {
				writeFileSync(database(damaged), readFileSync(database(dir)).subarray(0, 5000));
				const { code, output } = checkData(damaged);
				assert.notEqual(code, 0);
				assert.match(output, /tronqué/);
			} finally {
				rmSync(damaged, { recursive: true, force: true });
			}

			const server = await startServer({ dataDir: dir, roster: null });
			try {
				const running = readdirSync(dir).sort();
				assert.equal(checkData(dir).output.trim(), 'ok');
				assert.deepEqual(readdirSync(dir).sort(), running);
			} finally {
				await server.stop();
			}
		} finally {
			rmSync(dir, { recursive: true, force: true });
		}
	});
});
