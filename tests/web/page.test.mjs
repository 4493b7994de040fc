// The search page in headless Chromium, on the example site's data made by
// build/sitedex, on broken data and on a large generated index.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  documentationSite, EXAMPLE_LEFT_OUT, indexExampleSite, indexSite, launchBrowser, newPage, removeTempDirs, siteDir, startServer,
  statusText, tempDir, waitForStatus, webDir,
} from './support.mjs';
import { makeSyntheticIndex } from './synthetic-index.mjs';

const TEST = { timeout: 120_000 };
const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

let server;
let browser;
let exampleIndex;       // index.json of the example site, as JSON.parse reads it
let languagesIndex;     // index.json of the site in two languages
const requested = [];   // every path the server was asked for
const gates = new Map();  // held back downloads of the large index, by folder

function gate(name) {
  if (!gates.has(name)) {
    let release;
    const promise = new Promise((resolve) => { release = resolve; });
    gates.set(name, { promise, release });
  }
  return gates.get(name);
}

function fixtureDir(name, files) {
  const dir = tempDir(name);
  for (const [file, content] of Object.entries(files)) fs.writeFileSync(path.join(dir, file), content);
  return dir;
}

// A site in German and English, and a page in French with the box in it.
function twoLanguageSite() {
  const page = (lang, title, text) => `<!DOCTYPE html><html lang="${lang}"><head><meta charset="utf-8">` +
    `<title>${title}</title></head><body><div class="entry-content"><h1>${title}</h1><p>${text}</p></div></body></html>`;
  const dir = tempDir('sprachen');
  fs.mkdirSync(path.join(dir, 'de'));
  fs.mkdirSync(path.join(dir, 'en'));
  fs.writeFileSync(path.join(dir, 'de/garten.html'), page('de', 'Sommer im Garten', 'Der Sommer im Garten ist warm.'));
  fs.writeFileSync(path.join(dir, 'de/dorf.html'), page('de', 'Sommerfest', 'Im Dorf feiern alle den Sommer.'));
  fs.writeFileSync(path.join(dir, 'en/summer.html'), page('en', 'Sommer music', 'The Sommer festival plays music.'));
  return indexSite(dir, { bundle: true });
}

// Word forms and spellings: a German and an English site of a few pages.
function wordFormSites() {
  const page = (lang, title, text) => `<!DOCTYPE html><html lang="${lang}"><head><meta charset="utf-8">` +
    `<title>${title}</title></head><body><div class="entry-content"><h1>${title}</h1><p>${text}</p></div></body></html>`;
  const german = fixtureDir('wortformen', {
    'garten.html': page('de', 'Ein Garten am Haus', 'Im Garten wachsen Rosen und Kräuter.'),
    'baeume.html': page('de', 'Herbst', 'Die alten Bäume am Weg verlieren ihre Blätter.'),
    'strasse.html': page('de', 'Nachbarn', 'An der Straße wohnt Familie Müller neben dem Café.'),
    'befehl.html': page('de', 'Pfade', 'Der Befehl trennt Pfade mit einem „Schrägstrich“ oder »backslash«.'),
    'reis.html': page('de', 'Kochen', 'Reis mit Gemüse, dazu Tee.'),
  });
  const english = fixtureDir('wordforms', {
    'crates.html': page('en', 'Crates', 'Many libraries are published as crates.'),
    'server.html': page('en', 'Server', 'A connection to the server is opened once.'),
    'other.html': page('en', 'Other', 'Nothing else to read here.'),
  });
  return { german: indexSite(german, { bundle: true }), english: indexSite(english, { bundle: true }) };
}

let large;
let largeSize;
let heldBack;           // bytes of the large index sent before the test releases the rest

before(async () => {
  const out = indexExampleSite();
  const bundleOut = indexExampleSite({ bundle: true });
  const indexText = fs.readFileSync(path.join(out, 'index.json'), 'utf8');
  const wordList = fs.readFileSync(path.join(out, 'wordlist.txt'), 'utf8');
  exampleIndex = JSON.parse(indexText);

  large = makeSyntheticIndex();
  const largeBytes = Buffer.from(large.json);
  largeSize = largeBytes.length;
  heldBack = Math.floor(largeSize * 0.4);
  const largeDir = fixtureDir('large', { 'wordlist.txt': large.wordList });

  const languagesOut = twoLanguageSite();
  const wordForms = wordFormSites();
  languagesIndex = JSON.parse(fs.readFileSync(path.join(languagesOut, 'index.json'), 'utf8'));
  const mounts = {
    '/wp/': [siteDir],
    '/sprachen/': [webDir, languagesOut],
    // the shipped page with only its lang changed
    '/sprachen-en/': [fixtureDir('english', {
      'search.html': fs.readFileSync(path.join(webDir, 'search.html'), 'utf8').replace('<html lang="de">', '<html lang="en">'),
    }), webDir, languagesOut],
    '/fremd/': [fixtureDir('fremd', {
      'seite.html': '<!DOCTYPE html><html lang="fr"><head><meta charset="utf-8"><title>Page</title></head>' +
        '<body><div data-sitedex-search data-index="/sprachen/index.json" data-load="eager"></div>' +
        '<script type="module" src="/sprachen/sitedex-search.js"></script></body></html>',
    })],
    '/search/': [webDir, out],
    '/bundle/': [webDir, bundleOut],
    '/wortformen/': [webDir, wordForms.german],
    '/doku-suche/': [webDir, indexSite(documentationSite(), { prefix: '/doku-seiten/', bundle: true })],
    '/wordforms/': [webDir, wordForms.english],
    '/missing/': [webDir, fixtureDir('missing', { 'wordlist.txt': wordList })],
    '/truncated/': [webDir, fixtureDir('truncated', {
      'index.json': indexText.slice(0, indexText.length >> 1), 'wordlist.txt': wordList,
    })],
    '/html/': [webDir, fixtureDir('html', {
      'index.json': '<!DOCTYPE html><html><body><h1>Wartungsarbeiten</h1></body></html>',
      'wordlist.txt': '<!DOCTYPE html><html><body><h1>Wartungsarbeiten</h1></body></html>',
    })],
    '/hostile/': [webDir, fixtureDir('hostile', {
      'index.json': JSON.stringify({
        garten: ['/wp/2024/03/<img src=x onerror="window.pwned=1">', 'javascript:window.pwned=2',
          '/wp/<b>fett</b>-garten'],
        'x<img/src=y/onerror=window.pwned=3>': ['/wp/x'],
      }),
      'wordlist.txt': 'garten\nx<img/src=y/onerror=window.pwned=3>\n',
    })],
    // a page of the site with the box in it, the data elsewhere
    '/blog/': [fixtureDir('blog', {
      'post.html': '<!DOCTYPE html><html lang="de"><head><meta charset="utf-8"><title>Ein Beitrag</title></head>' +
        '<body><h1>Ein Beitrag</h1><div data-sitedex-search data-index="/search/index.json"' +
        ' data-wordlist="/search/wordlist.txt" data-label="Blog durchsuchen"></div>' +
        '<script type="module" src="/search/sitedex-search.js"></script></body></html>',
    })],
    '/large/': [webDir, largeDir],
    '/large-chunked/': [webDir, largeDir],
  };
  // The large index is sent in two parts; the second waits for the test.
  const holdBack = (req, res, pathname) => {
    const match = /^\/(large|large-chunked)\/index\.json$/.exec(pathname);
    if (!match) return false;
    const headers = { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' };
    if (match[1] === 'large') headers['Content-Length'] = largeBytes.length;
    res.writeHead(200, headers);
    res.write(largeBytes.subarray(0, heldBack));
    gate(match[1]).promise.then(() => res.end(largeBytes.subarray(heldBack)));
    return true;
  };
  server = await startServer(mounts, (req, res, pathname) => {
    requested.push(pathname);
    return holdBack(req, res, pathname);
  });
  browser = await launchBrowser();
});

after(async () => {
  for (const { release } of gates.values()) release();
  if (browser) await browser.close();
  if (server) await server.close();
  removeTempDirs();
});

async function open(url) {
  const page = await newPage(browser.context);
  page.setDefaultTimeout(20_000);
  await page.goto(server.origin + url);
  return page;
}


const firstNumber = (text) => Number(/\d+/.exec(text)?.[0]);
// The hits' links, without the text fragment of their passage (its own test is passage.test.mjs's and below).
const hrefs = (page) => page.locator('#sitedex-results > li > a').evaluateAll((links) =>
  links.map((a) => a.getAttribute('href').replace(/#:~:text=.*$/, '')));
const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// Pages where every term begins at least one of the page's words.
function expectedPages(index, terms) {
  let pages = null;
  for (const term of terms) {
    const matching = new Set(Object.keys(index).filter((word) => word.startsWith(term)).flatMap((word) => index[word]));
    pages = pages ? new Set([...pages].filter((link) => matching.has(link))) : matching;
  }
  return [...pages].sort();
}

const ENGLISH_QUOTES = ['“', '”'];

// Types `query` and waits for the status line that answers it (the query
// in `quotes`, as the page's language writes it).
async function search(page, query, quotes = ['»', '«']) {
  await page.locator('input[type="search"]').fill(query);
  const shown = query.trim().split(/\s+/).join(' ');
  return waitForStatus(page, new RegExp(`${quotes[0]}${escapeRegExp(shown)}${quotes[1]}`));
}

function assertNoProblems(page) {
  assert.deepEqual(page.problems, [], 'exceptions or errors in the console');
}

describe('search page on the example site', () => {
  for (const mount of ['/search/', '/bundle/']) test(`each query finds the pages whose words begin with every term (${mount})`, TEST, async () => {
    const page = await open(`${mount}search.html`);
    await waitForStatus(page, /Suchindex bereit/);
    const cases = [
      // query, terms as the index holds them, [a term named as matching nothing], [last hit]
      { query: 'Garten', terms: ['garten'] },
      { query: 'KAFFEE', terms: ['kaffee'] },                 // prefix: also kaffeemaschine
      { query: 'frühl', terms: ['frühl'] },
      { query: 'Garten Frühling', terms: ['garten', 'frühling'] },
      { query: 'GROẞARTIG', terms: ['großartig'] },
      { query: 'Käse', terms: ['käse'] },
      { query: 'ÖL', terms: ['öl'] },                        // two letters, three bytes
      { query: 'Regelmäßig', terms: ['regelmäßig'] },
      { query: '2024', terms: ['2024'] },
      { query: '"Garten," ab', terms: ['garten'], note: /»ab« ist zu kurz/ },
      { query: 'Über', terms: ['über'], last: '/wp/2024/05/radtour-an-der-mosel' },  // only "überall" there
      { query: 'Weihnachtsmarkt Käse', terms: ['weihnachtsmarkt', 'käse'], note: /keine Seite enthält alle/ },
      { query: 'xyzzy', terms: ['xyzzy'], note: /»xyzzy« kommt auf keiner Seite vor/ },
      { query: 'garten qqqq', terms: ['garten', 'qqqq'], note: /»qqqq« kommt auf keiner Seite vor/ },
    ];
    for (const { query, terms, note, last } of cases) {
      const status = await search(page, query);
      const expected = expectedPages(exampleIndex, terms).filter((link) => mount === '/search/' || !EXAMPLE_LEFT_OUT.has(link));
      const got = await hrefs(page);
      assert.deepEqual([...got].sort(), expected, query);
      assert.equal(firstNumber(status), expected.length, `${query}: ${status}`);
      if (expected.length === 0) assert.match(status, /^Keine Treffer/, query);
      if (note) assert.match(status, note, query);
      if (last && mount === '/search/') assert.equal(got[got.length - 1], last, query);
    }
    if (mount === '/bundle/') assert.deepEqual(requested.filter((p) => p.startsWith('/bundle/index.json')), []);
    assertNoProblems(page);
    await page.close();
  });

  test('on the bundle a hit shows the page\'s own title, its date and an excerpt with the terms marked', TEST, async () => {
    const page = await open('/bundle/search.html?q=Kaffee');
    await waitForStatus(page, /Treffer für »Kaffee«/);
    const hits = await page.locator('#sitedex-results > li').evaluateAll((items) => items.map((item) => ({
      href: item.querySelector('a').getAttribute('href').replace(/#:~:text=.*$/, ''),
      title: item.querySelector('a').textContent,
      date: item.querySelector('time')?.getAttribute('datetime') ?? null,
      marked: [...item.querySelectorAll('.sitedex-excerpt mark')].map((mark) => mark.textContent.toLowerCase()),
    })));
    const expected = expectedPages(exampleIndex, ['kaffee']).filter((link) => !EXAMPLE_LEFT_OUT.has(link));
    assert.deepEqual(hits.map((h) => h.href).sort(), expected);
    for (const hit of hits) {
      assert.ok(hit.marked.length > 0 && hit.marked.every((m) => m.startsWith('kaffee')), JSON.stringify(hit));
      assert.notEqual(hit.title, '', hit.href);
    }
    const post = hits.find((h) => h.href === '/wp/2024/03/neue-kaffeemaschine');
    assert.match(post.date ?? '', /^2024-03/);
    assert.ok(!requested.some((p) => p === '/bundle/index.json' || p === '/bundle/wordlist.txt'));
    assertNoProblems(page);
    await page.close();
  });

  test('a hit shows its title with the terms marked, its date and its link', TEST, async () => {
    const page = await open('/search/search.html?q=Kaffee');
    await waitForStatus(page, /Treffer für »Kaffee«/);
    const hits = await page.locator('#sitedex-results > li').evaluateAll((items) => items.map((item) => ({
      href: item.querySelector('a').getAttribute('href'),
      title: item.querySelector('a').textContent,
      marked: [...item.querySelectorAll('a mark')].map((mark) => mark.textContent),
      date: item.querySelector('time')?.getAttribute('datetime') ?? null,
      text: item.textContent,
    })));
    assert.deepEqual(hits.map(({ href, title, marked, date }) => ({ href, title, marked, date })), [
      { href: '/wp/2024/03/neue-kaffeemaschine', title: 'Neue kaffeemaschine', marked: ['kaffee'], date: '2024-03' },
      { href: '/wp', title: 'Startseite', marked: [], date: null },
    ]);
    assert.match(hits[0].text, /März 2024.*\/wp\/2024\/03\/neue-kaffeemaschine/);
    if (process.env.SITEDEX_SCREENSHOT) {
      await search(page, 'Garten');
      await page.locator('input[type="search"]').blur();
      await page.screenshot({ path: path.resolve(process.env.SITEDEX_SCREENSHOT), clip: { x: 0, y: 0, width: 900, height: 450 } });
    }
    assertNoProblems(page);
    await page.close();
  });

  test('links and words from the files never become markup', TEST, async () => {
    const page = await open('/hostile/search.html?q=garten');
    await waitForStatus(page, /3 Treffer/);
    assert.equal(await page.locator('#sitedex-results img, #sitedex-results b').count(), 0);
    assert.deepEqual(await page.locator('#sitedex-results .sitedex-hit-url').allTextContents(), [
      '/wp/2024/03/<img src=x onerror="window.pwned=1">', 'javascript:window.pwned=2', '/wp/<b>fett</b>-garten']);
    // the javascript: link is a path on the site, like every other
    const urls = await page.locator('#sitedex-results a').evaluateAll((links) => links.map((a) => a.href));
    assert.equal(urls.length, 3);
    for (const url of urls) assert.equal(new URL(url).origin, server.origin, url);
    assert.ok(urls.includes(`${server.origin}/hostile/javascript%3Awindow.pwned=2`), urls.join(' '));
    await page.locator('input[type="search"]').fill('x<i');
    await page.locator('[role="option"]').first().waitFor();
    assert.equal(await page.locator('[role="option"]').first().textContent(), 'x<img/src=y/onerror=window.pwned=3>1 Seite');
    assert.equal(await page.locator('[role="listbox"] img').count(), 0);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    assertNoProblems(page);
    await page.close();
  });

  test('one element and one script tag put the box into any page; it loads on first use', TEST, async () => {
    const page = await open('/blog/post.html');
    await page.locator('input[type="search"]').waitFor();
    assert.equal(await page.locator('label').textContent(), 'Blog durchsuchen');
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#sitedex-results')).listStyleType), 'none');
    await page.waitForTimeout(300);
    assert.equal(await statusText(page), '');  // nothing loaded before the visitor turns to the box
    await page.locator('input[type="search"]').focus();
    await waitForStatus(page, /Suchindex bereit/);
    await search(page, 'mosel');
    assert.deepEqual((await hrefs(page)).sort(), expectedPages(exampleIndex, ['mosel']));
    await page.waitForURL(/\/blog\/post\.html\?q=mosel$/);
    assertNoProblems(page);
    await page.close();
  });

  test('the query lives in the q parameter: shared links and the back button', TEST, async () => {
    const page = await open('/search/search.html?q=kaffee');
    await waitForStatus(page, /2 Treffer für »kaffee«/);
    assert.equal(await page.locator('input[type="search"]').inputValue(), 'kaffee');

    await search(page, 'garten');
    await page.keyboard.press('Enter');
    await page.waitForURL(/\?q=garten$/);
    await search(page, 'käse');
    await page.keyboard.press('Enter');
    await page.waitForURL(/\?q=k%C3%A4se$/);

    await page.goBack();
    await page.waitForURL(/\?q=garten$/);
    await waitForStatus(page, /^3 Treffer für »garten«/);
    assert.equal(await page.locator('input[type="search"]').inputValue(), 'garten');
    await page.goBack();
    await waitForStatus(page, /^2 Treffer für »kaffee«/);
    assert.deepEqual(await hrefs(page), ['/wp/2024/03/neue-kaffeemaschine', '/wp']);
    await page.goForward();
    await waitForStatus(page, /^3 Treffer für »garten«/);
    assertNoProblems(page);
    await page.close();
  });

  test('keyboard only: suggestions, hits, Enter, Escape and the / key', TEST, async () => {
    const page = await open('/search/search.html');
    await waitForStatus(page, /Suchindex bereit/);
    const input = page.locator('input[type="search"]');
    const focused = () => page.evaluate(() => {
      const el = document.activeElement;
      return el.getAttribute('href') ?? el.getAttribute('type');
    });
    const activeOption = () => page.evaluate(() => {
      const field = document.querySelector('[role="combobox"]');
      const id = field.getAttribute('aria-activedescendant');
      const option = id && document.getElementById(id);
      return option ? [option.getAttribute('aria-selected'), option.querySelector('.sitedex-suggestion-word').textContent] : null;
    });

    await page.keyboard.press('/');
    assert.equal(await focused(), 'search');
    await page.keyboard.type('gar');
    // The answer to »gar« itself: the list of »ga« may show while it is on its way.
    await waitForStatus(page, /»gar«/);
    await page.locator('[role="listbox"] [role="option"]').first().waitFor();
    assert.equal(await input.getAttribute('aria-expanded'), 'true');
    assert.equal(await input.getAttribute('aria-controls'), await page.locator('[role="listbox"]').getAttribute('id'));
    // garten is on three pages, gartenschere on one
    assert.deepEqual(await page.locator('[role="option"]').allTextContents(), ['garten3 Seiten', 'gartenschere1 Seite']);
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(await activeOption(), ['true', 'garten']);
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(await activeOption(), ['true', 'gartenschere']);
    await page.keyboard.press('ArrowUp');
    assert.deepEqual(await activeOption(), ['true', 'garten']);
    await page.keyboard.press('Enter');
    assert.equal(await input.inputValue(), 'garten');
    assert.equal(await input.getAttribute('aria-expanded'), 'false');
    await waitForStatus(page, /^3 Treffer für »garten«/);
    const hits = await hrefs(page);

    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), hits[0]);
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), hits[1]);
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    assert.equal(await focused(), 'search');

    // Escape closes the suggestions first, then clears the field
    await page.keyboard.type(' kaf');
    await page.locator('[role="option"]').first().waitFor();
    await page.keyboard.press('Escape');
    assert.equal(await input.getAttribute('aria-expanded'), 'false');
    assert.equal(await input.inputValue(), 'garten kaf');
    await page.keyboard.press('Escape');
    assert.equal(await input.inputValue(), '');
    await waitForStatus(page, /Suchindex bereit/);
    assert.equal(await page.locator('#sitedex-results li').count(), 0);

    // "/" types into other fields
    await page.evaluate(() => document.body.append(document.createElement('textarea')));
    await page.locator('textarea').focus();
    await page.keyboard.press('/');
    assert.equal(await page.locator('textarea').inputValue(), '/');
    assert.equal(await focused(), null);

    // Enter on a hit opens it
    await page.keyboard.press('Escape');
    await input.focus();
    await page.keyboard.type('weihnachtsmarkt');
    await waitForStatus(page, /Treffer für »weihnachtsmarkt«/);
    const [first] = await hrefs(page);
    assert.equal(await input.getAttribute('aria-expanded'), 'false');  // no longer word begins with it
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), first);
    await page.keyboard.press('Enter');
    await page.waitForURL(`${server.origin}${first}`);
    assert.match(await page.title(), /Notizen aus dem Hinterhof/);  // the example page, not a 404
    assertNoProblems(page);
    await page.close();
  });
});

describe('search page on word forms', () => {
  test('finds a word by another form, by umlauts typed as ae or without dots, and in quotation marks', TEST, async () => {
    const cases = [
      // site, query, links of the hits
      ['/wortformen/', 'gärten', ['/garten.html']],
      ['/wortformen/', 'baum', ['/baeume.html']],
      ['/wortformen/', 'strasse', ['/strasse.html']],
      ['/wortformen/', 'mueller', ['/strasse.html']],
      ['/wortformen/', 'muller cafe', ['/strasse.html']],
      ['/wortformen/', 'backslash', ['/befehl.html']],
      ['/wortformen/', '»backslash«', ['/befehl.html']],
      ['/wortformen/', '„schrägstrich“', ['/befehl.html']],
      ['/wortformen/', 'qwzrtx', []],
      ['/wordforms/', 'library', ['/crates.html']],
      ['/wordforms/', 'connections', ['/server.html']],
      ['/wordforms/', 'blorptang', []],
    ];
    for (const [site, query, links] of cases) {
      const page = await open(`${site}search.html`);
      await waitForStatus(page, /Suchindex bereit/);
      const status = await search(page, query);
      assert.deepEqual((await hrefs(page)).sort(), links, `${site} ${query}: ${status}`);
      if (links.length === 0) assert.match(status, /^Keine Treffer/, query);
      assertNoProblems(page);
      await page.close();
    }
    // Only the stemmer of the site's language came.
    assert.ok(requested.includes('/wortformen/stemmers/german-stemmer.js'));
    assert.ok(requested.includes('/wordforms/stemmers/english-stemmer.js'));
    assert.ok(!requested.some((p) => /^\/wortformen\/stemmers\/(?!german|base)/.test(p)), requested.join(' '));
  });
});

describe('search page on a site in several languages', () => {
  test('searches the language of the page with the box, the visitor may choose another or all', TEST, async () => {
    const all = expectedPages(languagesIndex, ['sommer']);
    const german = all.filter((link) => link.includes('/de/'));
    const english = all.filter((link) => link.includes('/en/'));
    assert.ok(german.length === 2 && english.length === 1, all.join(' '));

    const page = await open('/sprachen/search.html?q=sommer');  // <html lang="de">
    const select = page.getByLabel('Sprache', { exact: true });
    let status = await waitForStatus(page, /Treffer für »sommer« \(Sprache: Deutsch\)/);
    assert.equal(firstNumber(status), german.length, status);
    assert.deepEqual((await hrefs(page)).sort(), german);
    const choices = [
      // option label, status, hits
      [/^Alle Sprachen \(3 Seiten\)$/, /\(alle Sprachen\)/, all],
      [/^Englisch \(1 Seite\)$/, /\(Sprache: Englisch\)/, english],
      [/^Deutsch \(2 Seiten\)$/, /\(Sprache: Deutsch\)/, german],
    ];
    const options = await select.locator('option').allTextContents();
    for (const [label, note, hits] of choices) {
      await select.selectOption({ label: options.find((o) => label.test(o)) });
      status = await waitForStatus(page, new RegExp(`^\\d+ Treffer für »sommer« ${note.source}`));
      assert.equal(firstNumber(status), hits.length, status);
      assert.deepEqual((await hrefs(page)).sort(), hits, status);
    }
    assertNoProblems(page);
    await page.close();

    // A page in a language the site has no pages in searches them all.
    const other = await open('/fremd/seite.html');
    await waitForStatus(other, /^Search index ready\. Type your search terms \(all languages\)\.$/);
    status = await search(other, 'sommer', ENGLISH_QUOTES);
    assert.equal(firstNumber(status), all.length, status);
    assertNoProblems(other);
    await other.close();

    // On a site of one language nothing of this shows.
    const single = await open('/bundle/search.html?q=garten');
    status = await waitForStatus(single, /Treffer für »garten«/);
    assert.doesNotMatch(status, /Sprache/);
    assert.equal(await single.locator('select').count(), 0);
    await single.close();
  });
});

describe('accessibility', () => {
  // The states of the page that axe-core checks, each with what brings it
  // about: bundle hits with marked excerpts and text-fragment links, the
  // language choice and open suggestions, on the German and the English
  // page; a hit with sub-results; a failure in the status. `shows`: the
  // links the state must have (hits' passages, sub-results), so that a
  // state that lost them fails here rather than going unchecked.
  const PASSAGE = '#sitedex-results > li > a[href*="#:~:text="]';
  const states = [
    {
      name: 'German, hits and open suggestions', url: '/sprachen/search.html?q=sommer', answered: /Treffer für »sommer«/,
      shows: [PASSAGE],
      prepare: async (page) => {
        await page.locator('input[type="search"]').fill('somm');
        await page.locator('[role="option"]').first().waitFor();
        await waitForStatus(page, /Treffer für »somm«/);
      },
    },
    {
      name: 'English, hits and open suggestions', url: '/sprachen-en/search.html?q=sommer', answered: /hits? for “sommer”/,
      shows: [PASSAGE],
      prepare: async (page) => {
        await page.locator('input[type="search"]').fill('somm');
        await page.locator('[role="option"]').first().waitFor();
        await waitForStatus(page, /hits? for “somm”/);
      },
    },
    {
      name: 'German, a hit with sub-results', url: '/doku-suche/search.html?q=vektor', answered: /^2 Treffer für »vektor«/,
      shows: [PASSAGE, '.sitedex-subresults a[href*="#method.push"]', '.sitedex-subresults a[href*="#:~:text=Grenzen"]'],
      prepare: async () => {},
    },
    {
      name: 'German, a failure in the status', url: '/missing/search.html?q=garten', answered: /nicht gefunden/,
      shows: [],
      prepare: async () => {},
    },
  ];
  // axe-core's rules for WCAG 2.x A and AA.
  for (const scheme of ['light', 'dark']) test(`axe-core finds nothing in ${scheme} mode`, TEST, async () => {
    for (const { name, url, answered, shows, prepare } of states) {
      const page = await newPage(browser.context);
      page.setDefaultTimeout(20_000);
      await page.emulateMedia({ colorScheme: scheme });
      await page.goto(`${server.origin}${url}`);
      await waitForStatus(page, answered);
      if (!/failure/.test(name)) await page.locator('.sitedex-excerpt mark').first().waitFor();
      await prepare(page);
      for (const selector of shows) assert.ok(await page.locator(selector).count() > 0, `${name}: ${selector}`);
      assert.equal(await page.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches), scheme === 'dark');
      await page.addScriptTag({ path: AXE });
      const violations = await page.evaluate(async () => {
        const result = await globalThis.axe.run(document, { runOnly: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] });
        return result.violations.map((v) => `${v.id}: ${v.nodes.map((n) => `${n.target.join(' ')} ${n.failureSummary}`).join('; ')}`);
      });
      assert.deepEqual(violations, [], name);
      assertNoProblems(page);
      await page.close();
    }
  });
});

describe('search page on missing or broken data', () => {
  test('says in the status what is wrong, and suggestions still work where they can', TEST, async () => {
    const cases = [
      // folder, status line, the detail on the console, whether suggestions come
      { dir: 'missing', status: /^Der Suchindex \(index\.json\) wurde nicht gefunden \(HTTP 404\)\.$/,
        detail: /\/missing\/index\.json: HTTP 404$/, suggests: true },
      { dir: 'truncated', status: /^Der Suchindex \(index\.json\) ist beschädigt\.$/,
        detail: /\/truncated\/index\.json: die Datei endet nach \d+ Bytes mitten in den Daten$/, suggests: true },
      { dir: 'html', status: /^Der Suchindex \(index\.json\) ist beschädigt\.$/,
        detail: /\/html\/index\.json: unerwartetes Zeichen „<“/, suggests: false },
    ];
    for (const { dir, status, detail, suggests } of cases) {
      const page = await open(`/${dir}/search.html?q=garten`);
      await waitForStatus(page, status);
      assert.ok(page.warnings.some((w) => /^sitedex: /.test(w) && detail.test(w)), `${dir}: ${page.warnings.join('\n')}`);
      assert.equal(await page.locator('#sitedex-results li').count(), 0, dir);
      await page.locator('input[type="search"]').fill('gar');
      if (suggests) {
        await page.locator('[role="option"]').first().waitFor();
      } else {
        await page.waitForTimeout(200);
        assert.equal(await page.locator('[role="option"]').count(), 0, dir);
      }
      assert.match(await statusText(page), status, dir);
      assertNoProblems(page);
      await page.close();
    }
  });
});

describe('search page on a large index', () => {
  test('shows the download in the status, suggests from the word list meanwhile, then answers', TEST, async () => {
    const term = large.words[Math.floor(large.words.length / 2)].slice(0, 3);
    const expected = new Set(large.words.flatMap((word, i) => (word.startsWith(term) ? large.lists[i] : []))).size;
    const cases = [
      { dir: 'large', progress: /^Suchindex wird geladen … \d+(,\d)? von \d+(,\d)? MB \(([1-9]\d?) %\)$/ },
      { dir: 'large-chunked', progress: /^Suchindex wird geladen … \d+(,\d)? MB$/ },
    ];
    const mb = (bytes) => (bytes >= 10e6 ? String(Math.round(bytes / 1e6)) : (bytes / 1e6).toFixed(1).replace('.', ','));
    for (const { dir, progress } of cases) {
      const page = await open(`/${dir}/search.html`);
      const sent = dir === 'large'
        ? `${mb(heldBack)} von ${mb(largeSize)} MB (${Math.floor((heldBack / largeSize) * 100)} %)` : `${mb(heldBack)} MB`;
      await waitForStatus(page, new RegExp(`… ${escapeRegExp(sent)}$`));
      // One warning tells the owner why the whole index.json comes.
      const fallback = page.warnings.filter((w) => w.includes(`${server.origin}/${dir}/sitedex/manifest.json`));
      assert.equal(fallback.length, 1, page.warnings.join('\n'));
      assert.match(fallback[0], /kein Suchbündel .*HTTP 404.*index\.json.*-bundle/);
      // the download is held at 40 %: the page answers meanwhile
      await page.locator('input[type="search"]').fill(term);
      await page.locator('[role="option"]').first().waitFor();
      const words = await page.locator('[role="option"]').evaluateAll((options) => options.map((o) => o.textContent));
      assert.ok(words.length > 0 && words.length <= 8 && words.every((w) => w.startsWith(term)), words.join());
      assert.match(await statusText(page), progress);

      gate(dir).release();
      const answered = await waitForStatus(page, /Treffer für/);
      assert.equal(page.warnings.length, 1, page.warnings.join('\n'));
      assert.equal(firstNumber(answered), expected, answered);
      assert.equal(await page.locator('#sitedex-results li').count(), Math.min(20, expected));
      if (expected > 20) {
        await page.locator('.sitedex-more').click();
        await page.waitForFunction(() => document.querySelectorAll('#sitedex-results li').length > 20);
        assert.equal(await page.locator('#sitedex-results li').count(), Math.min(40, expected));
        assert.equal(await page.evaluate(() => document.activeElement.getAttribute('href')),
          await page.locator('#sitedex-results li:nth-child(21) a').getAttribute('href'));
      }
      assertNoProblems(page);
      await page.close();
    }
  });
});
