// Shared by the browser tests and the benchmark: the repository's paths, the
// example site's search data made by build/sitedex, a small static file
// server on 127.0.0.1 and headless Chromium.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import http2 from 'node:http2';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';
import { chromium } from 'playwright-core';

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const webDir = path.join(repo, 'web');
export const siteDir = path.join(repo, 'examples/site');

const madeDirs = [];

export function tempDir(name) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `sitedex-${name}-`));
  madeDirs.push(dir);
  return dir;
}

export function removeTempDirs() {
  for (const dir of madeDirs.splice(0)) fs.rmSync(dir, { recursive: true, force: true });
}

// The pages of the example site that the bundle leaves out, index.json
// keeps: the start page, its second page and a tag page list the
// beginnings of several posts.
export const EXAMPLE_LEFT_OUT = new Set(['/wp', '/wp/page/2', '/wp/tag/reisen']);

// Indexes examples/site with build/sitedex (or $SITEDEX_BIN) into a temporary
// folder and returns that folder; the links start with /wp/. With `bundle`,
// the run writes the search bundle too.
export function indexExampleSite({ bundle = false } = {}) {
  return indexSite(siteDir, { bundle, prefix: '/wp/' });
}

// Indexes the site in `dir` the same way; the links start with `prefix`.
// `stopWords`: the stop-word file to use instead of the example site's.
export function indexSite(dir, { bundle = false, prefix = '/', timeout = 60_000, stopWords = null } = {}) {
  const bin = process.env.SITEDEX_BIN || path.join(repo, process.env.BUILD || 'build', 'sitedex');
  if (!fs.existsSync(bin)) throw new Error(`${bin} is missing: build sitedex first (make build)`);
  const work = tempDir('index');
  const out = path.join(work, 'out');
  fs.mkdirSync(out);
  fs.copyFileSync(stopWords || path.join(repo, 'examples/stop-words.txt'), path.join(work, 'stop-words.txt'));
  const args = ['-if', `${dir}/`, '-of', `${out}/`, '-prefix', prefix, ...(bundle ? ['-bundle'] : [])];
  const run = spawnSync(bin, args, { cwd: work, encoding: 'utf8', timeout });
  if (run.status !== 0) throw new Error(`sitedex failed (${run.status}): ${run.stdout}${run.stderr}`);
  return out;
}

// Room between the sections, so that reaching an anchor scrolls the page.
const SPACE = '<div style="height: 3000px"></div>';

// A small documentation site in a temporary folder, whose headings carry
// anchors as generators set them: doku/vec.html has a heading in a section
// with an id, one with an id of its own (space, umlaut and ampersand in it)
// and one without; doku/liste.html has no heading. »Vektor« is on both.
export function documentationSite() {
  const site = tempDir('doku');
  const page = (title, body) => `<!DOCTYPE html><html lang="de"><head><meta charset="utf-8"><title>${title} – Doku</title></head>`
    + `<body class="single"><div class="entry-content">${body}</div></body></html>`;
  fs.mkdirSync(path.join(site, 'doku'));
  fs.writeFileSync(path.join(site, 'doku/vec.html'), page('Vec', '<p>Ein Vektor wächst am Ende.</p>'
    + `${SPACE}<section id="method.push"><h3>pub fn <b>push</b></h3><p>Hängt ein Element an, der Vektor wächst.</p></section>`
    + `${SPACE}<h2 id="größe &amp; mehr">Größe</h2><p>Ein Vektor mit drei Elementen.</p>`
    + `${SPACE}<h2>Grenzen</h2><p>Der Vektor fasst höchstens isize::MAX Bytes.</p>${SPACE}`));
  fs.writeFileSync(path.join(site, 'doku/liste.html'), page('Liste', '<p>Eine Liste ohne Überschriften, auch kein Vektor-Typ.</p>'));
  return site;
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.txt': 'text/plain; charset=utf-8',
  '.xml': 'application/xml',
  '.png': 'image/png',
};

// The file for a URL path under `dirs` (first match wins), with index.html
// for folders, or null.
export function findFile(dirs, relative) {
  for (const dir of dirs) {
    const file = path.join(dir, relative);
    if (!file.startsWith(path.resolve(dir))) continue;
    try {
      const stat = fs.statSync(file);
      if (stat.isFile()) return file;
      if (stat.isDirectory() && fs.existsSync(path.join(file, 'index.html'))) return path.join(file, 'index.html');
    } catch {
      // try the next folder
    }
  }
  return null;
}

// Sends a file, or the part a single `bytes=first-last` Range asks for (206)
// as static hosts do; `range` null sends it whole, as a server that ignores
// ranges does. `extra` headers replace the defaults (no caching at all).
// `gzip`: a text file asked for whole goes out compressed, as hosts send
// HTML, scripts, style and JSON (not the bundle's binary files).
export function sendFile(res, file, range = null, extra = {}, gzip = false) {
  let body = fs.readFileSync(file);
  const headers = {
    'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
    'Cache-Control': 'no-store',
    'Accept-Ranges': range === null ? 'none' : 'bytes',
    ...extra,
  };
  if (gzip && range === null && /^(text\/|application\/json)/.test(headers['Content-Type'])) {
    body = zlib.gzipSync(body, { level: 6 });
    headers['Content-Encoding'] = 'gzip';
    headers.Vary = 'Accept-Encoding';
  }
  const want = range ? /^bytes=(\d+)-(\d*)$/.exec(range) : null;
  let status = 200;
  if (want) {
    const first = Number(want[1]);
    const last = Math.min(body.length - 1, want[2] === '' ? body.length - 1 : Number(want[2]));
    if (first > last) {
      res.writeHead(416, { 'Content-Range': `bytes */${body.length}` });
      res.end();
      return;
    }
    headers['Content-Range'] = `bytes ${first}-${last}/${body.length}`;
    body = body.subarray(first, last + 1);
    status = 206;
  }
  headers['Content-Length'] = body.length;
  res.writeHead(status, headers);
  res.end(body);
}

// Starts a server on an ephemeral port of 127.0.0.1. `mounts` maps URL path
// prefixes ("/wp/") to lists of folders; `handler(req, res, pathname)` may
// answer first by returning true. Ranges are honoured except below the
// prefixes in `ignoreRanges`. `sent` lists every response as {path, status,
// bytes} (the body's bytes as sent), with the body itself in `body` (a list
// of chunks) where `keepBodies`. `headers(pathname)` gives headers of a
// file's response in place of the defaults, `gzip` compresses text where
// the browser accepts it (see sendFile). `tls` ({key, cert}) serves HTTPS
// with HTTP/2, as most hosts do, every request of a page on one connection
// (HTTP/1.1 has six).
export async function startServer(mounts, handler = () => false,
  { ignoreRanges = [], keepBodies = false, headers = () => ({}), gzip = false, tls = null } = {}) {
  const sent = [];
  const serve = (req, res) => {
    const pathname = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    const record = { path: pathname, status: 0, bytes: 0, body: [] };
    sent.push(record);
    const write = res.write.bind(res);
    const end = res.end.bind(res);
    const count = (chunk) => {
      if (chunk && typeof chunk !== 'function') {
        const bytes = Buffer.from(chunk);
        record.bytes += bytes.length;
        if (keepBodies) record.body.push(bytes);
      }
    };
    // HTTP/2's end() writes its chunk through write(): counted once.
    let ending = false;
    res.write = (chunk, ...rest) => { if (!ending) count(chunk); return write(chunk, ...rest); };
    res.end = (chunk, ...rest) => {
      count(chunk);
      ending = true;
      record.status = res.statusCode;
      return end(chunk, ...rest);
    };
    if (handler(req, res, pathname)) return;
    for (const [prefix, dirs] of Object.entries(mounts)) {
      if (!pathname.startsWith(prefix)) continue;
      const file = findFile(dirs, pathname.slice(prefix.length));
      if (file) {
        const plain = ignoreRanges.some((p) => pathname.startsWith(p));
        const accepts = gzip && /\bgzip\b/.test(req.headers['accept-encoding'] || '');
        sendFile(res, file, plain ? null : req.headers.range || null, headers(pathname), accepts);
        return;
      }
    }
    res.writeHead(404, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end('<!DOCTYPE html><title>404</title><h1>Nicht gefunden</h1>');
  };
  const server = tls ? http2.createSecureServer({ ...tls, allowHTTP1: true }, serve) : http.createServer(serve);
  await new Promise((resolve) => { server.listen(0, '127.0.0.1', resolve); });
  const sockets = new Set();
  server.on(tls ? 'secureConnection' : 'connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  return {
    sent,
    origin: `${tls ? 'https' : 'http'}://127.0.0.1:${server.address().port}`,
    close() {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => { server.close(resolve); });
    },
  };
}

// The caching of a static host that lets browsers keep a file for a while
// (GitHub Pages: ten minutes), the manifest revalidated each time as the
// bundle's files allow: a worker's scripts then come from the cache where
// the page preloaded them.
export function cachedHeaders(pathname) {
  return { 'Cache-Control': pathname.endsWith('/manifest.json') ? 'no-cache' : 'max-age=600' };
}

export const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

// A key and a self-signed certificate for 127.0.0.1 ({key, cert}, PEM, and
// `spki`, the hash of its public key), made by openssl for a server of
// startServer's `tls`; the browser of launchBrowser({ trust: spki }) takes
// it as a valid one (and so caches what comes with it).
export function selfSignedCertificate() {
  const dir = tempDir('tls');
  const run = spawnSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1', '-days', '1',
    '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem')], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`openssl failed (${run.status}): ${run.stderr}`);
  const spki = spawnSync('sh', ['-c', 'openssl x509 -pubkey -noout -in "$1" | openssl pkey -pubin -outform der |'
    + ' openssl dgst -sha256 -binary | openssl base64', 'sh', path.join(dir, 'cert.pem')], { encoding: 'utf8' });
  if (spki.status !== 0) throw new Error(`openssl failed (${spki.status}): ${spki.stderr}`);
  return { key: fs.readFileSync(path.join(dir, 'key.pem')), cert: fs.readFileSync(path.join(dir, 'cert.pem')), spki: spki.stdout.trim() };
}

// Headless Chromium with a fresh profile; close() removes the profile.
// `trust`: the spki of a selfSignedCertificate it takes as valid.
export async function launchBrowser({ trust = '' } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'sitedex-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    timeout: 60_000,
    viewport: { width: 900, height: 700 },
    locale: 'de-DE',
    // No host but 127.0.0.1: every other name resolves to nothing (the tests'
    // server is an address, never a name), no proxy is looked for, and
    // Chromium's own services (updates, sync, safe browsing, metrics,
    // translation, hints) stay off.
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1', '--no-proxy-server',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-domain-reliability', '--disable-client-side-phishing-detection', '--disable-breakpad',
      '--disable-default-apps', '--disable-extensions', '--no-default-browser-check', '--no-pings',
      '--metrics-recording-only', ...(trust ? [`--ignore-certificate-errors-spki-list=${trust}`] : []),
      '--disable-features=Translate,OptimizationHints,MediaRouter,DialMediaRouteProvider,'
        + 'AutofillServerCommunication,CertificateTransparencyComponentUpdater,NetworkTimeServiceQuerying,'
        + 'InterestFeedContentSuggestions,SafeBrowsing'],
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A page that records uncaught exceptions and console errors other than
// the browser's own report of a failed request (in `problems`), and the
// console's warnings (in `warnings`).
export async function newPage(context) {
  const page = await context.newPage();
  page.problems = [];
  page.warnings = [];
  page.on('pageerror', (error) => page.problems.push(`exception: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error' && !/Failed to load resource/.test(message.text())) {
      page.problems.push(`console: ${message.text()}`);
    }
    if (message.type() === 'warning') page.warnings.push(message.text());
  });
  return page;
}

// A blog of `pages` pages written by bench/make-site.py into a temporary
// folder, with its stop-word list: { site, stopWords }.
export function generateSite(pages) {
  const dir = tempDir('generated');
  const site = path.join(dir, 'site');
  const stopWords = path.join(dir, 'stop-words.txt');
  const run = spawnSync('python3', [path.join(repo, 'bench/make-site.py'), '--out', site, '--pages', String(pages),
    '--stop-words', stopWords], { encoding: 'utf8', timeout: 300_000 });
  if (run.status !== 0) throw new Error(`make-site.py failed (${run.status}): ${run.stderr}`);
  return { site, stopWords };
}

// Waits in `page` until the first `count` hits (or all, where fewer) show
// with title, date and excerpt.
export function waitForHits(page, count) {
  return page.waitForFunction((n) => {
    const status = document.querySelector('[role="status"]').textContent;
    const total = /^(\d+) Treffer/.exec(status);
    if (!total) return false;
    const items = [...document.querySelectorAll('#sitedex-results > li')];
    const want = Math.min(n, Number(total[1]));
    return items.length >= want && items.slice(0, want).every((li) =>
      li.querySelector('a').textContent !== '' && li.querySelector('time') && li.querySelector('.sitedex-excerpt mark'));
  }, count, { polling: 20 });
}

// Follows the context's requests (the page's and its worker's) in the order
// the browser reports them. stop(sent) keeps those the server answered
// (`sent`, as startServer lists them; matched by path, in order), not those
// the browser's cache answered, and gives each its depth: 0 for the
// navigation, else one more than the deepest kept request whose response
// had begun to come in (or failed) before it was sent; so what the page's
// HTML asks for is 1 deep. A request sent later than it needed to be only
// counts deeper. Returns their count, their greatest depth and the list.
export function traceRequests(context) {
  const events = [];
  const onRequest = (request) => events.push({ sent: request });
  const onResponse = (response) => events.push({ done: response.request() });
  const onFailed = (request) => events.push({ done: request });
  context.on('request', onRequest);
  context.on('response', onResponse);
  context.on('requestfailed', onFailed);
  return {
    stop(sent) {
      context.off('request', onRequest);
      context.off('response', onResponse);
      context.off('requestfailed', onFailed);
      const unmatched = new Map();
      for (const r of sent) unmatched.set(r.path, (unmatched.get(r.path) || 0) + 1);
      const depths = new Map();
      const kept = [];
      let deepestDone = -1;
      for (const { sent: request, done } of events) {
        if (done) {
          if (depths.has(done)) deepestDone = Math.max(deepestDone, depths.get(done));
          continue;
        }
        const p = decodeURIComponent(new URL(request.url()).pathname);
        if (!unmatched.get(p)) continue;  // the browser's cache answered it
        unmatched.set(p, unmatched.get(p) - 1);
        const depth = kept.length === 0 ? 0 : Math.max(0, deepestDone + 1);
        depths.set(request, depth);
        kept.push({ path: p, depth });
      }
      return { requests: kept.length, depth: Math.max(0, ...kept.map((r) => r.depth)), kept };
    },
  };
}

// The text of the page's status line.
export const statusText = (page) => page.locator('[role="status"]').textContent();

// Waits until the status line matches `pattern` and returns its text; a
// timeout names what the status said instead.
export async function waitForStatus(page, pattern) {
  try {
    await page.waitForFunction(([source, flags]) => new RegExp(source, flags)
      .test(document.querySelector('[role="status"]')?.textContent ?? ''), [pattern.source, pattern.flags]);
  } catch (error) {
    error.message += `: waited for ${pattern}, the status said ${JSON.stringify(await statusText(page).catch(() => null))}`;
    throw error;
  }
  return statusText(page);
}
