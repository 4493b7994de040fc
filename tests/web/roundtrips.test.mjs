// How many sequential round trips the search page takes before a query's
// first hits show, on the bundle of the example site: counted from the
// order of the browser's own events (a request is one deeper than the
// deepest response that had begun to come in before it was sent; the
// page's HTML is 0), never from a clock. The page's HTML asks for every
// script and the manifest at once (1), the first shards and the record
// table follow the manifest (2), the records the shards (3).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  cachedHeaders, indexExampleSite, indexSite, launchBrowser, newPage, removeTempDirs, startServer, tempDir, traceRequests,
  waitForHits, webDir,
} from './support.mjs';

const MAX_ROUND_TRIPS = 3;

let server;
let browser;

// A site in German and English, twelve posts each: the page (lang="de")
// searches its own language first.
function twoLanguageSite() {
  const dir = tempDir('sprachen');
  for (const lang of ['de', 'en']) {
    fs.mkdirSync(path.join(dir, lang));
    for (let i = 0; i < 12; i++) {
      fs.writeFileSync(path.join(dir, lang, `kaffee-${i}.html`), `<!DOCTYPE html><html lang="${lang}"><head><meta charset="utf-8">`
        + `<title>Kaffee ${i}</title></head><body><div class="entry-content"><time datetime="2024-03-0${1 + (i % 9)}">März</time>`
        + `<p>Kaffee ${lang} ${i}.</p></div></body></html>`);
    }
  }
  return indexSite(dir, { bundle: true });
}

before(async () => {
  const out = indexExampleSite({ bundle: true });
  const languages = twoLanguageSite();
  server = await startServer({ '/': [webDir, out], '/plain/': [webDir, out], '/sprachen/': [webDir, languages] }, () => false,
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
    // mount, query, what the hits need beside scripts and manifest, the round trips
    ['/', 'kaffee', 'records by range, located by the record table', MAX_ROUND_TRIPS],
    ['/', 'herbstlaub regen', 'two terms', MAX_ROUND_TRIPS],
    ['/plain/', 'kaffee', 'whole groups from a server that ignores ranges', MAX_ROUND_TRIPS],
    // The languages' module comes beside the shards, and the page's own
    // language is searched first, not all and then that. The page asks for
    // the language choice's module beside the records: where its answer
    // begins first, the count makes the records one deeper.
    ['/sprachen/', 'kaffee', 'a site in two languages', MAX_ROUND_TRIPS + 1],
  ];
  for (const [mount, query, what, most] of cases) {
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
    assert.ok(depth <= most, `${label}: ${depth} round trips\n${shown}`);
    const bundleFiles = kept.filter((r) => /\.[wr]$/.test(r.path) || r.path.endsWith('/sitedex-language.js'));
    assert.ok(bundleFiles.every((r) => r.depth <= 2), `${label}: shards or record table late\n${shown}`);
    // One request per record of the hits shown: no query asked twice.
    const shownHits = await page.locator('#sitedex-results > li').count();
    assert.ok(kept.filter((r) => r.path.endsWith('.p')).length <= shownHits, `${label}: records of another query\n${shown}`);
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
