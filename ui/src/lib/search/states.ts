// The search run's states as the page shows them, and the native states they come from.

export type SearchUiState = 'idle' | 'starting' | 'running' | 'cancelling' | 'completed' | 'cancelled' | 'failed';

const NATIVE_STATES: Record<string, SearchUiState> = {
  Starting: 'starting',
  Running: 'running',
  Cancelling: 'cancelling',
  Completed: 'completed',
  Cancelled: 'cancelled',
};

/** A native state word; anything unknown is a failure. */
export function mapNativeState(state: string): SearchUiState {
  return Object.hasOwn(NATIVE_STATES, state) ? NATIVE_STATES[state] : 'failed';
}

export function isActiveState(state: SearchUiState): boolean {
  return state === 'starting' || state === 'running' || state === 'cancelling';
}
