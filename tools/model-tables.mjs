// The server's copy of the page set's model, generated at build time from the data files the
// pages import (ui/model/catalogue.json, classes.json, resets.json), so that the two cannot
// disagree: task ids, sections and targets; class keys and aliases; the default resets.
//
//   node tools/model-tables.mjs <output .hpp>
//
// The data are checked first: a file the server could not use fails the build with the reason.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
export const MODEL_FILES = ['catalogue.json', 'classes.json', 'resets.json'].map((f) =>
	join(root, 'ui', 'model', f),
);

/** The sections the server's `freq` enumeration has, in its order. */
const FREQS = ['daily', 'weekly', 'once'];

export function readModel() {
	const [catalogue, classes, resets] = MODEL_FILES.map((f) => JSON.parse(readFileSync(f, 'utf8')));
	return { catalogue, classes, resets };
}

const isText = (v) => typeof v === 'string' && v.trim() !== '' && !/[\u0000-\u001f"\\]/.test(v);
const isIntIn = (v, min, max) => Number.isInteger(v) && v >= min && v <= max;

/** Every reason the model cannot be used, as "file: what" lines; empty when it can. */
export function modelProblems({ catalogue, classes, resets }) {
	const problems = [];
	const fail = (file, what) => problems.push(`${file}: ${what}`);

	const sections = catalogue?.sections;
	if (!Array.isArray(sections) || sections.map((s) => s?.freq).join() !== FREQS.join()) {
		fail('catalogue.json', `sections must be ${FREQS.join(', ')}, in that order`);
	} else {
		for (const s of sections) {
			if (!isText(s.title) || typeof s.subtitle !== 'string') {
				fail('catalogue.json', `section ${s.freq} needs a title and a subtitle`);
			}
		}
	}
	const tasks = catalogue?.tasks;
	if (!Array.isArray(tasks) || tasks.length === 0) {
		fail('catalogue.json', 'no tasks');
	} else {
		const ids = new Set();
		let section = 0;
		for (const t of tasks) {
			const id = t?.id;
			if (typeof id !== 'string' || !/^[a-z]+\.[a-z0-9-]+$/.test(id) || !FREQS.includes(t.freq)) {
				fail(
					'catalogue.json',
					`task ${JSON.stringify(id)}: an id "<section>.<slug>" and a section`,
				);
				continue;
			}
			if (!id.startsWith(`${t.freq}.`)) fail('catalogue.json', `task ${id}: id not of its section`);
			if (ids.has(id)) fail('catalogue.json', `task ${id}: id used twice`);
			ids.add(id);
			// Each section's tasks form one run, in section order: the table's column groups.
			const at = FREQS.indexOf(t.freq);
			if (at < section) fail('catalogue.json', `task ${id}: out of its section's run`);
			section = at;
			if (!isIntIn(t.target, 1, 1_000_000)) {
				fail('catalogue.json', `task ${id}: target must be a whole number ≥ 1`);
			}
			if (!isText(t.short) || !isText(t.label)) {
				fail('catalogue.json', `task ${id}: needs a short and a label`);
			}
			if ('detail' in t && !isText(t.detail)) {
				fail('catalogue.json', `task ${id}: a detail is text (or left out)`);
			}
		}
	}

	if (!Array.isArray(classes) || classes.length === 0) {
		fail('classes.json', 'no classes');
	} else {
		const names = new Map(); // key or alias → class key
		for (const c of classes) {
			const key = c?.key;
			if (typeof key !== 'string' || !/^[a-z][a-z0-9-]*$/.test(key)) {
				fail('classes.json', `class ${JSON.stringify(key)}: a lower-case key`);
				continue;
			}
			if (!isText(c.label) || !isText(c.role) || !isText(c.icon)) {
				fail('classes.json', `class ${key}: needs a label, a role and an icon`);
			}
			if (typeof c.color !== 'string' || !/^#[0-9a-f]{6}$/.test(c.color)) {
				fail('classes.json', `class ${key}: colour "#" and six lower-case hex digits`);
			}
			if (!Array.isArray(c.aliases)) {
				fail('classes.json', `class ${key}: aliases is a list`);
				continue;
			}
			// The server compares role names lower-cased and trimmed: aliases are written so.
			for (const name of [key, ...c.aliases]) {
				if (typeof name !== 'string' || !/^[a-z0-9-]+( [a-z0-9-]+)*$/.test(name)) {
					fail('classes.json', `class ${key}: alias ${JSON.stringify(name)} not lower-case`);
				} else if (names.has(name) && names.get(name) !== key) {
					fail('classes.json', `"${name}" names both ${names.get(name)} and ${key}`);
				} else {
					names.set(name, key);
				}
			}
		}
	}

	if (
		typeof resets?.timeZone !== 'string' ||
		!/^[A-Za-z0-9_+\-/]+$/.test(resets.timeZone) ||
		!isIntIn(resets.dailyHour, 0, 23) ||
		!isIntIn(resets.weeklyDay, 0, 6) ||
		!isIntIn(resets.weeklyHour, 0, 23)
	) {
		fail('resets.json', 'timeZone, dailyHour 0–23, weeklyDay 0–6 and weeklyHour 0–23');
	}
	return problems;
}

const str = (s) => JSON.stringify(s); // checked above: no character C++ would read otherwise

/** The C++ header. */
export function modelHeader({ catalogue, classes, resets }) {
	const tasks = catalogue.tasks
		.map((t) => `    {${str(t.id)}, freq::${t.freq}, ${t.target}},`)
		.join('\n');
	const width = Math.max(1, ...classes.map((c) => c.aliases.length));
	const names = classes
		.map((c) => {
			const aliases = [...c.aliases, ...Array(width - c.aliases.length).fill('')];
			return `    {${str(c.key)}, {${aliases.map(str).join(', ')}}},`;
		})
		.join('\n');
	return `// Generated by tools/model-tables.mjs from ui/model/catalogue.json, classes.json and
// resets.json: edit those, never this file.
#pragma once
#include "legion/catalogue.hpp"

#include <array>
#include <string_view>

namespace tavrell::model {

inline constexpr std::array<task_def, ${catalogue.tasks.length}> k_tasks{{
${tasks}
}};

// A class key and its other names; unused alias slots are empty.
struct class_names {
  std::string_view key;
  std::array<std::string_view, ${width}> aliases;
};

inline constexpr std::array<class_names, ${classes.length}> k_classes{{
${names}
}};

inline constexpr std::string_view k_default_time_zone = ${str(resets.timeZone)};
inline constexpr int k_default_daily_hour = ${resets.dailyHour};
inline constexpr int k_default_weekly_day = ${resets.weeklyDay}; // 0 = Sunday
inline constexpr int k_default_weekly_hour = ${resets.weeklyHour};

} // namespace tavrell::model
`;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
	const output = process.argv[2];
	if (!output) {
		console.error('usage: node tools/model-tables.mjs <output .hpp>');
		process.exit(2);
	}
	let model;
	try {
		model = readModel();
	} catch (e) {
		console.error(`model-tables: ${e.message}`);
		process.exit(1);
	}
	const problems = modelProblems(model);
	if (problems.length > 0) {
		for (const p of problems) console.error(`model-tables: ui/model/${p}`);
		process.exit(1);
	}
	const text = modelHeader(model);
	mkdirSync(dirname(output), { recursive: true });
	writeFileSync(output, text);
}
