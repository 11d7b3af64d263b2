// The pages' own decoder (ui/sync/protocol.ts), loaded through Vite so that these Node suites
// judge the server's frames by exactly the code the pages run, not by a copy of its rules.
import { resolve } from 'node:path';
import { runnerImport } from 'vite';

const root = resolve(import.meta.dirname, '..');
let decoder;

async function decodeServerMessage() {
	decoder ??= runnerImport('/ui/sync/protocol.ts', {
		configFile: false,
		root,
		logLevel: 'silent',
	}).then(({ module }) => module.decodeServerMessage);
	return decoder;
}

/** The frames, among `frames` (texts as the server sent them), that the pages would drop. */
export async function framesThePagesRefuse(frames) {
	const decode = await decodeServerMessage();
	return [...frames].filter((frame) => decode(frame) === null);
}
