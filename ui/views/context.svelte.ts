// What the main window's components share: the window's LegionStore, whether the page runs in
// the desktop host, and the overlay pinning store once it has been loaded (desktop mode only).

import { getContext, setContext } from 'svelte';
import type { Freq } from '../model';
import type { LegionStore } from '../sync/LegionStore.svelte';
import { UndoOffer } from './undo.svelte';

/** The store as the views use it: read its observed fields, call its few operations. */
export type ViewStore = Pick<
	LegionStore,
	| 'status'
	| 'stale'
	| 'error'
	| 'me'
	| 'members'
	| 'online'
	| 'meMember'
	| 'valuesVersion'
	| 'now'
	| 'catchUp'
	| 'nextDaily'
	| 'nextWeekly'
	| 'periods'
	| 'value'
	| 'peek'
	| 'finished'
	| 'done'
	| 'tally'
	| 'set'
	| 'loginWithTicket'
	| 'logout'
	| 'periods'
	| 'histories'
	| 'requestHistory'
	| 'reconnectNow'
	| 'seen'
	| 'reminders'
	| 'setReminders'
	| 'tasks'
	| 'tasksOf'
	| 'taskById'
	| 'legionTasks'
	| 'addLegionTask'
	| 'editLegionTask'
	| 'retireLegionTask'
>;

/** The part of the overlay pinning store that the pin buttons use. `has` must read observed
 * state, so the buttons follow the pinned list. */
export interface Pinning {
	has(freq: Freq): boolean;
	toggle(freq: Freq): Promise<unknown>;
}

export class ViewEnv {
	/** Set once the pinning store is loaded and started; the pin buttons show only then. */
	pinning = $state<Pinning | null>(null);
	readonly undo: UndoOffer;

	constructor(
		readonly store: ViewStore,
		readonly desktop: boolean,
	) {
		this.undo = new UndoOffer(store.set);
	}
}

const KEY = Symbol('tavrell.views');

export function provideEnv(env: ViewEnv): void {
	setContext(KEY, env);
}

export function useEnv(): ViewEnv {
	const env = getContext<ViewEnv | undefined>(KEY);
	if (!env) throw new Error('main-window component used outside App');
	return env;
}

export function useStore(): ViewStore {
	return useEnv().store;
}

/** The context map a test passes to a component rendered on its own. */
export function envContext(env: ViewEnv): Map<unknown, unknown> {
	return new Map([[KEY, env]]);
}
