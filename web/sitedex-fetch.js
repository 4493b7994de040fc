// Fetching the search data: a request that fails for a reason that may pass
// (no connection, a server error or overload) is tried once more before the
// failure counts, and every failure is a FetchError that says whether it
// may pass.

// Statuses worth a second try: the request timed out, too many requests,
// or a server error (502 and 503 while a server restarts).
const PASSING = new Set([408, 429, 500, 502, 503, 504]);
// The pause before the second try: long enough for a restarting proxy.
export const RETRY_DELAY_MS = 250;

export class FetchError extends Error {
  // `status` 0: no response (no connection, the request refused).
  constructor(url, status, cause = null) {
    super(status === 0 ? `${url}: no connection${cause && cause.message ? ` (${cause.message})` : ''}` : `${url}: HTTP ${status}`);
    this.name = 'FetchError';
    this.url = url;
    this.status = status;
  }

  // Whether the same request may succeed later.
  get passing() {
    return this.status === 0 || PASSING.has(this.status);
  }
}

const pause = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

// The response to `url` (a 2xx), fetched with `init`; a failure that may
// pass is tried `tries` times in all. Throws a FetchError.
export async function fetchRetry(url, init = {}, { tries = 2, delay = RETRY_DELAY_MS, fetchImpl = globalThis.fetch } = {}) {
  for (let attempt = 1; ; attempt++) {
    let error;
    try {
      const response = await fetchImpl(url, init);
      if (response.ok) return response;
      error = new FetchError(url, response.status);
      // Its body is never read: free the connection.
      if (response.body && response.body.cancel) response.body.cancel().catch(() => {});
    } catch (cause) {
      error = new FetchError(url, 0, cause);
    }
    if (!error.passing || attempt >= tries) throw error;
    if (delay > 0) await pause(delay);
  }
}
