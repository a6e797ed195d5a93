// Makes the regex tester's worker; the build emits it as a file of its own.
import type { WorkerLike } from './runner';

export function createTesterWorker(): WorkerLike {
  return new Worker(new URL('./tester.worker.ts', import.meta.url), { type: 'module' }) as unknown as WorkerLike;
}
