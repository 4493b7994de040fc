// How many sequential round trips the search page takes before a query's
// first hits show, on the bundle of the example site: counted from the
// order of the browser's own events (a request is one deeper than the
// deepest response that had begun to come in before it was sent; the
// page's HTML is 0), never from a clock. The page's HTML asks for every
// script and the manifest at once (1), the first shards and the record
// table follow the manifest (2), the records the shards (3).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  cachedHeaders, indexExampleSite, launchBrowser, newPage, removeTempDirs, startServer, traceRequests, waitForHits,
  webDir,
} from './support.mjs';

const MAX_ROUND_TRIPS = 3;

let server;
let browser;

before(async () => {
  const out = indexExampleSite({ bundle: true });
  server = await startServer({ '/': [webDir, out], '/plain/': [webDir, out] }, () => false,
    { ignoreRanges: ['/plain/'], headers: cachedHeaders });
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
  removeTempDirs();
});

test('the first hits come after at most three round trips from the HTML, each file asked for once', async () => {
  const cases = [
    // mount, query, what the hits need beside scripts and manifest
    ['/', 'kaffee', 'records by range, located by the record table'],
    ['/', 'herbstlaub regen', 'two terms'],
    ['/plain/', 'kaffee', 'whole groups from a server that ignores ranges'],
  ];
  for (const [mount, query, what] of cases) {
    const label = `${mount} »${query}« (${what})`;
    const page = await newPage(browser.context);
    page.setDefaultTimeout(60_000);
    // Each case from an empty cache, as a first visit.
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send('Network.clearBrowserCache');
    server.sent.length = 0;
    const trace = traceRequests(browser.context);
    await page.goto(`${server.origin}${mount}search.html?q=${encodeURIComponent(query)}`);
    await waitForHits(page, 10);
    const { depth, kept } = trace.stop(server.sent);
    const shown = kept.map((r) => `${r.depth} ${r.path}`).join('\n');
    assert.ok(depth <= MAX_ROUND_TRIPS, `${label}: ${depth} round trips\n${shown}`);
    // The worker took its scripts from what the page preloaded, and the
    // manifest from the page: no file of the page or bundle came twice
    // (a record's ranges aside).
    const paths = kept.map((r) => r.path).filter((p) => !p.endsWith('.p'));
    assert.deepEqual(paths, [...new Set(paths)], `${label}: a file asked for twice\n${shown}`);
    assert.ok(kept.some((r) => r.path.endsWith('.p')), `${label}: no record fetched\n${shown}`);
    assert.deepEqual(page.problems, [], label);
    await cdp.detach();
    await page.close();
  }
});
