// Hit links on a site whose folder names are hostile: whatever a folder is
// called, every hit leads to a path on the site's own origin, in bundle and
// index.json mode, and following one opens that very page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { indexSite, launchBrowser, newPage, removeTempDirs, startServer, tempDir, webDir } from './support.mjs';

const TEST = { timeout: 120_000 };

// Folder names that a browser would read as another host or a scheme if a
// link held them as they are: "\" is "/" to it, tab and line feed are
// dropped, so each would make "//evil.example" of the link.
const FOLDERS = ['\\evil.example', '\t/evil.example', '\n/evil.example', '\r\n/evil.example', ' /evil.example',
  'javascript:alert(1)', '%2F%2Fevil.example', '%5Cevil.example', 'ä#x'];

let server;
let browser;
let site;

before(async () => {
  site = tempDir('feindlich');
  FOLDERS.forEach((folder, i) => {
    fs.mkdirSync(path.join(site, folder), { recursive: true });
    fs.writeFileSync(path.join(site, folder, 'index.html'), '<!DOCTYPE html><html lang="de"><head><meta charset="utf-8">' +
      `<title>Seite ${i}</title></head><body><div class="entry-content">Gefahrenstelle marke${i}</div></body></html>`);
  });
  const plain = indexSite(site, { prefix: '/' });
  const bundle = indexSite(site, { prefix: '/', bundle: true });
  server = await startServer({ '/suche/': [webDir, plain], '/buendel/': [webDir, bundle], '/': [site] });
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
  removeTempDirs();
});

describe('hit links on a site with hostile folder names', () => {
  for (const mount of ['/suche/', '/buendel/']) test(`every hit leads to its page on the origin (${mount})`, TEST, async () => {
    const page = await newPage(browser.context);
    page.setDefaultTimeout(20_000);
    await page.goto(`${server.origin}${mount}search.html?q=gefahrenstelle`);
    await page.waitForFunction((n) => document.querySelectorAll('#sitedex-results li').length === n, FOLDERS.length);
    const hits = await page.locator('#sitedex-results li').evaluateAll((items) => items.map((li) => {
      const a = li.querySelector('a');
      return { shown: li.querySelector('.sitedex-hit-url').textContent, href: a.getAttribute('href'), url: a.href };
    }));
    for (const hit of hits) {
      assert.notEqual(hit.href, null, JSON.stringify(hit));
      assert.equal(new URL(hit.url).origin, server.origin, JSON.stringify(hit));
      // The path is the folder's own name, encoded: it names the very page.
      assert.equal(decodeURIComponent(new URL(hit.url).pathname), hit.shown, JSON.stringify(hit));
    }
    assert.deepEqual(hits.map((h) => h.shown).sort(), FOLDERS.map((f) => `/${f}`).sort());
    // Following the backslash's hit opens that page, on the origin.
    const backslash = hits.findIndex((h) => h.shown === '/\\evil.example');
    await page.locator('#sitedex-results li a').nth(backslash).click();
    await page.waitForURL((url) => url.pathname === '/%5Cevil.example');
    assert.equal(new URL(page.url()).origin, server.origin);
    assert.match(await page.locator('body').textContent(), new RegExp(`marke${FOLDERS.indexOf('\\evil.example')}`));
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});
