// One hit per post in the browser: a block theme's post whose title stands
// outside the content blocks, beside the copies a mirror saves (the
// shortlink's ?p= copy, a reply link's copy) and a tag listing.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { indexSite, launchBrowser, newPage, removeTempDirs, startServer, tempDir, webDir } from './support.mjs';

const TEST = { timeout: 120_000 };

let server;
let browser;

function post(title, text, { head = '', bodyClass = 'single single-post' } = {}) {
  return `<!DOCTYPE html><html lang="de"><head><meta charset="utf-8"><title>${title} – Blog</title>${head}</head>` +
    `<body class="${bodyClass}"><h1 class="wp-block-post-title">${title}</h1>` +
    `<div class="entry-content wp-block-post-content"><p>${text}</p></div></body></html>`;
}

before(async () => {
  const site = tempDir('auswahl');
  const write = (file, html) => {
    fs.mkdirSync(path.dirname(path.join(site, file)), { recursive: true });
    fs.writeFileSync(path.join(site, file), html);
  };
  const canonical = '<link rel="canonical" href="http://127.0.0.1:8023/2024/03/zwiebelkuchen/">';
  write('2024/03/zwiebelkuchen/index.html', post('Zwiebelkuchen nach Omas Art', 'Teig, Speck und Schmand.', { head: canonical }));
  write('index.html?p=17.html', post('Zwiebelkuchen nach Omas Art', 'Teig, Speck und Schmand.', { head: canonical }));
  write('2024/03/zwiebelkuchen/index.html?replytocom=3.html',
    post('Zwiebelkuchen nach Omas Art', 'Teig, Speck und Schmand.', { head: canonical }));
  write('tag/backen/index.html', '<!DOCTYPE html><html lang="de"><head><meta charset="utf-8"><title>backen – Blog</title></head>' +
    '<body class="archive tag"><article class="post hentry"><div class="entry-content">Teig, Speck und Schmand.</div></article>' +
    '<article class="post hentry"><div class="entry-content">Teig für Brot.</div></article></body></html>');
  const bundle = indexSite(site, { prefix: '/', bundle: true });
  server = await startServer({ '/suche/': [webDir, bundle] });
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
  removeTempDirs();
});

describe('each post once in the bundle', () => {
  test('a title word outside the blocks and a word of the blocks each find the post alone', TEST, async () => {
    const page = await newPage(browser.context);
    page.setDefaultTimeout(20_000);
    for (const query of ['zwiebelkuchen', 'omas', 'schmand']) {
      await page.goto(`${server.origin}/suche/search.html?q=${query}`);
      await page.waitForFunction(() => /Treffer/.test(document.querySelector('[role="status"]').textContent));
      const hits = await page.locator('#sitedex-results > li > a').evaluateAll((links) => links.map((a) => ({
        href: a.getAttribute('href').replace(/#:~:text=.*$/, ''), title: a.textContent,
      })));
      assert.deepEqual(hits, [{ href: '/2024/03/zwiebelkuchen', title: 'Zwiebelkuchen nach Omas Art' }], query);
      assert.match(await page.locator('[role="status"]').textContent(), /^1 Treffer/, query);
    }
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});
