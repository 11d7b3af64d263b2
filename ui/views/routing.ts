// Which view a window shows, from its label: an overlay of one section, or the main application.

import type { Freq } from '../model';

const OVERLAY_LABEL = /^overlay-(daily|weekly|once)$/;

/** The section of an overlay window's label; null for the main window, any other label, and in
 * browser mode (no label). */
export function overlayFreq(label: string | null): Freq | null {
	const m = label === null ? null : OVERLAY_LABEL.exec(label);
	return m ? (m[1] as Freq) : null;
}
