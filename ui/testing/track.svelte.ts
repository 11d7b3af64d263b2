// Records what an effect reads each time it runs, the way a view redraws: a test changes the
// store, calls flushSync() and looks at how many runs happened and what they saw.
// Needs the browser build of Svelte (the jsdom project, `*.dom.test.ts`).

import { flushSync } from 'svelte';

export interface Tracked<T> {
	readonly runs: T[];
	stop(): void;
}

export function track<T>(read: () => T): Tracked<T> {
	const runs: T[] = [];
	const stop = $effect.root(() => {
		$effect(() => {
			runs.push(read());
		});
	});
	flushSync();
	return { runs, stop };
}
