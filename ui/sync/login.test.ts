import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, uninstallFakeHost } from '../testing/fakeHost';
import * as host from '../host';
import { startLogin, ticketFrom, watchTickets, type LoginEnv } from './login';
import { browserLoginUrl, desktopLoginUrl } from './protocol';

/** A page address and history, plus the host reached through the fake bridge. */
function env(href: string, desktop: boolean, opened: unknown = null) {
	const fake = installFakeHost({ answers: { deep_link_get_current: opened } });
	const url = new URL(href);
	const replaced: string[] = [];
	const e: LoginEnv = {
		desktop,
		location: {
			get href() {
				return url.href;
			},
			get pathname() {
				return url.pathname;
			},
			assign: vi.fn(),
		},
		history: {
			state: null,
			replaceState: (_s: unknown, _t: string, to?: string | URL | null) => {
				replaced.push(String(to));
				const next = new URL(String(to), url);
				url.href = next.href;
			},
		},
		openUrl: host.openUrl,
		openedUrls: host.deepLinkGetCurrent,
		listen: host.listen,
	};
	return { e, fake, replaced, url };
}

afterEach(() => uninstallFakeHost());

describe('ticketFrom', () => {
	it.each([
		['tavrell-checklist://login?ticket=abc', 'abc'],
		['tavrell-checklist://login?x=1&ticket=a%2Bb+c&ticket=second', 'a+b c'],
		['https://legion.example/?ticket=%C3%A9t%C3%A9#frag', 'été'],
		['https://legion.example/#ticket=abc', null],
		['tavrell-checklist://login?ticket=', null],
		['tavrell-checklist://login?other=abc', null],
		['/relative?ticket=abc', null],
		['not a url', null],
		['', null],
		[42, null],
	])('%j → %j', (text, ticket) => {
		expect(ticketFrom(text)).toBe(ticket);
	});
});

describe('watchTickets: the page address', () => {
	it.each([
		['https://legion.example/app/index.html?ticket=T1', '/app/index.html'],
		['https://legion.example/?ticket=T1#top', '/'],
		['https://legion.example/?a=1&ticket=T1', '/'],
	])('takes the ticket of %s once and leaves the path alone', async (href, path) => {
		const { e, replaced, url } = env(href, false);
		const got: string[] = [];
		await watchTickets((t) => got.push(t), e);
		expect(got).toEqual(['T1']);
		expect(replaced).toEqual([path]);
		expect(url.href).toBe('https://legion.example' + path);
	});

	it('leaves an address with an empty ticket unchanged', async () => {
		const { e, replaced, url } = env('https://legion.example/?ticket=#x', false);
		const got: string[] = [];
		await watchTickets((t) => got.push(t), e);
		expect(got).toEqual([]);
		expect(replaced).toEqual([]);
		expect(url.href).toBe('https://legion.example/?ticket=#x');
	});

	it('calls no host operation in browser mode', async () => {
		const { e, fake } = env('https://legion.example/?ticket=T', false, ['x://a?ticket=B']);
		await watchTickets(() => {}, e);
		expect(fake.calls).toEqual([]);
		expect(fake.listenerCount('deep-link://new-url')).toBe(0);
	});
});

describe('watchTickets: desktop', () => {
	it('hands over the ticket of the URL the program was started with, without any event', async () => {
		const { e, fake } = env('tavrell://app/index.html', true, [
			'tavrell-checklist://login?ticket=START',
		]);
		const got: string[] = [];
		await watchTickets((t) => got.push(t), e);
		expect(got).toEqual(['START']);
		expect(fake.callsOf('deep_link_get_current')).toHaveLength(1);
	});

	it('hands over every ticket of later notifications, in list order, and nothing else', async () => {
		const { e, fake } = env('tavrell://app/index.html', true, null);
		const got: string[] = [];
		await watchTickets((t) => got.push(t), e);
		fake.dispatch('deep-link://new-url', [
			'tavrell-checklist://login?ticket=A',
			'tavrell-checklist://login?ticket=B',
		]);
		fake.dispatch('deep-link://new-url', ['tavrell-checklist://login?nothing=1']);
		fake.dispatch('deep-link://new-url', [
			'ceci n’est pas une URL',
			'tavrell-checklist://?ticket=',
		]);
		fake.dispatch('deep-link://new-url', 'tavrell-checklist://login?ticket=NOT-A-LIST');
		fake.dispatch('deep-link://new-url', [7, null, 'tavrell-checklist://login?ticket=C']);
		expect(got).toEqual(['A', 'B', 'C']);
	});

	it('survives a host that cannot answer the opened-URL query', async () => {
		const { e, fake } = env('tavrell://app/index.html', true, new Error('refusé'));
		const got: string[] = [];
		await watchTickets((t) => got.push(t), e);
		fake.dispatch('deep-link://new-url', ['tavrell-checklist://login?ticket=L']);
		expect(got).toEqual(['L']);
	});

	it('takes the page address first, then the opened URLs', async () => {
		const { e } = env('tavrell://app/index.html?ticket=P', true, [
			'tavrell-checklist://login?ticket=O',
		]);
		const got: string[] = [];
		await watchTickets((t) => got.push(t), e);
		expect(got).toEqual(['P', 'O']);
	});
});

describe('startLogin', () => {
	it('sends the page to the sign-in address in browser mode, without the host', async () => {
		const { e, fake } = env('https://legion.example/', false);
		await startLogin(e);
		expect(e.location.assign).toHaveBeenCalledWith(browserLoginUrl);
		expect(browserLoginUrl.endsWith('/auth/discord')).toBe(true);
		expect(fake.calls).toEqual([]);
	});

	it('asks the host to open the desktop sign-in page, and swallows its refusal', async () => {
		const { e, fake } = env('tavrell://app/index.html', true);
		await startLogin(e);
		expect(fake.calls).toEqual([{ cmd: 'opener_open_url', args: { url: desktopLoginUrl } }]);
		expect(desktopLoginUrl.endsWith('/auth/discord?client=desktop')).toBe(true);
		fake.answers.opener_open_url = new Error('pas de navigateur');
		await expect(startLogin(e)).resolves.toBeUndefined();
		expect(e.location.assign).not.toHaveBeenCalled();
	});
});
