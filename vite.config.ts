import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';
import { fonts } from './tools/vite-fonts.ts';

// The page set is built from ui/ into dist/: the desktop host embeds it and the Legion
// server serves it to browsers, both from the same relative paths.
export default defineConfig({
	root: 'ui',
	base: './',
	publicDir: '../assets/public',
	envDir: '..',
	envPrefix: 'TAVRELL_',
	plugins: [svelte(), fonts()],
	build: {
		outDir: '../dist',
		emptyOutDir: true,
		target: 'es2022',
		assetsInlineLimit: 0,
	},
	test: {
		root: '.',
		passWithNoTests: true,
		projects: [
			{
				extends: true,
				test: {
					name: 'unit',
					environment: 'node',
					include: ['ui/**/*.test.ts', 'tools/**/*.test.mjs'],
					exclude: ['ui/**/*.dom.test.ts'],
				},
			},
			{
				extends: true,
				plugins: [svelteTesting()],
				test: {
					name: 'dom',
					environment: 'jsdom',
					include: ['ui/**/*.dom.test.ts'],
				},
			},
		],
	},
});
