// The preview of the selected hit: its window of lines, fetched with a time limit;
// an answer counts only while it is the latest fetch and its file is still selected.
import type { FilePreview, SearchHit, TypedBridge } from '../lib/bridge';
import { errorText } from '../lib/errors';
import { bytesArg } from '../lib/results/pathBytes';
import {
  nextWindow,
  PREVIEW_TIME_LIMIT_MS,
  previewPath,
  previewPathBytes,
  TIMEOUT_MESSAGE,
  type PreviewWindow,
} from '../lib/preview/preview';

export class PreviewState {
  window = $state.raw<PreviewWindow | null>(null);
  preview = $state.raw<FilePreview | null>(null);
  error = $state('');
  fetching = $state(false);
  wrap = $state(false);

  #key = '';
  #generation = 0;

  constructor(
    private readonly bridge: TypedBridge,
    private readonly hooks: { selected(): SearchHit | null; settled(): void },
  ) {}

  /** Set before the selection changes, so a move inside the window fetches nothing. */
  placeWindow(hit: SearchHit): void {
    const next = nextWindow(this.window, previewPath(hit), hit.line_number, previewPathBytes(hit));
    if (next !== this.window) this.window = next;
  }

  /** Follows the selection, the window and the encoding. */
  async update(hit: SearchHit | null, encoding: string): Promise<void> {
    if (!hit || !this.window) {
      this.#generation++;
      this.#key = '';
      this.preview = null;
      this.error = '';
      this.fetching = false;
      return;
    }
    const { path, pathBytes, start, end } = this.window;
    const key = `${path}:${pathBytes ?? ''}:${start}:${end}:${encoding}`;
    if (key === this.#key) return;
    this.#key = key;
    const generation = ++this.#generation;
    this.error = '';
    this.preview = null;
    this.fetching = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const limit = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(TIMEOUT_MESSAGE), PREVIEW_TIME_LIMIT_MS);
    });
    let outcome: { preview: FilePreview } | { error: string };
    try {
      outcome = {
        preview: await Promise.race([
          this.bridge.invoke('read_file_preview', {
            path,
            ...bytesArg('pathBytes', pathBytes),
            startLine: start,
            endLine: end,
            encoding,
          }),
          limit,
        ]),
      };
    } catch (e) {
      outcome = { error: errorText(e) };
    } finally {
      clearTimeout(timer);
    }
    const selected = this.hooks.selected();
    if (
      generation !== this.#generation ||
      !selected ||
      previewPath(selected) !== path ||
      previewPathBytes(selected) !== pathBytes
    )
      return;
    if ('preview' in outcome) this.preview = outcome.preview;
    else this.error = outcome.error;
    this.fetching = false;
    this.hooks.settled();
  }

  /** A failed fetch may be tried again by selecting again. */
  forget(): void {
    this.#key = '';
  }
}
