// The regex tester's worker: answers each request with its test result. The page
// ends this worker when an answer takes too long (see runner.ts).
import { answerRequest, type WorkerRequest } from './runner';

self.onmessage = (event: MessageEvent<WorkerRequest>) => {
  self.postMessage(answerRequest(event.data));
};
