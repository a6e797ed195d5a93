// Page entry: mounts the application frame into the document.
import { mount } from 'svelte';
import App from './App.svelte';
import './app.css';

// A file dropped outside a drop zone must never navigate the window away from the page.
for (const type of ['dragover', 'drop'] as const) {
  document.addEventListener(type, (e) => e.preventDefault());
}

mount(App, { target: document.getElementById('app')! });
