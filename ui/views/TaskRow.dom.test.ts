import { fireEvent, screen } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { taskById, type TaskDef } from '../model';
import { legion, member, renderView } from '../testing/viewEnv';
import TaskRow from './TaskRow.svelte';

// Whole screens render slowly under jsdom on a busy machine.
vi.setConfig({ testTimeout: 30_000 });

const odyle = taskById('weekly.odyle-bought') as TaskDef; // counted, target 20
const duty = taskById('daily.duty') as TaskDef; // single tick

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function own(task: TaskDef, value = 0) {
	const l = legion('me', [], { values: value ? [['me', task, value]] : [] });
	renderView(TaskRow, { task, member: 'me', editable: true }, l.store);
	return l;
}

/** The "set" messages the store sent after its flush delay. */
function sets(l: ReturnType<typeof legion>) {
	vi.advanceTimersByTime(100);
	return l.net.last.messages().filter((msg) => msg.type === 'set');
}

const field = () => screen.getByRole('textbox', { name: 'Quantité' }) as HTMLInputElement;

async function typeAndLeave(text: string, key?: string) {
	const input = field();
	input.focus();
	await fireEvent.input(input, { target: { value: text } });
	if (key) await fireEvent.keyDown(input, { key });
	else input.blur();
	flushSync();
}

describe('task row', () => {
	it('a counted task at 0 and at its target: steps, field, gem, label and pressed state', () => {
		const l = own(odyle);
		expect((screen.getByRole('button', { name: 'Retirer 1' }) as HTMLButtonElement).disabled).toBe(
			true,
		);
		expect((screen.getByRole('button', { name: 'Ajouter 1' }) as HTMLButtonElement).disabled).toBe(
			false,
		);
		expect(field().value).toBe('0');
		expect(document.querySelector('.gem .fill')).toBeNull();
		const main = screen.getByRole('button', { name: "Recharges d'Odyle achetées : 0 sur 20" });
		expect(main.getAttribute('aria-pressed')).toBe('false');

		l.progress('me', odyle, 20);
		expect((screen.getByRole('button', { name: 'Ajouter 1' }) as HTMLButtonElement).disabled).toBe(
			true,
		);
		expect((screen.getByRole('button', { name: 'Retirer 1' }) as HTMLButtonElement).disabled).toBe(
			false,
		);
		expect(main.getAttribute('aria-pressed')).toBe('true');
		expect(main.getAttribute('aria-label')).toBe("Recharges d'Odyle achetées : 20 sur 20");
		expect(document.querySelector('.row')?.classList.contains('done')).toBe(true);
		expect(document.querySelector('.gem')?.classList.contains('done')).toBe(true);
		expect(document.querySelector('.gem .facet')).not.toBeNull();
	});

	it('the main part jumps a counted task to its target and back to 0', async () => {
		const l = own(odyle, 12);
		const main = screen.getByRole('button', { name: /Recharges d'Odyle achetées/ });
		await fireEvent.click(main);
		expect(l.store.value('me', odyle)).toBe(20);
		await fireEvent.click(main);
		expect(l.store.value('me', odyle)).toBe(0);
		expect(field().value).toBe('0');
	});

	it('ticks and clears a single task, naming it fait or à faire', async () => {
		const l = own(duty);
		await fireEvent.click(
			screen.getByRole('button', { name: 'Quêtes quotidiennes Duty : à faire' }),
		);
		expect(l.store.value('me', duty)).toBe(1);
		const main = screen.getByRole('button', { name: 'Quêtes quotidiennes Duty : fait' });
		expect(main.getAttribute('aria-pressed')).toBe('true');
		expect(screen.queryByRole('textbox')).toBeNull();
		await fireEvent.click(main);
		expect(l.store.value('me', duty)).toBe(0);
	});

	it('steps by one', async () => {
		const l = own(odyle, 5);
		await fireEvent.click(screen.getByRole('button', { name: 'Ajouter 1' }));
		await fireEvent.click(screen.getByRole('button', { name: 'Ajouter 1' }));
		await fireEvent.click(screen.getByRole('button', { name: 'Retirer 1' }));
		expect(l.store.value('me', odyle)).toBe(6);
		expect(sets(l)).toEqual([{ type: 'set', task: odyle.id, value: 6, seq: 1 }]);
	});

	it.each([
		['7x', 7],
		['  9 pièces', 9],
		['-3', 0], // the store clamps
		['25', 20],
	])('typing %j and leaving the field stores %i', async (text, stored) => {
		const l = own(odyle, 4);
		await typeAndLeave(text);
		expect(l.store.value('me', odyle)).toBe(stored);
		expect(field().value).toBe(String(stored));
	});

	it.each(['abc', '', ' '])(
		'typing %j and leaving changes nothing and shows the stored value',
		async (text) => {
			const l = own(odyle, 4);
			await typeAndLeave(text);
			expect(l.store.value('me', odyle)).toBe(4);
			expect(field().value).toBe('4');
			expect(sets(l)).toEqual([]);
		},
	);

	it('Enter commits; Escape restores the stored value without sending', async () => {
		const l = own(odyle, 4);
		await typeAndLeave('11', 'Enter');
		expect(l.store.value('me', odyle)).toBe(11);
		expect(document.activeElement).not.toBe(field());

		await typeAndLeave('9', 'Escape');
		expect(document.activeElement).not.toBe(field());
		expect(field().value).toBe('11');
		expect(l.store.value('me', odyle)).toBe(11);
		expect(sets(l).map((s) => s.value)).toEqual([11]);
	});

	it('keeps showing the unsaved text while the stored value changes elsewhere', async () => {
		const l = own(odyle, 4);
		const input = field();
		input.focus();
		await fireEvent.input(input, { target: { value: '1' } });
		l.progress('me', odyle, 8); // the same member's other window
		expect(field().value).toBe('1');
		input.blur();
		flushSync();
		expect(l.store.value('me', odyle)).toBe(1);
	});

	it("another member's row is read-only: disabled main part, value as text, bar still drawn", async () => {
		const l = legion('me', [member('x', 'Autre')], { values: [['x', odyle, 7]] });
		const { container } = renderView(
			TaskRow,
			{ task: odyle, member: 'x', editable: false },
			l.store,
		);
		const main = screen.getByRole('button', { name: "Recharges d'Odyle achetées : 7 sur 20" });
		expect((main as HTMLButtonElement).disabled).toBe(true);
		expect(screen.queryByRole('textbox')).toBeNull();
		expect(screen.queryByRole('button', { name: 'Ajouter 1' })).toBeNull();
		expect(container.querySelector('.counter')?.textContent?.replace(/\s+/g, ' ')).toBe('7/ 20');
		expect((container.querySelector('.bar-fill') as HTMLElement).style.width).toBe('35%');
		await fireEvent.click(main);
		expect(l.store.value('x', odyle)).toBe(7);
	});
});
