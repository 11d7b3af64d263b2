// For the views' component tests: a real LegionStore on a fake socket, brought to "ready" with
// a given roster and values, and a render helper that gives a component the views' context.

import { render } from '@testing-library/svelte';
import { flushSync, type Component } from 'svelte';
import type { TaskDef } from '../model';
import type { Member, MemberId } from '../sync/protocol';
import { createHarness, member, type Harness } from './fakeLegion';
import { ViewEnv, envContext, type Pinning } from '../views/context.svelte';

export { member };

export interface Legion extends Harness {
	/** A "progress" from the server for the current period of the task. */
	progress(who: MemberId, task: TaskDef, value: number): void;
	send(msg: object): void;
}

/** A signed-in store: `me` with the given roster (the own record first unless listed). */
export function legion(
	me: MemberId,
	members: Member[] = [],
	options: { online?: MemberId[]; values?: [MemberId, TaskDef, number][] } = {},
): Legion {
	const h = createHarness({ token: 'tok' });
	const roster = members.some((m) => m.id === me) ? members : [member(me, 'Moi-même'), ...members];
	const socket = h.ready(me, { members: roster, online: options.online ?? [] });
	const l: Legion = {
		...h,
		send: (msg) => {
			h.net.last.receive(msg);
			flushSync();
		},
		progress(who, task, value) {
			socket.receive({
				type: 'progress',
				member: who,
				task: task.id,
				period: h.store.periods[task.freq],
				value,
			});
			flushSync();
		},
	};
	for (const [who, task, value] of options.values ?? []) l.progress(who, task, value);
	return l;
}

export function renderView<P extends Record<string, unknown>>(
	component: Component<P>,
	props: P,
	store: Harness['store'],
	opts: { desktop?: boolean; pinning?: Pinning | null } = {},
) {
	const env = new ViewEnv(store, opts.desktop ?? false);
	env.pinning = opts.pinning ?? null;
	// The generic props type cannot be matched against the renderer's conditional options type.
	const c = component as unknown as Component<Record<string, unknown>>;
	return { env, ...render(c, { props, context: envContext(env) }) };
}
