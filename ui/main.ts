// Bootstrap: each window reads its label and loads only the view it shows.
import { mount, type Component } from 'svelte';
import { isDesktop, label } from './host';
import { overlayFreq } from './views/routing';
import './views/theme.css';

// The logo face is never drawn in a fallback: the logo stays hidden until the face is ready.
document.fonts
	?.load('700 1em "Blackletter"')
	.then(() => document.documentElement.classList.add('logo-ready'))
	.catch(() => {});

type OverlayModule = { default: Component<{ freq: string; store?: unknown }> };
// The overlay view, once built, lives in ui/overlay/Overlay.svelte; until then a placeholder.
const overlayViews = import.meta.glob<OverlayModule>('./overlay/Overlay.svelte');

async function start(target: HTMLElement): Promise<void> {
	const freq = isDesktop ? overlayFreq(label) : null;
	const { LegionStore } = await import('./sync/LegionStore.svelte');
	const store = new LegionStore();
	if (freq !== null) {
		document.documentElement.classList.add('is-overlay');
		const load = overlayViews['./overlay/Overlay.svelte'];
		const view = load
			? (await load()).default
			: (await import('./views/OverlayPlaceholder.svelte')).default;
		mount(view, { target, props: { freq, store } });
		return;
	}
	const { default: App } = await import('./views/App.svelte');
	mount(App, { target, props: { store, desktop: isDesktop } });
}

const target = document.getElementById('app');
if (target) void start(target);
