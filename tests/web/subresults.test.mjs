// Where a hit leads, in the browser: its link names the excerpt's passage as
// a text fragment, and its sub-results link to the headings' anchors (the
// heading's id, or the id of the section around it) on a small
// documentation site, whose pages the test server serves beside the search.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { documentationSite, indexSite, launchBrowser, newPage, removeTempDirs, startServer, webDir } from './support.mjs';

const TEST = { timeout: 120_000 };

let server;
let browser;

before(async () => {
  const site = documentationSite();
  const bundle = indexSite(site, { prefix: '/', bundle: true });
  server = await startServer({ '/suche/': [webDir, bundle], '/': [site] });
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
  removeTempDirs();
});

describe('text fragments and sub-results', () => {
  test('a hit links to its passage, its sub-results to the anchors, and each leads there', TEST, async () => {
    const page = await newPage(browser.context);
    page.setDefaultTimeout(20_000);
    await page.goto(`${server.origin}/suche/search.html?q=vektor`);
    await page.waitForFunction(() => /^2 Treffer/.test(document.querySelector('[role="status"]').textContent));
    const hits = await page.locator('#sitedex-results > li').evaluateAll((items) => items.map((item) => ({
      href: item.querySelector('a').getAttribute('href'),
      subs: [...item.querySelectorAll('.sitedex-subresults li')].map((li) => ({
        href: li.querySelector('a').getAttribute('href'),
        title: li.querySelector('a').textContent,
        marked: [...li.querySelectorAll('mark')].map((m) => m.textContent),
      })),
    })));
    const byLink = Object.fromEntries(hits.map((h) => [h.href.replace(/#.*$/, ''), h]));
    // The passage: the first match to its sentence's end; '-' of »Vektor-Typ« escaped.
    assert.equal(byLink['/doku/vec.html'].href, '/doku/vec.html#:~:text=Vektor%20w%C3%A4chst%20am%20Ende.');
    assert.equal(byLink['/doku/liste.html'].href, '/doku/liste.html#:~:text=Vektor%2DTyp.');
    assert.deepEqual(byLink['/doku/vec.html'].subs, [
      { href: '/doku/vec.html#method.push', title: 'pub fn push', marked: ['Vektor'] },
      { href: '/doku/vec.html#gr%C3%B6%C3%9Fe%20%26%20mehr', title: 'Größe', marked: ['Vektor'] },
      { href: '/doku/vec.html#:~:text=Grenzen', title: 'Grenzen', marked: ['Vektor'] },
    ]);
    assert.deepEqual(byLink['/doku/liste.html'].subs, []);
    assert.deepEqual(page.problems, []);

    // A sub-result opens the page at its section.
    await page.locator('.sitedex-subresults a').nth(1).click();
    await page.waitForURL(/\/doku\/vec\.html#/);
    await page.waitForFunction(() => {
      const box = document.getElementById('größe & mehr').getBoundingClientRect();
      return window.scrollY > 0 && box.top >= 0 && box.top < window.innerHeight;
    });
    await page.close();
  });
});
