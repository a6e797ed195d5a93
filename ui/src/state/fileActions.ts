// The file actions every view uses on a hit: open (with the desktop's default
// application, or with the override for the file's extension), reveal in the
// file manager, copy text. Failures of opening and revealing become the page's
// one-line message; copying reports true or false, which no caller shows.
//
//     const actions = new FileActions(bridge, {
//       location: () => run.searchedLocation,   // the location the shown hits came from
//       selected: () => results.selected,
//       config: () => openers.config,
//       showMessage: (text) => (page.message = text),
//     });
//     actions.openFile(hit.path, hit.line_number, column);
import type { TypedBridge } from '../lib/bridge';
import { errorText } from '../lib/errors';
import { bytesArg } from '../lib/results/pathBytes';
import { buildOpenRequest, resolveOpenBytes, type FileOpenerConfig, type OpenableHit } from '../lib/openers/openers';

export interface FileActionsHost {
  /** The search location relative hit paths are joined to. */
  location(): string;
  /** The selected hit, which supplies line and column when opening its file. */
  selected(): OpenableHit | null;
  config(): FileOpenerConfig;
  /** Sets the page's one-line message. */
  showMessage(text: string): void;
}

/** The clipboard routes tried after the native one; the defaults use the document. */
export interface ClipboardFallbacks {
  writeText?: ((text: string) => Promise<void>) | null;
  copyWithTextArea?: (text: string) => boolean;
}

/** Copies through a hidden read-only text area and the document's copy command. */
export function copyWithTextArea(text: string, doc: Document = document): boolean {
  const area = doc.createElement('textarea');
  area.value = text;
  area.readOnly = true;
  area.style.position = 'fixed';
  area.style.top = '0';
  area.style.left = '-9999px';
  try {
    doc.body.append(area);
    area.select();
    return doc.execCommand('copy');
  } catch {
    return false;
  } finally {
    area.remove();
  }
}

function pageClipboard(): ClipboardFallbacks {
  const clipboard = typeof navigator !== 'undefined' ? navigator.clipboard : undefined;
  return {
    writeText: clipboard?.writeText ? (text) => clipboard.writeText(text) : null,
    copyWithTextArea: (text) => copyWithTextArea(text),
  };
}

export class FileActions {
  #bridge: TypedBridge;
  #host: FileActionsHost;
  #clipboard: ClipboardFallbacks;

  constructor(bridge: TypedBridge, host: FileActionsHost, clipboard: ClipboardFallbacks = pageClipboard()) {
    this.#bridge = bridge;
    this.#host = host;
    this.#clipboard = clipboard;
  }

  /**
   * Opens `path` (as the hit lists it), at `line` and `column` when given;
   * `pathBytes` is the hit's `path_bytes` when its name is not UTF-8.
   */
  async openFile(path: string, line?: number, column?: number, pathBytes?: string): Promise<void> {
    const location = this.#host.location();
    const request = buildOpenRequest(path, line, column, {
      location,
      selected: this.#host.selected(),
      config: this.#host.config(),
    });
    if (!request) return;
    try {
      await this.#bridge.invoke('open_file_path', { request, ...bytesArg('pathBytes', resolveOpenBytes(path, pathBytes, location)) });
    } catch (e) {
      this.#host.showMessage(errorText(e));
    }
  }

  /** Shows `path` in the file manager (its folder when no file manager answers). */
  async revealFile(path: string, pathBytes?: string): Promise<void> {
    const location = this.#host.location();
    const request = buildOpenRequest(path, undefined, undefined, { location, selected: null, config: { rules: [] } });
    if (!request) return;
    try {
      await this.#bridge.invoke('reveal_file_path', {
        path: request.path,
        ...bytesArg('pathBytes', resolveOpenBytes(path, pathBytes, location)),
      });
    } catch (e) {
      this.#host.showMessage(errorText(e));
    }
  }

  /**
   * Copies `text`: the native clipboard, else the web view's, else the copy command.
   * `textBytes` (a name that is not UTF-8, in base64) is what the native side copies.
   */
  async copyToClipboard(text: string, textBytes?: string): Promise<boolean> {
    if (text === '') return false;
    try {
      await this.#bridge.invoke('copy_text', { text, ...bytesArg('textBytes', textBytes) });
      return true;
    } catch {
      // fall through to the page's own routes
    }
    if (this.#clipboard.writeText) {
      try {
        await this.#clipboard.writeText(text);
        return true;
      } catch {
        // fall through
      }
    }
    try {
      return this.#clipboard.copyWithTextArea?.(text) ?? false;
    } catch {
      return false;
    }
  }
}
