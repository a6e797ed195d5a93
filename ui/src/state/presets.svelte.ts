// Presets and recent searches in local storage: loaded once, written whole after
// every change; a write that fails is dropped.
import {
  addPreset,
  addRecent,
  makePreset,
  parseList,
  PRESETS_KEY,
  RECENT_KEY,
  type SaveChoices,
  type SavedSearch,
} from '../lib/presets/presets';
import type { SearchForm } from '../lib/search/request';
import { readText, writeText } from '../lib/storage/storage';

export class PresetsState {
  presets = $state.raw<SavedSearch[]>([]);
  recent: SavedSearch[] = [];

  load(): void {
    this.presets = parseList(readText(PRESETS_KEY));
    this.recent = parseList(readText(RECENT_KEY));
  }

  save(name: string, form: SearchForm, keep: SaveChoices): void {
    this.#setPresets(addPreset(this.presets, makePreset(name, form, keep)));
  }

  rename(id: string, name: string): void {
    const trimmed = name.trim();
    if (trimmed === '') return;
    this.#setPresets(this.presets.map((p) => (p.id === id ? { ...p, name: trimmed } : p)));
  }

  remove(id: string): void {
    this.#setPresets(this.presets.filter((p) => p.id !== id));
  }

  recordRecent(form: SearchForm): void {
    this.recent = addRecent(this.recent, form);
    writeText(RECENT_KEY, JSON.stringify(this.recent));
  }

  #setPresets(list: SavedSearch[]): void {
    this.presets = list;
    writeText(PRESETS_KEY, JSON.stringify(list));
  }
}
