// One level of undo for the user's own edits: the last undoable edit is offered back for a few
// seconds, then forgotten.

import type { TaskDef } from '../model';

export const UNDO_MS = 5000;

export interface UndoEntry {
	readonly task: TaskDef;
	readonly previous: number;
}

export class UndoOffer {
	/** The edit offered back, or null; the toast shows while it is set. */
	current = $state<UndoEntry | null>(null);
	#timer: ReturnType<typeof setTimeout> | undefined;

	constructor(private readonly set: (task: TaskDef, n: number) => void) {}

	offer(task: TaskDef, previous: number): void {
		clearTimeout(this.#timer);
		this.current = { task, previous };
		this.#timer = setTimeout(() => (this.current = null), UNDO_MS);
	}

	/** Restores the previous value; the restore itself is not offered back. */
	undo(): void {
		const entry = this.current;
		this.dismiss();
		if (entry) this.set(entry.task, entry.previous);
	}

	dismiss(): void {
		clearTimeout(this.#timer);
		this.current = null;
	}
}
