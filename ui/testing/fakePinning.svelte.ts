// A pinning store for the views' tests: toggles in memory, observed like the real one.
import { vi } from 'vitest';
import type { Freq } from '../model';
import type { Pinning } from '../views/context.svelte';

export function fakePinning() {
	let pinned = $state(new Set<Freq>());
	const toggle = vi.fn(async (f: Freq) => {
		const next = new Set(pinned);
		if (!next.delete(f)) next.add(f);
		pinned = next;
	});
	const store: Pinning = { has: (f) => pinned.has(f), toggle };
	return { store, toggle };
}
