// Texts that change every second (the countdowns) are drawn in boxes WebKit lays out on their
// own: a box of fixed size that clips its content is a layout boundary, so a new text there is
// laid out and repainted inside it. WebKit keeps one such pending root at a time: when a second
// box changes before the first was laid out, it lays out the whole page instead, which costs the
// main window most of its idle time. So when several boxes change in one task (all of them follow
// the store's one clock), each one after the first has the previous one laid out first, alone.
// The page then draws all of its new texts in one frame. Other engines lay out several such boxes
// on their own, and a layout forced there would only come early, so it is left to WebKit.

/** WebKit proper, not the engines that still name it in their user agent (Chromium's). */
const oneLayoutRoot =
	typeof navigator !== 'undefined' &&
	/AppleWebKit\//.test(navigator.userAgent) &&
	!/Chrome\//.test(navigator.userAgent);

/** The box changed last in the current task, until the task's microtasks have run. */
let pending: Element | null = null;

/** Each digit as 0: the invisible copy that sizes a box changes only with the text's shape. */
export function shapeOf(text: string): string {
	return text.replace(/\d/g, '0');
}

/** Shows `text` in a ticking box: `outer` carries the shape, `live` (fixed size, clipped)
 * the text itself. */
export function showTicking(outer: HTMLElement, live: HTMLElement, text: string): void {
	const node = live.firstChild;
	if (node instanceof Text ? node.data === text : live.textContent === text) return;
	if (oneLayoutRoot && pending !== null && pending !== live) pending.getBoundingClientRect();
	const shape = shapeOf(text);
	if (outer.dataset.shape !== shape) outer.dataset.shape = shape;
	if (node instanceof Text) node.data = text;
	else live.textContent = text;
	if (pending === null) queueMicrotask(() => (pending = null));
	pending = live;
}
