// Bytes a visitor moves before a query's first hits show on the bundle of a
// generated blog, counted at the local server: page, scripts, style,
// manifest, shards and records, everything the browser asks for.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  cachedHeaders, generateSite, indexSite, launchBrowser, newPage, removeTempDirs, startServer, waitForHits, webDir,
} from './support.mjs';

const TEST = { timeout: 300_000 };
const PAGES = 300;
const KB = 1000;

let server;
let uncompressed;
let browser;
let index;

before(async () => {
  const { site, stopWords } = generateSite(PAGES);
  const out = indexSite(site, { bundle: true, stopWords, timeout: 120_000 });
  index = JSON.parse(fs.readFileSync(path.join(out, 'index.json'), 'utf8'));
  // Cached as a host caches static files: the worker takes its scripts from
  // the cache where the page preloaded them, as on any ordinary host. Text
  // (the page, scripts, style, the manifest) goes out gzipped, as hosts and
  // CDNs send it; the bundle's binary files as they are.
  const mounts = { '/': [webDir, out], '/plain/': [webDir, out] };
  server = await startServer(mounts, () => false, { ignoreRanges: ['/plain/'], headers: cachedHeaders, gzip: true });
  // The same files from a server that compresses nothing (python3's
  // http.server, say): a guard on what the scripts weigh as written.
  uncompressed = await startServer(mounts, () => false, { headers: cachedHeaders });
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
  if (uncompressed) await uncompressed.close();
  removeTempDirs();
});

// Opens the search page with the query in ?q= from an empty cache (a first
// visit) and returns the bytes `from` sent until its first 10 hits show,
// and the paths asked for.
async function bytesToFirstHits(mount, query, from = server) {
  const page = await newPage(browser.context);
  page.setDefaultTimeout(60_000);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.clearBrowserCache');
  from.sent.length = 0;
  await page.goto(`${from.origin}${mount}search.html?q=${encodeURIComponent(query)}`);
  await waitForHits(page, 10);
  const bytes = from.sent.reduce((sum, r) => sum + r.bytes, 0);
  const paths = from.sent.map((r) => r.path);
  // Where they went, for the message of a failed check.
  const parts = {};
  for (const { path: p, bytes: n } of from.sent) {
    const kind = p.endsWith('.p') ? 'records' : p.endsWith('.w') ? 'shards' : p.slice(p.lastIndexOf('/') + 1);
    parts[kind] = (parts[kind] || 0) + n;
  }
  const hits = await page.locator('#sitedex-results > li').count();
  assert.deepEqual(page.problems, []);
  await page.close();
  return { bytes, paths, hits, parts };
}

const pagesWith = (prefix) => new Set(Object.keys(index).filter((w) => w.startsWith(prefix)).flatMap((w) => index[w]));

test('a query shows its first 10 hits after at most 150 KB, a three-letter prefix after at most 1 MB', TEST, async () => {
  const cases = [
    // query, budget as sent (text gzipped), budget uncompressed
    ['garten', 150 * KB, 200 * KB],
    ['garten regen', 150 * KB, 200 * KB],
    ['gar', 1000 * KB, 1000 * KB],
  ];
  for (const [query, budget, plainBudget] of cases) {
    const terms = query.split(' ');
    const expected = terms.map(pagesWith).reduce((a, b) => new Set([...a].filter((p) => b.has(p))));
    assert.ok(expected.size >= 10, `${query}: the generated site has ${expected.size} pages with it`);
    const { bytes, paths, hits, parts } = await bytesToFirstHits('/', query);
    assert.ok(hits >= 10, query);
    assert.ok(bytes <= budget, `${query}: ${bytes} bytes before the first 10 hits, budget ${budget}: ${JSON.stringify(parts)}`);
    assert.ok(!paths.includes('/index.json'), `${query}: index.json fetched`);
    const plain = await bytesToFirstHits('/', query, uncompressed);
    assert.ok(plain.bytes <= plainBudget, `${query}: ${plain.bytes} bytes uncompressed, at most ${plainBudget}: ${JSON.stringify(plain.parts)}`);
  }
});

test('a server that ignores byte ranges sends whole files, and the hits show all the same', TEST, async () => {
  const ranged = await bytesToFirstHits('/', 'garten');
  const plain = await bytesToFirstHits('/plain/', 'garten');
  assert.ok(plain.hits >= 10);
  assert.ok(plain.bytes > ranged.bytes, `${plain.bytes} bytes without ranges, ${ranged.bytes} with`);
});
