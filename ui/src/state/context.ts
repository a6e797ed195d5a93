// The page object handed down to components through Svelte's context.
import { getContext, setContext } from 'svelte';
import type { SearchPage } from './page.svelte';

const KEY = Symbol('search-page');

export function providePage(page: SearchPage): void {
  setContext(KEY, page);
}

export function usePage(): SearchPage {
  return getContext<SearchPage>(KEY);
}
