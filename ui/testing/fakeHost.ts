// A stand-in for the desktop host's bridge in tests. It records every call, answers from a
// table (a value, or a function of the arguments; an Error rejects), and lets a test emit
// events as the host would.
//
// `isDesktop` and `label` in ui/host.ts are read when that module is first loaded: install the
// fake before importing the modules under test, e.g.
//
//     const host = installFakeHost({ label: 'overlay-daily' });
//     vi.resetModules();
//     const { isDesktop } = await import('../host');

import type { TavrellBridge, Unlisten } from '../host';

export interface FakeCall {
	readonly cmd: string;
	readonly args: Record<string, unknown>;
}

export type FakeAnswer = unknown | ((args: Record<string, unknown>) => unknown);

export interface FakeHostOptions {
	label?: string;
	/** Answers by command name; commands not listed resolve with null. */
	answers?: Record<string, FakeAnswer>;
}

export class FakeHost implements TavrellBridge {
	readonly label: string;
	readonly calls: FakeCall[] = [];
	/** Events the page emitted, in order. */
	readonly emitted: { event: string; payload: unknown }[] = [];
	readonly answers: Record<string, FakeAnswer>;
	#handlers = new Map<string, Set<(payload: unknown) => void>>();

	constructor(options: FakeHostOptions = {}) {
		this.label = options.label ?? 'main';
		this.answers = { ...options.answers };
	}

	async invoke(cmd: string, args: object = {}): Promise<unknown> {
		const a = { ...(args as Record<string, unknown>) };
		this.calls.push({ cmd, args: a });
		const answer = this.answers[cmd];
		const r = typeof answer === 'function' ? answer(a) : answer;
		if (r instanceof Error) throw r;
		return r ?? null;
	}

	listen(event: string, handler: (payload: unknown) => void): Unlisten {
		let set = this.#handlers.get(event);
		if (!set) this.#handlers.set(event, (set = new Set()));
		// A wrapper per subscription, so the same handler listened twice is called twice.
		const h = (p: unknown) => handler(p);
		set.add(h);
		return () => {
			set.delete(h);
		};
	}

	/** The page's own emit: recorded, then delivered to this page like the host would. */
	emit(event: string, payload?: unknown): void {
		this.emitted.push({ event, payload });
		this.dispatch(event, payload);
	}

	/** An event coming from the host. */
	dispatch(event: string, payload?: unknown): void {
		for (const h of [...(this.#handlers.get(event) ?? [])]) h(payload);
	}

	listenerCount(event: string): number {
		return this.#handlers.get(event)?.size ?? 0;
	}

	callsOf(cmd: string): Record<string, unknown>[] {
		return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
	}
}

/** Puts a fake bridge on the global object, where the host would put its own. */
export function installFakeHost(options: FakeHostOptions = {}): FakeHost {
	const host = new FakeHost(options);
	globalThis.__TAVRELL__ = host;
	return host;
}

export function uninstallFakeHost(): void {
	delete globalThis.__TAVRELL__;
}
