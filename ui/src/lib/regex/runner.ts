// Runs the regex tester off the page's one script thread. Each change is debounced
// (100 ms), then handed to a worker; an answer that does not come within the time
// budget (1 s) ends the worker and reports "Pattern too slow", so a pattern that
// backtracks catastrophically can never freeze the window. A newer request
// replaces one still running (its worker is ended too: a busy worker cannot be
// interrupted any other way).
//
//     const runner = new RegexTestRunner(() => new Worker(url, { type: 'module' }), (r) => (result = r));
//     runner.request({ pattern, samples, caseSensitive });
//     runner.dispose(); // when the tester closes
import { testRegex, type RegexSample, type RegexTestResult, type TextSegment } from './tester';

export const TOO_SLOW = 'Pattern too slow';
export const DEBOUNCE_MS = 100;
export const BUDGET_MS = 1000;

export interface TestJob<S extends RegexSample> {
  pattern: string;
  samples: readonly S[];
  caseSensitive: boolean;
}

/** What travels to the worker: only the texts the test reads. */
export interface WorkerRequest {
  id: number;
  pattern: string;
  caseSensitive: boolean;
  samples: RegexSample[];
}

/** What comes back: rows name their sample by index. */
export interface WorkerAnswer {
  id: number;
  total: number;
  error: string;
  rows: { index: number; parts: TextSegment[] }[];
}

/** The part of a Worker the runner uses (tests hand in a fake). */
export interface WorkerLike {
  postMessage(message: WorkerRequest): void;
  terminate(): void;
  onmessage: ((event: { data: WorkerAnswer }) => void) | null;
  onerror: ((event: unknown) => void) | null;
}

/** The worker's side: answers one request (also the inline fallback). */
export function answerRequest(request: WorkerRequest): WorkerAnswer {
  const indexed = request.samples.map((s, index) => ({ ...s, index }));
  const result = testRegex(request.pattern, indexed, request.caseSensitive);
  return {
    id: request.id,
    total: result.total,
    error: result.error,
    rows: result.rows.map((row) => ({ index: row.match.index, parts: row.parts })),
  };
}

export class RegexTestRunner<S extends RegexSample> {
  #createWorker: () => WorkerLike;
  #deliver: (result: RegexTestResult<S>) => void;
  #debounceMs: number;
  #budgetMs: number;
  #worker: WorkerLike | null = null;
  #nextId = 1;
  #inFlight: { id: number; samples: readonly S[] } | null = null;
  #debounce: ReturnType<typeof setTimeout> | null = null;
  #budget: ReturnType<typeof setTimeout> | null = null;
  #disposed = false;

  constructor(
    createWorker: () => WorkerLike,
    deliver: (result: RegexTestResult<S>) => void,
    { debounceMs = DEBOUNCE_MS, budgetMs = BUDGET_MS } = {},
  ) {
    this.#createWorker = createWorker;
    this.#deliver = deliver;
    this.#debounceMs = debounceMs;
    this.#budgetMs = budgetMs;
  }

  /** Schedules a test of `job`; only the last request within the debounce runs. */
  request(job: TestJob<S>): void {
    if (this.#disposed) return;
    if (this.#debounce !== null) clearTimeout(this.#debounce);
    // An empty pattern needs no worker and answers at once.
    if (job.pattern.trim() === '') {
      this.#debounce = null;
      this.#abandon();
      this.#deliver({ total: 0, rows: [], error: '' });
      return;
    }
    this.#debounce = setTimeout(() => {
      this.#debounce = null;
      this.#run(job);
    }, this.#debounceMs);
  }

  /** Ends the worker and every timer; later answers are dropped. */
  dispose(): void {
    this.#disposed = true;
    if (this.#debounce !== null) clearTimeout(this.#debounce);
    this.#debounce = null;
    this.#abandon();
    this.#worker?.terminate();
    this.#worker = null;
  }

  #abandon(): void {
    if (this.#budget !== null) clearTimeout(this.#budget);
    this.#budget = null;
    if (this.#inFlight) {
      // The worker may be deep in a backtracking match: only ending it stops it.
      this.#worker?.terminate();
      this.#worker = null;
      this.#inFlight = null;
    }
  }

  #ensureWorker(): WorkerLike | null {
    if (this.#worker) return this.#worker;
    try {
      const worker = this.#createWorker();
      worker.onmessage = (event) => this.#answered(event.data);
      worker.onerror = () => this.#failed();
      this.#worker = worker;
    } catch {
      this.#worker = null;
    }
    return this.#worker;
  }

  #run(job: TestJob<S>): void {
    this.#abandon();
    const id = this.#nextId++;
    const request: WorkerRequest = {
      id,
      pattern: job.pattern,
      caseSensitive: job.caseSensitive,
      samples: job.samples.map((s) => ({ path: s.path, line_number: s.line_number, line_text: s.line_text })),
    };
    const worker = this.#ensureWorker();
    if (!worker) {
      // No worker can be made here (never in the window): test on this thread.
      this.#inFlight = { id, samples: job.samples };
      this.#answered(answerRequest(request));
      return;
    }
    this.#inFlight = { id, samples: job.samples };
    this.#budget = setTimeout(() => {
      this.#budget = null;
      this.#abandon();
      this.#deliver({ total: 0, rows: [], error: TOO_SLOW });
    }, this.#budgetMs);
    worker.postMessage(request);
  }

  #answered(answer: WorkerAnswer): void {
    const job = this.#inFlight;
    if (this.#disposed || !job || answer?.id !== job.id) return;
    if (this.#budget !== null) clearTimeout(this.#budget);
    this.#budget = null;
    this.#inFlight = null;
    const rows = answer.rows
      .filter((row) => row.index >= 0 && row.index < job.samples.length)
      .map((row) => ({ match: job.samples[row.index], parts: row.parts }));
    this.#deliver({ total: answer.total, rows, error: answer.error });
  }

  #failed(): void {
    if (!this.#inFlight) return;
    if (this.#budget !== null) clearTimeout(this.#budget);
    this.#budget = null;
    this.#inFlight = null;
    this.#worker?.terminate();
    this.#worker = null;
    this.#deliver({ total: 0, rows: [], error: 'Invalid regular expression' });
  }
}
