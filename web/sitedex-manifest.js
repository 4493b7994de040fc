// The bundle's manifest as the page fetches it while its scripts load. The
// search page preloads it (<link rel="preload" as="fetch" crossorigin>), and
// only a fetch of the page itself can take that response: the worker, which
// cannot, gets the bytes with its load message instead of asking the server
// again, one round trip later.

export const MANIFEST = 'sitedex/manifest.json';

// The manifest's bytes beside the index at `indexUrl`, or null where the
// page got none (no bundle, a failed request): the worker then asks itself.
export async function fetchManifest(indexUrl) {
  try {
    const response = await fetch(new URL(MANIFEST, indexUrl).href);
    return response.ok ? await response.arrayBuffer() : null;
  } catch {
    return null;
  }
}
