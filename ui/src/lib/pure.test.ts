// The logic under lib/ stays pure: no module here reaches up into the page's state
// or its components, so each is read and tested on its own.
import { expect, it } from 'vitest';

const sources = import.meta.glob<string>('./**/*.ts', { query: '?raw', import: 'default', eager: true });

it('lib/ imports nothing from state/ or components/', () => {
  const reaching = Object.keys(sources).filter((path) => /['"](?:\.\.\/)+(?:state|components)\//.test(sources[path]));
  expect(reaching).toEqual([]);
});
