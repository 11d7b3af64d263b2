import { afterEach, describe, expect, it, vi } from 'vitest';
import * as host from './host';
import { FakeHost, installFakeHost, uninstallFakeHost } from './testing/fakeHost';

afterEach(() => uninstallFakeHost());

describe('mode', () => {
	it('is browser mode without the bridge', () => {
		expect(host.isDesktop).toBe(false);
		expect(host.label).toBeNull();
	});

	it('is desktop mode with the window label when the bridge was placed before start', async () => {
		installFakeHost({ label: 'overlay-weekly' });
		vi.resetModules();
		const fresh = await import('./host');
		expect(fresh.isDesktop).toBe(true);
		expect(fresh.label).toBe('overlay-weekly');
	});
});

describe('browser mode', () => {
	it('makes every operation a no-op with a neutral result', async () => {
		expect(await host.invoke('pin_section', { freq: 'daily' })).toBeNull();
		await expect(host.pinSection('daily')).resolves.toBeUndefined();
		expect(await host.windowInnerSize()).toEqual({ width: 0, height: 0 });
		expect(await host.windowScaleFactor()).toBe(1);
		expect(await host.deepLinkGetCurrent()).toBeNull();
		expect(await host.notificationIsPermissionGranted()).toBe(false);
		const unlisten = host.listen('overlay-closed', () => {});
		expect(() => unlisten()).not.toThrow();
		expect(() => host.emit('overlay-closed', 'daily')).not.toThrow();
	});
});

describe('desktop mode', () => {
	it('calls each operation by its name with named arguments', async () => {
		const fake = installFakeHost({
			answers: {
				window_inner_size: { width: 640, height: 480 },
				window_scale_factor: 1.5,
				deep_link_get_current: ['tavrell-checklist://login?ticket=a'],
				notification_is_permission_granted: true,
				notification_request_permission: 'granted',
			},
		});
		await host.pinSection('weekly');
		await host.unpinSection('once');
		await host.showMainWindow();
		await host.setTrayTooltip('Tavrell · 3 tâches');
		expect(await host.windowInnerSize()).toEqual({ width: 640, height: 480 });
		expect(await host.windowScaleFactor()).toBe(1.5);
		await host.windowSetSize(320, 200);
		await host.windowSetAlwaysOnTop(true);
		await host.windowStartDragging();
		expect(await host.deepLinkGetCurrent()).toEqual(['tavrell-checklist://login?ticket=a']);
		expect(await host.notificationIsPermissionGranted()).toBe(true);
		expect(await host.notificationRequestPermission()).toBe('granted');
		await host.notificationNotify('Reset', 'Bientôt');
		await host.openUrl('https://legion.example/auth/discord?client=desktop');
		expect(fake.calls).toEqual([
			{ cmd: 'pin_section', args: { freq: 'weekly' } },
			{ cmd: 'unpin_section', args: { freq: 'once' } },
			{ cmd: 'show_main_window', args: {} },
			{ cmd: 'set_tray_tooltip', args: { text: 'Tavrell · 3 tâches' } },
			{ cmd: 'window_inner_size', args: {} },
			{ cmd: 'window_scale_factor', args: {} },
			{ cmd: 'window_set_size', args: { width: 320, height: 200 } },
			{ cmd: 'window_set_always_on_top', args: { value: true } },
			{ cmd: 'window_start_dragging', args: {} },
			{ cmd: 'deep_link_get_current', args: {} },
			{ cmd: 'notification_is_permission_granted', args: {} },
			{ cmd: 'notification_request_permission', args: {} },
			{ cmd: 'notification_notify', args: { title: 'Reset', body: 'Bientôt' } },
			{
				cmd: 'opener_open_url',
				args: { url: 'https://legion.example/auth/discord?client=desktop' },
			},
		]);
	});

	it('rejects with an Error carrying the host text, whatever the bridge threw', async () => {
		installFakeHost({ answers: { pin_section: new Error('liste inconnue') } });
		await expect(host.pinSection('daily')).rejects.toThrow('liste inconnue');
		globalThis.__TAVRELL__ = {
			label: 'main',
			invoke: () => Promise.reject('texte nu'),
			listen: () => () => {},
			emit: () => {},
		};
		await expect(host.invoke('x')).rejects.toEqual(new Error('texte nu'));
	});

	it('accepts an unlisten handed back later, even when stopped before it arrives', async () => {
		const fake = new FakeHost();
		let resolveLater: (u: () => void) => void = () => {};
		globalThis.__TAVRELL__ = {
			label: 'main',
			invoke: (c, a) => fake.invoke(c, a),
			emit: (e, p) => fake.emit(e, p),
			listen: (e, h) =>
				new Promise((resolve) => {
					const u = fake.listen(e, h);
					resolveLater = () => resolve(u);
				}),
		};
		const seen: unknown[] = [];
		const stop = host.listen('overlay-closed', (p) => seen.push(p));
		fake.dispatch('overlay-closed', 'daily');
		stop();
		resolveLater(() => {});
		await Promise.resolve();
		await Promise.resolve();
		fake.dispatch('overlay-closed', 'weekly');
		expect(seen).toEqual(['daily']);
		expect(fake.listenerCount('overlay-closed')).toBe(0);
	});

	it('delivers emitted events to this page too, and ignores a failing emit', () => {
		const fake = installFakeHost();
		const seen: unknown[] = [];
		host.listen('overlay-closed', (p) => seen.push(p));
		host.emit('overlay-closed', 'once');
		expect(seen).toEqual(['once']);
		expect(fake.emitted).toEqual([{ event: 'overlay-closed', payload: 'once' }]);
		fake.emit = () => {
			throw new Error('gone');
		};
		expect(() => host.emit('overlay-closed', 'x')).not.toThrow();
	});
});
