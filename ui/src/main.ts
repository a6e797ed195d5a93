// Page entry: mounts the search page into the document.
import { mount } from 'svelte';
import App from './App.svelte';
import './theme.css';
import { followKeys } from './lib/focus/modal';
import { followRemovals } from './lib/layout/tooltips';

// A file dropped outside a drop zone must never navigate the window away from the page.
for (const type of ['dragover', 'drop'] as const) {
  document.addEventListener(type, (e) => e.preventDefault());
}

// Every dialog gives the focus back to the control that opened it, and the keys of a
// control that goes away go on to another.
followKeys(document);

// Nothing removed from under the pointer leaves its tooltip behind.
followRemovals(document);

// The page starts once its stylesheets have loaded. The engine may run this script before
// one still on its way (on a loaded machine it does), and what the page reads of its
// drawing as it starts, such as the level the first start's question is drawn at, must
// be what is drawn. The document's own load ends the wait too: a stylesheet that failed
// before this script ran sends no event.
const start = () => mount(App, { target: document.getElementById('app')! });
const loading =
  document.readyState === 'complete'
    ? []
    : [...document.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')].filter((link) => link.sheet === null);
// The first of `types` to come to `target`.
const first = (target: EventTarget, ...types: string[]) =>
  new Promise<void>((come) => types.forEach((type) => target.addEventListener(type, () => come(), { once: true })));
if (loading.length === 0) start();
else Promise.race([Promise.all(loading.map((link) => first(link, 'load', 'error'))), first(window, 'load')]).then(start);
