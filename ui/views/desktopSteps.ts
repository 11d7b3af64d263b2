// The main window's desktop-only start-up steps: the tray tooltip and reset reminders, and the
// overlay pinning store. Each is loaded only in desktop mode and only when App starts, so the
// browser and the overlay windows never load them.

import type { ViewStore, Pinning } from './context.svelte';

export type Stop = () => void;

export interface DesktopSteps {
	/** Starts the tooltip and reminders; resolves with their stop action. */
	startIntegration(store: ViewStore): Promise<Stop | void>;
	/** Starts the pinning store; resolves with what the pin buttons use. */
	startPinning(): Promise<Pinning>;
}

export const defaultDesktopSteps: DesktopSteps = {
	async startIntegration(store) {
		const { startDesktopIntegration } = await import('../overlay/trayReminders');
		return startDesktopIntegration(store);
	},
	async startPinning() {
		const { overlays } = await import('../overlay/pinning.svelte');
		await overlays.start();
		return overlays;
	},
};
