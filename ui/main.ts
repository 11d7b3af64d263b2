// Bootstrap: each window reads its label and loads only the view it shows.
import { mount } from 'svelte';
import { markTime } from './environment';
import { MAIN_SCREEN_SHOWN_EVENT, emit, isDesktop, label } from './host';
import type { Freq } from './model';
import { LegionStore } from './sync/LegionStore.svelte';
import { MAIN_SCREEN_FACES } from './views/faces';
import { overlayFreq } from './views/routing';
import './views/theme.css';

const freq = isDesktop ? overlayFreq(label) : null;

// The desktop host draws the main window's loading screen itself until this page shows one:
// it is told once, after the first frame that shows the HTML's loading screen with its logo or
// the window's own screen. A frame's callbacks run before that frame is drawn, and a task queued
// from one runs once the frame has been drawn and handed to the window.
let told = freq !== null;
function tellHostOnceDrawn(): void {
	requestAnimationFrame(() =>
		setTimeout(() => {
			if (told) return;
			told = true;
			emit(MAIN_SCREEN_SHOWN_EVENT);
		}),
	);
}

// The logo face is never drawn in a fallback: the logo stays hidden until the face is ready.
document.fonts
	?.load('700 1em "Blackletter"')
	.then(() => {
		document.documentElement.classList.add('logo-ready');
		tellHostOnceDrawn();
	})
	.catch(() => {});

// The main window takes over what earlier runs left unsent and says what it dropped; an
// overlay, which has no place to say it, leaves that to it. The main window also shows the last
// session's roster until the server answers, and keeps it for the next start; an overlay waits
// for the server. Split so that an overlay window never loads the main view, nor the main window
// an overlay.
async function startOverlay(target: HTMLElement, freq: Freq): Promise<void> {
	const store = new LegionStore({ adoptEdits: false, keepSnapshot: false });
	document.documentElement.classList.add('is-overlay');
	const { default: Overlay } = await import('./overlay/Overlay.svelte');
	mount(Overlay, { target, props: { freq, store } });
}

async function startMain(target: HTMLElement): Promise<void> {
	// Asked for before the store is set up: fetching the view's files is the longest wait.
	const view = import('./views/App.svelte');
	const store = new LegionStore({ adoptEdits: true, keepSnapshot: true });
	// The signed-in screen's faces are fetched while the page waits for the server.
	if (store.status !== 'login')
		for (const face of MAIN_SCREEN_FACES) document.fonts?.load(face).catch(() => {});
	const { default: App } = await view;
	markTime('tavrell:view-loaded');
	mount(App, { target, props: { store, desktop: isDesktop } });
	markTime('tavrell:mounted');
	tellHostOnceDrawn();
}

markTime('tavrell:script');
const target = document.getElementById('app');
if (target) {
	// The loading screen the HTML drew goes once this window's own screen is mounted.
	const boot = [...target.children];
	void (freq === null ? startMain(target) : startOverlay(target, freq)).finally(() =>
		boot.forEach((e) => e.remove()),
	);
}
