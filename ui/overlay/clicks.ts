// How an overlay's clicks change a task's count. In the game the user counts with the mouse
// alone: a click counts up and wraps to 0 after the target, a right click counts back.

import type { TaskDef } from '../model';

/** The value after a click: a single task toggles, a counted one counts up and wraps. */
export function afterClick(task: TaskDef, value: number): number {
	if (task.target <= 1) return value >= 1 ? 0 : 1;
	return value >= task.target ? 0 : value + 1;
}

/** The value after a right click, or null when it changes nothing (a single task, or 0). */
export function afterRightClick(task: TaskDef, value: number): number | null {
	if (task.target <= 1 || value <= 0) return null;
	return value - 1;
}
