// Page entry: mounts the search page into the document.
import { mount } from 'svelte';
import App from './App.svelte';
import './theme.css';
import { followOpeners } from './lib/focus/modal';
import { followRemovals } from './lib/layout/tooltips';

// A file dropped outside a drop zone must never navigate the window away from the page.
for (const type of ['dragover', 'drop'] as const) {
  document.addEventListener(type, (e) => e.preventDefault());
}

// Every dialog gives the focus back to the control that opened it.
followOpeners(document);

// Nothing removed from under the pointer leaves its tooltip behind.
followRemovals(document);

mount(App, { target: document.getElementById('app')! });
