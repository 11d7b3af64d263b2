// The Checklist model: fixed catalogue, reset schedule and classes. Plain data and pure
// functions, no Svelte and no DOM.
export * from './catalogue';
export * from './schedule';
export * from './classes';
