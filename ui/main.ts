import { mount } from 'svelte';
import App from './views/App.svelte';

// Bootstrap: each window reads its label and mounts the view it needs.
const target = document.getElementById('app');
if (target) mount(App, { target });
