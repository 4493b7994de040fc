// Benchmark of the first hits over a slow link, sitedex beside the peer
// (pagefind, locked in bench/search) on the same site and query: a fresh
// page with an empty cache opened with the query in its address, over
// Chromium's network emulation (10 Mbit/s each way, 40 ms latency, through
// CDP; it covers the worker's requests too), until the first 10 hits show
// with their excerpts; served over HTTP/1.1 as they are, and over HTTP/2
// with the text compressed, as most hosts serve. For each: the time from navigation start, the
// requests that reached the server (their bytes as sent), and their
// sequential depth (round trips after the page's HTML, see traceRequests).
// Each with the files as they are and with the text (HTML, scripts, style,
// JSON) gzipped as hosts send it.
// The sites: the generated 2,000-page blog (the copy of bench-bundle.mjs's,
// with its blocks marked for the peer as make bench-search marks them) and,
// where rustup installed them, the Rust docs as make bench-search prepares
// them (bench/cache/search/rust-docs, shared with it).
//
//   node tests/web/bench-latency.mjs        (part of make bench-web)
//   BENCH_LATENCY_RUNS=N                    runs per engine and query (5)
//   BENCH_LATENCY_SITES=blog,rust-docs      the sites (both)
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { indexWithPeer, indexWithSitedex } from '../../bench/search/engines.mjs';
import { prepareSite } from '../../bench/search/sites.mjs';
import { stemmerFor } from '../../web/sitedex-analysis.js';
import { tableLanguage } from '../../web/sitedex-strings.js';
import {
  cachedHeaders, launchBrowser, removeTempDirs, repo, selfSignedCertificate, startServer, traceRequests, webDir,
} from './support.mjs';

export const LINK = { latencyMs: 40, bitsPerSecond: 10e6 };
const TOP = 10;
const RUNS = Number(process.env.BENCH_LATENCY_RUNS || 5);
const ONLY = (process.env.BENCH_LATENCY_SITES || 'blog,rust-docs').split(',');
const cache = path.join(repo, 'bench/cache');
const bin = process.env.SITEDEX_BIN || path.join(repo, process.env.BUILD || 'build', 'sitedex');

function run(command, args) {
  const result = spawnSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
  if (result.status !== 0) throw new Error(`${command} failed (${result.status})`);
  return result.stdout;
}

// The generated blog of bench-bundle.mjs (same key, same folder), made here
// where that bench has not made it yet.
function blogSource(pages) {
  const makeSite = path.join(repo, 'bench/make-site.py');
  const key = `${pages}-${run('sh', ['-c', `cksum <"${makeSite}"`]).split(' ')[0]}`;
  const site = path.join(cache, `site-${key}`);
  const stopWords = path.join(cache, `stop-words-${key}.txt`);
  if (!fs.existsSync(site)) {
    console.log(`  generating ${pages} pages into ${site} (once)`);
    fs.mkdirSync(cache, { recursive: true });
    fs.rmSync(`${site}.tmp`, { recursive: true, force: true });
    run('python3', [makeSite, '--out', `${site}.tmp`, '--pages', String(pages), '--stop-words', `${stopWords}.tmp`]);
    fs.renameSync(`${stopWords}.tmp`, stopWords);
    fs.renameSync(`${site}.tmp`, site);
  }
  return { source: site, stopWords, dir: path.join(cache, `latency/blog-${key}`), marker: 'blocks' };
}

function rustDocs() {
  const sysroot = spawnSync('rustc', ['--print', 'sysroot'], { encoding: 'utf8' });
  const source = sysroot.status === 0 ? path.join(sysroot.stdout.trim(), 'share/doc/rust/html') : '';
  return { source, stopWords: null, dir: path.join(cache, 'search/rust-docs'), marker: 'docs' };
}

const SITES = [
  { key: 'blog', name: 'generated blog, 2,000 pages', lang: 'de', query: 'garten', site: () => blogSource(2000) },
  { key: 'rust-docs', name: 'Rust docs', lang: 'en', query: 'hashmap', site: rustDocs },
];

// The peer's page: its own search module, the query's first TOP results
// with their data (url, title, excerpt) loaded, and when that was.
function peerPage(lang) {
  return `<!DOCTYPE html><html lang="${lang}"><meta charset="utf-8"><title>peer</title>
<script type="module">
const pagefind = await import('/pagefind/pagefind.js');
await pagefind.init();
const q = new URLSearchParams(location.search).get('q');
const found = await pagefind.search(q);
const data = await Promise.all(found.results.slice(0, ${TOP}).map((r) => r.data()));
window.firstHitsAt = data.every((d) => d.excerpt !== undefined) ? performance.now() : -1;
</script>`;
}

// Installed in sitedex's page before its scripts: the time the first TOP
// hits (or all, where fewer) show with their title and a marked excerpt
// (the date comes with them from the same record; docs pages have none).
function watchSitedexHits(top) {
  const done = () => {
    const status = document.querySelector('[role="status"]');
    const total = status && /^(\d+) (Treffer|hits?)/.exec(status.textContent);
    if (!total) return false;
    const items = [...document.querySelectorAll('.sitedex-results > li')];
    const want = Math.min(top, Number(total[1]));
    return items.length >= want && items.slice(0, want).every((li) =>
      li.querySelector('a').textContent !== '' && li.querySelector('.sitedex-excerpt mark'));
  };
  new MutationObserver((_, observer) => {
    if (window.firstHitsAt === undefined && done()) {
      window.firstHitsAt = performance.now();
      observer.disconnect();
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

// One fresh visit: the browser's cache emptied, the link emulated, the page
// opened at `url`; {ms, requests, depth, bytes} once the first hits show.
// A request counts where it reached `server` (not one the browser's cache
// answered); its depth is taken from the order of the browser's own events.
export async function visit(context, server, url, { link = LINK, initScript = null } = {}) {
  const page = await context.newPage();
  page.setDefaultTimeout(120_000);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.clearBrowserCache');
  const bytesPerSecond = link.bitsPerSecond / 8;
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false, latency: link.latencyMs, downloadThroughput: bytesPerSecond, uploadThroughput: bytesPerSecond,
  });
  if (initScript) await page.addInitScript(initScript, TOP);
  const trace = traceRequests(context);
  server.sent.length = 0;
  await page.goto(url);
  await page.waitForFunction(() => window.firstHitsAt !== undefined, null, { polling: 50 });
  const ms = await page.evaluate(() => window.firstHitsAt);
  const { requests, depth, kept } = trace.stop(server.sent);
  if (process.env.BENCH_LATENCY_TRACE) for (const r of kept) console.log(`      ${r.depth} ${r.path}`);
  const bytes = server.sent.reduce((sum, r) => sum + r.bytes, 0);
  await cdp.detach();
  await page.close();
  if (ms < 0) throw new Error(`${url}: the hits came without excerpts`);
  return { ms, requests, depth, bytes };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

// The search page as a site owner puts it on a site in `lang`: that lang,
// and the texts and the stemmer of that language preloaded (see
// search.html).
function sitedexPage(lang) {
  const stemmer = stemmerFor(lang) || 'german';
  return fs.readFileSync(path.join(webDir, 'search.html'), 'utf8')
    .replace(/<html lang="[^"]*"/, `<html lang="${lang}"`)
    .replace('href="sitedex-strings-de.js"', `href="sitedex-strings-${tableLanguage(lang)}.js"`)
    .replace('href="stemmers/german-stemmer.js"', `href="stemmers/${stemmer}-stemmer.js"`);
}

// How the host serves: the plain server of the tests, and HTTPS with HTTP/2
// and compressed text, as most hosts serve today.
function hostings() {
  return [
    { label: 'HTTP/1.1, files as they are', gzip: false, tls: null },
    { label: 'HTTP/2, text gzipped by the host', gzip: true, tls: selfSignedCertificate() },
  ];
}

// Each engine's first hits of the site's query, on each hosting.
async function benchSite({ name, lang, query, site: describe }, browser, hosts) {
  const site = describe();
  if (!site.source || !fs.existsSync(site.source)) {
    console.log(`  ${name}: ${site.source || 'rustc'} is missing, passed over`);
    return;
  }
  prepareSite(site.source, site.dir, site.marker);
  const copy = path.join(site.dir, 'site');
  const sitedexOut = indexWithSitedex(path.resolve(bin), copy, site.stopWords, site.dir);
  const peerOut = indexWithPeer(copy, site.dir);
  const servePage = (page, gzip) => (req, res, pathname) => {
    if (pathname !== '/search.html') return false;
    const headers = { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' };
    if (gzip) headers['Content-Encoding'] = 'gzip';
    res.writeHead(200, headers);
    res.end(gzip ? zlib.gzipSync(page) : page);
    return true;
  };
  console.log(`  ${name}, »${query}«:`);
  for (const { label, gzip, tls } of hosts) {
    // Both served as a static host serves files that do not change under
    // their name for a while (see cachedHeaders).
    const options = { headers: cachedHeaders, gzip, tls: tls && { key: tls.key, cert: tls.cert } };
    const engines = [
      { name: 'sitedex', server: await startServer({ '/': [webDir, sitedexOut] }, servePage(sitedexPage(lang), gzip), options), initScript: watchSitedexHits },
      { name: 'pagefind', server: await startServer({ '/': [peerOut] }, servePage(peerPage(lang), gzip), options), initScript: null },
    ];
    try {
      const rows = [];
      for (const engine of engines) {
        const url = `${engine.server.origin}/search.html?q=${encodeURIComponent(query)}`;
        const runs = [];
        for (let i = 0; i < RUNS; i++) runs.push(await visit(browser.context, engine.server, url, { initScript: engine.initScript }));
        rows.push({ name: engine.name, ms: median(runs.map((r) => r.ms)), min: Math.min(...runs.map((r) => r.ms)),
          max: Math.max(...runs.map((r) => r.ms)), requests: median(runs.map((r) => r.requests)),
          depth: median(runs.map((r) => r.depth)), bytes: median(runs.map((r) => r.bytes)) });
      }
      console.log(`    ${label}:`);
      for (const r of rows) {
        console.log(`      ${r.name.padEnd(9)} ${Math.round(r.ms)} ms (${Math.round(r.min)} to ${Math.round(r.max)}),` +
          ` ${r.requests} requests, ${r.depth} round trips after the HTML's, ${Math.round(r.bytes / 1000)} KB`);
      }
      console.log(`      sitedex / pagefind: ${(rows[0].ms / rows[1].ms).toFixed(2)}x the time`);
    } finally {
      for (const engine of engines) await engine.server.close();
    }
  }
}

if (!fs.existsSync(bin)) throw new Error(`${bin} is missing: build sitedex first (make build)`);
console.log(`First ${TOP} hits with excerpts at ${LINK.bitsPerSecond / 1e6} Mbit/s and ${LINK.latencyMs} ms latency` +
  ` (Chromium's emulation), a fresh page with an empty cache; median of ${RUNS} runs:`);
const hosts = hostings();
const browser = await launchBrowser({ trust: hosts.find((h) => h.tls).tls.spki });
try {
  for (const site of SITES.filter((s) => ONLY.includes(s.key))) await benchSite(site, browser, hosts);
} finally {
  await browser.close();
  removeTempDirs();
}
