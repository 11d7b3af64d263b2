// The fixed catalogue of sections and tasks. The Legion server knows tasks only by id, target
// and section; every text a built-in task shows comes from here, identical in the main window
// and in every overlay. The data live in catalogue.json, from which the server's table is
// generated at build time: a built-in task is added there, and only there.
//
// A legion also has tasks of its own, made by its officers and sent by the server. The
// functions below take a task list (`withLegionTasks`: the built-in tasks, each section
// followed by the legion's), so counting, ordering and lookups have one path for both.

import catalogue from './catalogue.json';

/** The kind of a section and of each task; spelled the same in logic, on the wire, in window
 * labels and in local storage. */
export type Freq = 'daily' | 'weekly' | 'once';

/** The three Freq values, in catalogue order. */
export const FREQS: readonly Freq[] = Object.freeze(['daily', 'weekly', 'once'] as const);

export function isFreq(value: unknown): value is Freq {
	return value === 'daily' || value === 'weekly' || value === 'once';
}

export interface SectionDef {
	readonly freq: Freq;
	readonly title: string;
	readonly subtitle: string;
}

export interface TaskDef {
	readonly id: string;
	readonly freq: Freq;
	readonly short: string;
	readonly label: string;
	readonly detail?: string;
	/** The count that completes the task: 1 is a tick box, more is a counter 0…target. */
	readonly target: number;
	/** Made by the legion's officers rather than built in. */
	readonly legion?: true;
}

/** A legion task as the server describes it. */
export interface LegionTaskData {
	readonly id: string;
	readonly freq: Freq;
	readonly label: string;
	readonly detail?: string;
	readonly target: number;
}

/** The limits the server checks on a legion task (the pages check them too, to say so early). */
export const LEGION_TASK_LIMITS = Object.freeze({
	tasks: 24,
	label: 60,
	detail: 120,
	target: 999,
});

function section(freq: Freq, title: string, subtitle: string): SectionDef {
	return Object.freeze({ freq, title, subtitle });
}

function task(
	id: string,
	freq: Freq,
	short: string,
	label: string,
	detail: string | undefined,
	target: number,
): TaskDef {
	// Tasks without a detail carry no `detail` key at all, so `'detail' in task` means something.
	return Object.freeze(
		detail === undefined
			? { id, freq, short, label, target }
			: { id, freq, short, label, detail, target },
	);
}

function freqOf(text: string): Freq {
	if (!isFreq(text)) throw new Error(`catalogue.json: unknown section "${text}"`);
	return text;
}

interface TaskData {
	readonly id: string;
	readonly freq: string;
	readonly short: string;
	readonly label: string;
	readonly detail?: string;
	readonly target: number;
}

/** The section list, in the order sections are shown everywhere. The subtitles are fixed texts:
 * they do not follow a reset configuration sent by the server. */
export const SECTIONS: readonly SectionDef[] = Object.freeze(
	catalogue.sections.map((s) => section(freqOf(s.freq), s.title, s.subtitle)),
);

/** The task list, in catalogue order (order within a section and of the guild table's columns). */
export const TASKS: readonly TaskDef[] = Object.freeze(
	(catalogue.tasks as readonly TaskData[]).map((t) =>
		task(t.id, freqOf(t.freq), t.short, t.label, t.detail, t.target),
	),
);

/** A legion task as a TaskDef: its label is also its short name (the column headers cut it). */
export function legionTask(data: LegionTaskData): TaskDef {
	const { id, freq, label, detail, target } = data;
	return Object.freeze(
		detail === undefined || detail === ''
			? { id, freq, short: label, label, target, legion: true as const }
			: { id, freq, short: label, label, detail, target, legion: true as const },
	);
}

/** The built-in tasks with the legion's after those of their section: the task list every
 * function here takes. The legion's keep the order they are given in (the server's, oldest
 * first). */
export function withLegionTasks(legion: readonly LegionTaskData[]): readonly TaskDef[] {
	if (legion.length === 0) return TASKS;
	const own = legion.map(legionTask);
	return Object.freeze(
		FREQS.flatMap((f) => [
			...TASKS.filter((t) => t.freq === f),
			...own.filter((t) => t.freq === f),
		]),
	);
}

// Built once per task list, on first use, so lookups by id stay constant-time however often
// views call them.
const byId = new WeakMap<readonly TaskDef[], ReadonlyMap<string, TaskDef>>();
const bySection = new WeakMap<readonly TaskDef[], Map<string, readonly TaskDef[]>>();

/** The task whose id equals `id` exactly (case-sensitive), or undefined. */
export function taskById(id: string, tasks: readonly TaskDef[] = TASKS): TaskDef | undefined {
	let map = byId.get(tasks);
	if (map === undefined) {
		map = new Map(tasks.map((t) => [t.id, t]));
		byId.set(tasks, map);
	}
	return map.get(id);
}

const EMPTY: readonly TaskDef[] = Object.freeze([]);

/** The tasks of a section in list order; any text that is no Freq yields an empty list. The
 * same list comes back for the same task list and section, so views may compare it. */
export function tasksOf(freq: string, tasks: readonly TaskDef[] = TASKS): readonly TaskDef[] {
	if (!isFreq(freq)) return EMPTY;
	let sections = bySection.get(tasks);
	if (sections === undefined) {
		sections = new Map();
		bySection.set(tasks, sections);
	}
	let of = sections.get(freq);
	if (of === undefined) {
		of = Object.freeze(tasks.filter((t) => t.freq === freq));
		sections.set(freq, of);
	}
	return of;
}

/** The section of a Freq (undefined only for a text that is no Freq). */
export function sectionOf(freq: Freq): SectionDef;
export function sectionOf(freq: string): SectionDef | undefined;
export function sectionOf(freq: string): SectionDef | undefined {
	return SECTIONS.find((s) => s.freq === freq);
}

/** Completion rule: done when the value of the current period reaches the target. A missing
 * value counts as 0; values above the target (only the server can send them) still count. */
export function isDone(task: TaskDef, value: number | null | undefined): boolean {
	return (value ?? 0) >= task.target;
}

export interface SectionCount {
	readonly done: number;
	readonly total: number;
}

/** Per-section count for one member: `valueOf` gives the member's value of a listed task in
 * its current period. Only listed tasks are ever looked at, so stray ids never count. */
export function sectionCount(
	freq: string,
	valueOf: (task: TaskDef) => number | null | undefined,
	tasks: readonly TaskDef[] = TASKS,
): SectionCount {
	let done = 0;
	let total = 0;
	for (const t of tasksOf(freq, tasks)) {
		total += 1;
		if (isDone(t, valueOf(t))) done += 1;
	}
	return { done, total };
}
