// The eight classes of the game and the rules every view applies when it shows a member:
// which class is the member's own, the colour and emblem that stand for it, name ordering.

import classes from './classes.json';

export interface ClassDef {
	/** The class key as the server sends it in a member's `classes`. */
	readonly key: string;
	readonly label: string;
	readonly role: string;
	/** Accent colour, "#" and six lower-case hex digits. */
	readonly color: string;
	/** Emblem file name among the class images served under CLASS_IMAGE_BASE. */
	readonly icon: string;
	/** Other names of the class, lower-case: the server maps roster classes and Discord role
	 * names through them; the pages match classes by key only. */
	readonly aliases: readonly string[];
}

/** What the class rules read of a member: its class keys, the first being its own class. */
export interface ClassHolder {
	readonly classes: readonly string[];
}

function cls(
	key: string,
	label: string,
	role: string,
	color: string,
	icon: string,
	aliases: readonly string[],
): ClassDef {
	return Object.freeze({ key, label, role, color, icon, aliases: Object.freeze([...aliases]) });
}

/** The class table, in the order of the roster's class filter buttons. Emblem files keep the
 * artwork's own names (the spiritmaster's is elementalist.png). The server's alias table is
 * generated from the same file. */
export const CLASSES: readonly ClassDef[] = Object.freeze(
	classes.map((c) => cls(c.key, c.label, c.role, c.color, c.icon, c.aliases)),
);

/** Accent colour of a member without a known primary class. */
export const FALLBACK_COLOR = '#8f8778';

/** Path under which the class emblems are served. */
export const CLASS_IMAGE_BASE = '/classes/';

/** Tooltip of the emblem placeholder of a member without a primary class. */
export const NO_CLASS_TOOLTIP = 'Aucun rôle de classe';

/** Class line on the member sheet of a member without a primary class. */
export const NO_CLASS_LINE = 'Sans rôle de classe';

const byKey: ReadonlyMap<string, ClassDef> = new Map(CLASSES.map((c) => [c.key, c]));

/** The class whose key equals `key` exactly, or undefined (aliases are not keys). */
export function classByKey(key: string): ClassDef | undefined {
	return byKey.get(key);
}

function keysOf(member: ClassHolder | null | undefined): readonly string[] {
	return member && Array.isArray(member.classes) ? member.classes : [];
}

/** The member's own class: that of the first key only, even when a later key is known. */
export function primaryClass(member: ClassHolder | null | undefined): ClassDef | undefined {
	const keys = keysOf(member);
	return keys.length > 0 ? classByKey(keys[0]) : undefined;
}

/** The member's accent colour: its primary class's, else FALLBACK_COLOR. */
export function accentColor(member: ClassHolder | null | undefined): string {
	return primaryClass(member)?.color ?? FALLBACK_COLOR;
}

/** The emblem image path (alternative text: the class label), or undefined for the placeholder. */
export function emblemSrc(member: ClassHolder | null | undefined): string | undefined {
	const c = primaryClass(member);
	return c ? CLASS_IMAGE_BASE + c.icon : undefined;
}

/** "Spiritualiste", "Spiritualiste (+1)" when the member has more keys (known or not), or the
 * placeholder's "Aucun rôle de classe". */
export function emblemTooltip(member: ClassHolder | null | undefined): string {
	const c = primaryClass(member);
	if (!c) return NO_CLASS_TOOLTIP;
	const more = keysOf(member).length - 1;
	return more > 0 ? `${c.label} (+${more})` : c.label;
}

/** The class line of the member sheet: "Spiritualiste · Invocateur" or "Sans rôle de classe". */
export function classLine(member: ClassHolder | null | undefined): string {
	const c = primaryClass(member);
	return c ? `${c.label} · ${c.role}` : NO_CLASS_LINE;
}

/** The roster's class filter: the key anywhere in the member's list, not only first. */
export function hasClass(member: ClassHolder | null | undefined, key: string): boolean {
	return keysOf(member).includes(key);
}

// French, primary strength: case and accents ignored; digit runs compare as text (Joueur10 <
// Joueur2) and punctuation counts.
const collator = new Intl.Collator('fr', {
	usage: 'sort',
	sensitivity: 'base',
	numeric: false,
	ignorePunctuation: false,
});

/** Compares two member names: negative, zero or positive. Usable directly as a sort comparator;
 * Array.prototype.sort is stable, so equal names keep their order. */
export const nameCollator: (a: string, b: string) => number = collator.compare;
