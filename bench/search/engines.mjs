// The two engines of make bench-search, each driven from outside as a
// visitor's browser drives it: sitedex through its search page (web/, the
// input field and the `sitedex-results` event, the hits' links in the list),
// the peer through its own pagefind.js. Both in headless Chromium (the
// tests' support), served by the tests' static server.
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer } from '../../tests/web/support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const TOP = 10;

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', maxBuffer: 1 << 28, ...options });
  if (result.status !== 0) throw new Error(`${command} failed (${result.status}): ${result.stderr || result.stdout}`.slice(0, 4000));
  return result.stdout;
}

const digest = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex').slice(0, 12);

// sitedex -bundle over `site` into dir/sitedex-<binary's hash>/out, once
// per binary; the links start with "/".
export function indexWithSitedex(bin, site, stopWords, dir) {
  const work = path.join(dir, `sitedex-${digest(bin)}`);
  const out = path.join(work, 'out');
  if (!fs.existsSync(path.join(work, '.done'))) {
    fs.rmSync(work, { recursive: true, force: true });
    fs.mkdirSync(out, { recursive: true });
    if (stopWords) fs.copyFileSync(stopWords, path.join(work, 'stop-words.txt'));
    else fs.writeFileSync(path.join(work, 'stop-words.txt'), '');
    const log = run(bin, ['-if', `${site}/`, '-of', `${out}/`, '-prefix', '/', '-bundle'], { cwd: work });
    fs.writeFileSync(path.join(work, 'run.log'), log);
    // index.json is not read in bundle mode, and on the docs it is large.
    fs.rmSync(path.join(out, 'index.json'), { force: true });
    fs.writeFileSync(path.join(work, '.done'), '');
  }
  return out;
}

// The peer over the same copy, into dir/pagefind/, once.
export function indexWithPeer(site, dir) {
  const out = path.join(dir, 'pagefind');
  if (!fs.existsSync(path.join(out, '.done'))) {
    fs.rmSync(out, { recursive: true, force: true });
    const log = run(path.join(here, 'node_modules/.bin/pagefind'), ['--site', site, '--output-path', path.join(out, 'pagefind')]);
    fs.writeFileSync(path.join(dir, 'pagefind.log'), log);
    fs.writeFileSync(path.join(out, '.done'), '');
  }
  return out;
}

// A server for one engine: `files` the folders it serves from "/", and the
// search page as `/search.html` in the site's language.
async function serve(dirs, searchPage) {
  return startServer({ '/': dirs }, (req, res, pathname) => {
    if (pathname !== '/search.html') return false;
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end(searchPage);
    return true;
  });
}

// sitedex's page on the bundle in `out`, its own search.html in `lang`.
export async function sitedexEngine(webDir, out, lang) {
  const html = fs.readFileSync(path.join(webDir, 'search.html'), 'utf8').replace(/<html lang="[^"]*"/, `<html lang="${lang}"`);
  const server = await serve([webDir, out], html);
  return {
    name: 'sitedex',
    server,
    // Opens the page, optionally with ?q=, and waits until it is ready.
    async open(context, query = '') {
      const page = await context.newPage();
      page.setDefaultTimeout(120_000);
      await page.goto(`${server.origin}/search.html${query ? `?q=${encodeURIComponent(query)}` : ''}`);
      return page;
    },
    async ready(page) {
      await page.waitForFunction(() => /Suchindex bereit|Treffer|Nichts gefunden|Kein/.test(document.querySelector('[role="status"]').textContent));
      // The choice of language, on a site of several, loads after the index.
      await page.waitForLoadState('networkidle');
    },
    // The first TOP hits' links of `query`, typed into the field.
    search(page, query) {
      return page.evaluate(async ([text, top]) => {
        const field = document.querySelector('input[type="search"]');
        const host = field.closest('[data-sitedex-search]');
        const answered = new Promise((resolve) => {
          const on = (event) => {
            if (event.detail.query !== text) return;
            host.removeEventListener('sitedex-results', on);
            resolve();
          };
          host.addEventListener('sitedex-results', on);
        });
        field.value = text;
        field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText' }));
        await answered;
        return [...host.querySelectorAll('.sitedex-results > li')].slice(0, top)
          .map((li) => li.querySelector('a').getAttribute('href'));
      }, [query, TOP]);
    },
    // Waits until the page opened with ?q= shows its first hits (or none).
    firstHits(page) {
      return page.waitForFunction((top) => {
        const status = document.querySelector('[role="status"]').textContent;
        if (/Nichts gefunden|Keine? /.test(status)) return true;
        const total = /^(\d+) Treffer/.exec(status);
        if (!total) return false;
        const items = [...document.querySelectorAll('.sitedex-results > li')];
        const want = Math.min(top, Number(total[1]));
        return items.length >= want && items.slice(0, want).every((li) => li.querySelector('a').textContent !== '');
      }, TOP, { polling: 20 });
    },
  };
}

// The peer's own search module (pagefind.js) on a bare page in `lang`: a
// query's first TOP results with their data (url, title, excerpt) loaded.
export async function peerEngine(out, lang) {
  const html = `<!DOCTYPE html><html lang="${lang}"><meta charset="utf-8"><title>peer</title>
<script type="module">
const pagefind = await import('/pagefind/pagefind.js');
await pagefind.init();
window.peerSearch = async (text, top) => {
  const found = await pagefind.search(text);
  const data = await Promise.all(found.results.slice(0, top).map((r) => r.data()));
  return data.map((d) => d.url);
};
const q = new URLSearchParams(location.search).get('q');
if (q) window.peerFirst = await window.peerSearch(q, ${TOP});
window.peerReady = true;
</script>`;
  const server = await serve([out], html);
  return {
    name: 'pagefind',
    server,
    async open(context, query = '') {
      const page = await context.newPage();
      page.setDefaultTimeout(120_000);
      await page.goto(`${server.origin}/search.html${query ? `?q=${encodeURIComponent(query)}` : ''}`);
      return page;
    },
    ready(page) {
      return page.waitForFunction(() => window.peerReady === true);
    },
    search(page, query) {
      return page.evaluate(([text, top]) => window.peerSearch(text, top), [query, TOP]);
    },
    firstHits(page) {
      return page.waitForFunction(() => window.peerReady === true, null, { polling: 20 });
    },
  };
}

