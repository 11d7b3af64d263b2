// The contract check the server suites run after their tests (server-harness.mjs) must be able
// to fail: it loads the pages' real decoder and refuses what the pages would drop.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { framesThePagesRefuse } from './pages-decoder.mjs';

test("frames the pages' decoder drops are reported, accepted ones are not", async () => {
	const accepted = [
		'{"type":"presence","id":"1","online":true}',
		'{"type":"progress","member":"1","task":"daily.duty","period":"once","value":1,"ack":3}',
		'{"type":"session"}',
	];
	const refused = [
		'{"type":"presence","id":"1"}',
		'{"type":"progress","member":"1","task":"daily.duty","period":"once","value":-1}',
		'{"type":"hello","serverTime":0,"me":"1","members":[],"progress":[]}',
		'{"type":"welcome"}',
		'[1,2]',
		'not json',
	];
	assert.deepEqual(await framesThePagesRefuse([...accepted, ...refused]), refused);
});
