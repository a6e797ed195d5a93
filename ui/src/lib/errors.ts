// The page's one rule for turning a failure into text.

export const GENERIC_FAILURE = 'Search failed. Check the folder path and search options.';

/** A string rejection unchanged; an error object's message; anything else the generic text. */
export function errorText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return GENERIC_FAILURE;
}
