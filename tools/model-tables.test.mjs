import { describe, expect, it } from 'vitest';
import { modelHeader, modelProblems, readModel } from './model-tables.mjs';

describe('the model the server is generated from', () => {
	it('is usable as committed, and its header lists every task and class', () => {
		const model = readModel();
		expect(modelProblems(model)).toEqual([]);
		const header = modelHeader(model);
		for (const t of model.catalogue.tasks) {
			expect(header).toContain(`{"${t.id}", freq::${t.freq}, ${t.target}},`);
		}
		expect(header).toContain(`std::array<task_def, ${model.catalogue.tasks.length}> k_tasks`);
		expect(header).toContain(`std::array<class_names, ${model.classes.length}> k_classes`);
	});

	// Each edit below would compile into a server that disagrees with the pages or cannot match
	// a role; the build must stop with the reason instead.
	const edits = [
		[
			'a task id used twice',
			(m) => m.catalogue.tasks.push({ ...m.catalogue.tasks[0] }),
			/used twice/,
		],
		['a task of an unknown section', (m) => (m.catalogue.tasks[0].freq = 'monthly'), /section/],
		[
			'an id of another section',
			(m) => (m.catalogue.tasks[0].id = 'weekly.duty'),
			/not of its section/,
		],
		[
			'a task out of its section run',
			(m) => m.catalogue.tasks.push({ ...m.catalogue.tasks[0], id: 'daily.late' }),
			/run/,
		],
		['a target of 0', (m) => (m.catalogue.tasks[1].target = 0), /target/],
		['a fractional target', (m) => (m.catalogue.tasks[1].target = 2.5), /target/],
		['a task without a label', (m) => delete m.catalogue.tasks[1].label, /label/],
		['sections reordered', (m) => m.catalogue.sections.reverse(), /sections/],
		['an alias with capitals', (m) => m.classes[0].aliases.push('Templier'), /lower-case/],
		['an alias naming two classes', (m) => m.classes[1].aliases.push('templar'), /names both/],
		['a colour in upper case', (m) => (m.classes[0].color = '#6A86D0'), /colour/],
		['a daily hour of 24', (m) => (m.resets.dailyHour = 24), /resets/],
		['a zone name with a quote', (m) => (m.resets.timeZone = 'Europe/"Paris'), /resets/],
	];
	it.each(edits)('refuses %s', (_, edit, reason) => {
		const model = readModel();
		edit(model);
		expect(modelProblems(model).join('\n')).toMatch(reason);
	});
});
