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

interface IntegrationModule {
	startDesktopIntegration(store: ViewStore): Stop | void | Promise<Stop | void>;
}
interface PinningModule {
	overlays: Pinning & { start(): Promise<unknown> | unknown };
}

// Looked up by file name so that the main window builds and runs before those modules exist;
// a missing module counts as a failed start (nothing shown, the window works without it).
const integrationModules = import.meta.glob<IntegrationModule>('../overlay/desktop.ts');
const pinningModules = import.meta.glob<PinningModule>('../overlay/pinning.svelte.ts');

async function load<T>(modules: Record<string, () => Promise<T>>): Promise<T> {
	const loader = Object.values(modules)[0];
	if (!loader) throw new Error('module not built');
	return loader();
}

export const defaultDesktopSteps: DesktopSteps = {
	async startIntegration(store) {
		const mod = await load(integrationModules);
		return mod.startDesktopIntegration(store);
	},
	async startPinning() {
		const { overlays } = await load(pinningModules);
		await overlays.start();
		return overlays;
	},
};
