// The file-opening overrides the page holds (read once at start, written whole
// after each change), and the settings sheet's editor over a copy of them.
//
// Editor invariants:
//   1. At most one editor is open: `editing` is null, 'new', or the index of the
//      rule being edited in `rules`.
//   2. A save awaits the native check of the program; whatever changed the editor
//      meanwhile (another save, opening another rule, Cancel, Remove) bumped
//      `#generation`, and the late answer is dropped, so a double Enter or a
//      switch during the check never appends twice or saves into the wrong rule.
//   3. `onChanged` gets a fresh copy of the list after every stored or removed rule.
import type { TypedBridge } from '../lib/bridge';
import {
  OPENERS_KEY,
  UNQUOTABLE,
  checkDuplicate,
  checkTemplate,
  normalizeExtension,
  parseFileOpenerConfig,
  serializeFileOpenerConfig,
  splitCommandTemplate,
  templateWithProgram,
  type FileOpenerConfig,
  type FileOpenerRule,
} from '../lib/openers/openers';
import { pageStorage, readText, writeText } from '../lib/storage/storage';

type Storage = Pick<globalThis.Storage, 'getItem' | 'setItem'>;

export class FileOpeners {
  #config = $state.raw<FileOpenerConfig>({ rules: [] });
  #storage: Storage | null;

  constructor(storage: Storage | null = pageStorage()) {
    this.#storage = storage;
  }

  get config(): FileOpenerConfig {
    return this.#config;
  }

  /** Reads the stored overrides (the older form converted, not written back). */
  load(): void {
    this.#config = parseFileOpenerConfig(readText(OPENERS_KEY, this.#storage));
  }

  /** Takes the dialog's new list and stores it; a failing write keeps the list for this run. */
  replace(config: FileOpenerConfig): void {
    this.#config = { rules: config.rules.map((r) => ({ ...r })) };
    writeText(OPENERS_KEY, serializeFileOpenerConfig(this.#config), this.#storage);
  }
}

/** The validation failure as text: an error's message, else the rejection as text. */
function validationText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export const BROWSE_TITLE = 'Choose application or executable';

export class OpenerSettingsEditor {
  rules = $state.raw<FileOpenerRule[]>([]);
  editing = $state<number | 'new' | null>(null);
  extension = $state('');
  template = $state('');
  error = $state('');
  saving = $state(false);

  #bridge: TypedBridge;
  #onChanged: (config: FileOpenerConfig) => void;
  #generation = 0;

  constructor(config: FileOpenerConfig, bridge: TypedBridge, onChanged: (config: FileOpenerConfig) => void) {
    this.rules = config.rules.map((r) => ({ ...r }));
    this.#bridge = bridge;
    this.#onChanged = onChanged;
  }

  #openEditor(at: number | 'new' | null, extension = '', template = ''): void {
    this.#generation++;
    this.editing = at;
    this.extension = extension;
    this.template = template;
    this.error = '';
    this.saving = false;
  }

  /** Clicking a rule: opens its editor, or closes it when it is open (without saving). */
  toggle(index: number): void {
    if (this.editing === index) return this.#openEditor(null);
    const rule = this.rules[index];
    if (rule) this.#openEditor(index, rule.extension, rule.template);
  }

  addNew(): void {
    this.#openEditor('new');
  }

  cancel(): void {
    this.#openEditor(null);
  }

  /** Removes the rule being edited. */
  remove(): void {
    const at = this.editing;
    if (typeof at !== 'number' || !this.rules[at]) return;
    this.rules = this.rules.filter((_, i) => i !== at);
    this.#openEditor(null);
    this.#changed();
  }

  /** Removes any rule; the open editor follows its rule. */
  removeAt(index: number): void {
    if (!this.rules[index]) return;
    this.rules = this.rules.filter((_, i) => i !== index);
    if (this.editing === index) this.#openEditor(null);
    else if (typeof this.editing === 'number' && this.editing > index) this.editing -= 1;
    this.#changed();
  }

  /** Browse…: the chosen program becomes the template's first word. */
  async browse(): Promise<void> {
    const generation = this.#generation;
    let chosen: unknown;
    try {
      chosen = await this.#bridge.invoke('plugin:dialog|open', {
        options: { multiple: false, directory: false, title: BROWSE_TITLE },
      });
    } catch (e) {
      if (generation === this.#generation) this.error = validationText(e);
      return;
    }
    if (typeof chosen !== 'string' || chosen === '' || generation !== this.#generation) return;
    const next = templateWithProgram(this.template, chosen);
    if (next === null) {
      this.error = UNQUOTABLE;
      return;
    }
    this.template = next;
  }

  /** Add override / Save changes: the checks in order, the first failure shown. */
  async save(): Promise<void> {
    const at = this.editing;
    if (at === null) return;
    const local = checkTemplate(this.extension, this.template);
    if (local) {
      this.error = local;
      return;
    }
    const extension = normalizeExtension(this.extension);
    const template = this.template.trim();
    const split = splitCommandTemplate(template)!;
    const generation = ++this.#generation;
    this.saving = true;
    try {
      await this.#bridge.invoke('validate_file_opener_command', { command: split.command });
    } catch (e) {
      if (generation !== this.#generation) return;
      this.saving = false;
      this.error = validationText(e);
      return;
    }
    if (generation !== this.#generation) return;
    this.saving = false;
    // Read again after the wait: the list is the one now held.
    const index = at === 'new' ? null : at;
    if (index !== null && !this.rules[index]) return this.#openEditor(null);
    const duplicate = checkDuplicate(this.rules, extension, index);
    if (duplicate) {
      this.error = duplicate;
      return;
    }
    const rule = { extension, template };
    this.rules = index === null ? [...this.rules, rule] : this.rules.map((r, i) => (i === index ? rule : r));
    this.#openEditor(null);
    this.#changed();
  }

  #changed(): void {
    this.#onChanged({ rules: this.rules.map((r) => ({ ...r })) });
  }
}
