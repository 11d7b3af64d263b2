import { describe, expect, it } from 'vitest';
import { DEFAULT_RESETS } from '../model';
import {
	decodeClientMessage,
	decodeServerMessage,
	encodeMessage,
	resolveServerBase,
	wsUrlFor,
	type ClientMessage,
	type ServerMessage,
} from './protocol';

describe('addresses', () => {
	it.each([
		['https://legion.example', 'https://legion.example'],
		['https://legion.example/', 'https://legion.example'],
		['https://legion.example/base//', 'https://legion.example/base/'], // one "/" only
		['', 'http://page.origin:8787'],
		[undefined, 'http://page.origin:8787'],
	])('server base %j gives %s', (setting, base) => {
		expect(resolveServerBase(setting, 'http://page.origin:8787')).toBe(base);
	});

	it.each([
		['https://legion.example', 'wss://legion.example/ws'],
		['http://127.0.0.1:8787', 'ws://127.0.0.1:8787/ws'],
		['https://legion.example/sub', 'wss://legion.example/sub/ws'],
	])('WebSocket address of %s is %s', (base, ws) => {
		expect(wsUrlFor(base)).toBe(ws);
	});
});

const alice = {
	id: 'u1',
	name: 'Aëlys',
	classes: ['cleric', 'templar'],
	registered: true,
	officer: false,
};
const bob = {
	id: 'u2',
	name: 'Bôrk',
	classes: [],
	registered: false,
	officer: true,
	avatar: 'a.png',
};

const serverMessages: ServerMessage[] = [
	{ type: 'session', token: 'tok' },
	{ type: 'session', token: '' },
	{ type: 'session' },
	{
		type: 'hello',
		serverTime: 1711447200000,
		resets: { timeZone: 'Europe/Paris', dailyHour: 6, weeklyDay: 4, weeklyHour: 7 },
		me: 'u1',
		members: [alice, bob],
		progress: [{ member: 'u1', task: 'daily.duty', period: 'd:2024-03-26', value: 1 }],
		online: ['u2'],
	},
	{ type: 'hello', serverTime: 0, me: 42, members: [], progress: [], online: [] },
	{ type: 'progress', member: 42, task: 'daily.shugo', period: 'd:2024-03-26', value: 2 },
	{
		type: 'progress',
		member: 42,
		task: 'daily.shugo',
		period: 'd:2024-03-26',
		value: 0,
		ack: null,
	},
	{ type: 'progress', member: 42, task: 'x', period: 'once', value: 7, ack: { seq: 3 } },
	{ type: 'member', member: bob },
	{ type: 'member-removed', id: 'u2' },
	{ type: 'presence', id: 7, online: true },
	{ type: 'presence', id: '7', online: false },
	{ type: 'error', message: 'Trop de requêtes…' },
	{
		type: 'legion-tasks',
		tasks: [
			{ id: 'legion-1', freq: 'weekly', label: 'Raid', detail: 'Samedi', target: 3 },
			{ id: 'legion-4', freq: 'once', label: 'Siège', target: 1 },
		],
	},
	{ type: 'legion-tasks', tasks: [] },
];

const clientMessages: ClientMessage[] = [
	{ type: 'auth', ticket: 'T 1' },
	{ type: 'auth', token: 'S' },
	{ type: 'set', task: 'weekly.odyle-bought', value: 20, seq: 1 },
	{ type: 'logout' },
	{ type: 'legion-task-add', freq: 'weekly', label: 'Raid', detail: 'Samedi', target: 3 },
	{ type: 'legion-task-edit', id: 'legion-1', label: 'Raid', target: 1 },
	{ type: 'legion-task-retire', id: 'legion-1' },
];

describe('round trips', () => {
	it.each(serverMessages.map((m) => [m.type, m]))('server message %s', (_t, msg) => {
		expect(decodeServerMessage(encodeMessage(msg))).toEqual(msg);
	});

	it.each(clientMessages.map((m) => [m.type, m]))('client message %s', (_t, msg) => {
		expect(decodeClientMessage(encodeMessage(msg))).toEqual(msg);
	});
});

describe('writing', () => {
	it('writes compact JSON with type first and the fields in table order', () => {
		// Built in scrambled order on purpose.
		const set = { seq: 9, value: 3, task: 'daily.shugo', type: 'set' } as const;
		expect(encodeMessage(set)).toBe('{"type":"set","task":"daily.shugo","value":3,"seq":9}');
		expect(encodeMessage({ token: 'a', type: 'auth' })).toBe('{"type":"auth","token":"a"}');
		expect(encodeMessage({ ticket: 'b', type: 'auth' })).toBe('{"type":"auth","ticket":"b"}');
		expect(encodeMessage({ type: 'logout' })).toBe('{"type":"logout"}');
		expect(
			encodeMessage({
				value: 1,
				period: 'once',
				task: 't',
				member: 5,
				ack: true,
				type: 'progress',
			}),
		).toBe('{"type":"progress","member":5,"task":"t","period":"once","value":1,"ack":true}');
	});
});

describe('reading', () => {
	it("reads the legion's tasks: a bad list costs the hello only that field, and the message whole", () => {
		const hello = (legionTasks: unknown) =>
			decodeServerMessage(
				JSON.stringify({
					type: 'hello',
					serverTime: 0,
					me: 1,
					members: [],
					progress: [],
					online: [],
					legionTasks,
				}),
			);
		const raid = { id: 'legion-1', freq: 'weekly', label: 'Raid', target: 3 };
		expect(hello([raid])).toMatchObject({ type: 'hello', legionTasks: [raid] });
		for (const bad of [
			{ ...raid, freq: 'monthly' },
			{ ...raid, target: 0 },
			{ ...raid, target: 1.5 },
			{ ...raid, id: '' },
			{ ...raid, detail: 3 },
			{ ...raid, label: null },
		]) {
			expect(hello([raid, bad]), JSON.stringify(bad)).not.toHaveProperty('legionTasks');
			expect(hello([raid, bad])?.type).toBe('hello');
			expect(
				decodeServerMessage(JSON.stringify({ type: 'legion-tasks', tasks: [bad] })),
			).toBeNull();
		}
		expect(hello('x')).not.toHaveProperty('legionTasks');
	});

	it('keeps extra member fields and ignores field order', () => {
		const frame =
			'{"member":{"officer":true,"registered":true,"classes":["ranger"],"name":"Z","id":3,"avatar":"z"},"type":"member"}';
		expect(decodeServerMessage(frame)).toEqual({
			type: 'member',
			member: {
				id: 3,
				name: 'Z',
				classes: ['ranger'],
				registered: true,
				officer: true,
				avatar: 'z',
			},
		});
	});

	it('replaces an unusable reset configuration by the default and keeps a missing one missing', () => {
		const base = { type: 'hello', serverTime: 1, me: 1, members: [], progress: [], online: [] };
		const bad = decodeServerMessage(JSON.stringify({ ...base, resets: { timeZone: 'Nowhere' } }));
		expect(bad).toMatchObject({ type: 'hello', resets: DEFAULT_RESETS });
		const none = decodeServerMessage(JSON.stringify(base));
		expect(none).not.toHaveProperty('resets');
	});

	const hello = '"serverTime":1,"me":1,"members":[],"progress":[],"online":[]';
	it.each([
		['broken JSON', '{"type":"presence",'],
		['a JSON array', '[{"type":"presence","id":1,"online":true}]'],
		['a bare string', '"hello"'],
		['null', 'null'],
		['a number', '42'],
		['a binary frame', new ArrayBuffer(4)],
		['no type', '{"id":1,"online":true}'],
		['an unknown type', '{"type":"pong"}'],
		['a type of the wrong case', '{"type":"Presence","id":1,"online":true}'],
		['a client message', '{"type":"set","task":"daily.duty","value":1,"seq":1}'],
		['session with a numeric token', '{"type":"session","token":5}'],
		['hello without me', `{"type":"hello","serverTime":1,"members":[],"progress":[],"online":[]}`],
		[
			'hello with a text clock',
			`{"type":"hello",${hello.replace('"serverTime":1', '"serverTime":"1"')}}`,
		],
		[
			'hello with a clock before 1970',
			`{"type":"hello",${hello.replace('"serverTime":1', '"serverTime":-1')}}`,
		],
		[
			'hello with a clock out of range',
			`{"type":"hello",${hello.replace('"serverTime":1', '"serverTime":1e300')}}`,
		],
		[
			'hello with members not a list',
			`{"type":"hello",${hello.replace('"members":[]', '"members":{}')}}`,
		],
		[
			'hello with one bad member',
			`{"type":"hello",${hello.replace('"members":[]', '"members":[{"id":1}]')}}`,
		],
		[
			'hello with a boolean id online',
			`{"type":"hello",${hello.replace('"online":[]', '"online":[true]')}}`,
		],
		['hello with a null me', `{"type":"hello",${hello.replace('"me":1', '"me":null')}}`],
		[
			'progress with a negative value',
			'{"type":"progress","member":1,"task":"t","period":"p","value":-1}',
		],
		[
			'progress with a fractional value',
			'{"type":"progress","member":1,"task":"t","period":"p","value":1.5}',
		],
		[
			'progress with a text value',
			'{"type":"progress","member":1,"task":"t","period":"p","value":"1"}',
		],
		['progress without a period', '{"type":"progress","member":1,"task":"t","value":1}'],
		[
			'progress with an object member',
			'{"type":"progress","member":{},"task":"t","period":"p","value":1}',
		],
		[
			'member with text classes',
			'{"type":"member","member":{"id":1,"name":"a","classes":"cleric","registered":true,"officer":false}}',
		],
		[
			'member with a numeric class',
			'{"type":"member","member":{"id":1,"name":"a","classes":[1],"registered":true,"officer":false}}',
		],
		[
			'member with a text flag',
			'{"type":"member","member":{"id":1,"name":"a","classes":[],"registered":"yes","officer":false}}',
		],
		['member-removed without id', '{"type":"member-removed"}'],
		['presence with a text flag', '{"type":"presence","id":1,"online":"true"}'],
		['error without message', '{"type":"error"}'],
		['error with an object message', '{"type":"error","message":{"fr":"x"}}'],
	])('drops %s', (_name, frame) => {
		expect(decodeServerMessage(frame)).toBeNull();
	});
});
