// The search page as visitors meet it, in headless Chromium: in the
// language of the page that holds it (the shipped search.html with only its
// lang changed), with the owner's own texts, suggestions that leave the
// hits in sight, and recovery after the server failed.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  indexExampleSite, indexSite, launchBrowser, newPage, removeTempDirs, startServer, tempDir, waitForStatus,
  webDir,
} from './support.mjs';

const TEST = { timeout: 120_000 };

let server;
let browser;
// Requests the server fails with 503 while a rule is on: each path that
// matches `pattern` fails its first `times` requests.
const failing = [];

function failRequests(pattern, times) {
  const rule = { pattern, times, seen: new Map(), on: true };
  failing.push(rule);
  return rule;
}

function fixtureDir(name, files) {
  const dir = tempDir(name);
  for (const [file, content] of Object.entries(files)) fs.writeFileSync(path.join(dir, file), content);
  return dir;
}

const page = (lang, title, text) => `<!DOCTYPE html><html lang="${lang}"><head><meta charset="utf-8">` +
  `<title>${title}</title></head><body><div class="entry-content"><h1>${title}</h1><p>${text}</p></div></body></html>`;

before(async () => {
  const out = indexExampleSite();
  const bundleOut = indexExampleSite({ bundle: true });
  const languages = tempDir('languages');
  fs.mkdirSync(path.join(languages, 'de'));
  fs.mkdirSync(path.join(languages, 'en'));
  fs.writeFileSync(path.join(languages, 'de/garten.html'), page('de', 'Sommer im Garten', 'Der Sommer im Garten ist warm.'));
  fs.writeFileSync(path.join(languages, 'de/dorf.html'), page('de', 'Sommerfest', 'Im Dorf feiern alle den Sommer.'));
  fs.writeFileSync(path.join(languages, 'en/summer.html'), page('en', 'Sommer music', 'The Sommer festival plays music.'));
  const languagesOut = indexSite(languages, { bundle: true });
  // The shipped page with nothing changed but its lang.
  const shipped = fs.readFileSync(path.join(webDir, 'search.html'), 'utf8');
  assert.match(shipped, /<html lang="de">/);
  const english = fixtureDir('english', { 'search.html': shipped.replace('<html lang="de">', '<html lang="en">') });
  const owner = fixtureDir('owner', {
    'texts.json': JSON.stringify({ label: 'Find a post', ready: 'Ready to search{note}.', unknownKey: 'x' }),
    'box.html': '<!DOCTYPE html><html lang="en-GB"><head><meta charset="utf-8"><title>Box</title></head><body>' +
      '<div data-sitedex-search data-index="/bundle/index.json" data-strings="texts.json"' +
      ' data-text-hits-many="{total} posts about {query}" data-placeholder="Type here"></div>' +
      '<script type="module" src="/bundle/sitedex-search.js"></script></body></html>',
    'broken.html': '<!DOCTYPE html><html lang="de"><head><meta charset="utf-8"><title>Box</title></head><body>' +
      '<div data-sitedex-search data-index="/bundle/index.json" data-strings="nowhere.json"></div>' +
      '<script type="module" src="/bundle/sitedex-search.js"></script></body></html>',
  });
  const mounts = {
    '/wp/': [path.join(webDir, '../examples/site')],
    '/search/': [webDir, out],
    '/bundle/': [webDir, bundleOut],
    '/english/': [english, webDir, bundleOut],
    '/english-index/': [english, webDir, out],
    '/languages-en/': [english, webDir, languagesOut],
    '/owner/': [owner],
    '/flaky/': [webDir, bundleOut],
    '/flaky-index/': [webDir, out],
  };
  server = await startServer(mounts, (req, res, pathname) => {
    for (const rule of failing) {
      if (!rule.on || !rule.pattern.test(pathname)) continue;
      const seen = rule.seen.get(pathname) || 0;
      if (seen >= rule.times) continue;
      rule.seen.set(pathname, seen + 1);
      res.writeHead(503, { 'Content-Type': 'text/plain', 'Cache-Control': 'no-store' });
      res.end('busy');
      return true;
    }
    return false;
  });
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
  removeTempDirs();
});

// Opens `url`, recording every text the status line showed in
// window.statusSeen.
async function open(url) {
  const p = await newPage(browser.context);
  p.setDefaultTimeout(20_000);
  await p.addInitScript(() => {
    window.statusSeen = [];
    new MutationObserver(() => {
      const status = document.querySelector('[role="status"]');
      const text = status ? status.textContent : '';
      if (text !== window.statusSeen[window.statusSeen.length - 1]) window.statusSeen.push(text);
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
  await p.goto(server.origin + url);
  return p;
}


// Hits of the example site's queries: the bundle leaves out the start page
// and two listings, which index.json keeps.
const HITS = {
  '/flaky/': { garten: 2, kaffee: 1 },
  '/flaky-index/': { garten: 3, kaffee: 2 },
};

const hrefs = (p) => p.locator('#sitedex-results a').evaluateAll((links) => links.map((a) => a.getAttribute('href')));

function assertNoProblems(p) {
  assert.deepEqual(p.problems, [], 'exceptions or errors in the console');
}

// Letters, quotes and words of the German texts that no English text has.
const GERMAN = /[äöüÄÖÜß»«„]|\b(der|die|das|ist|und|nicht|kein|keine|für|von|Seiten?|Suche|Treffer|Sprachen?|Startseite|Vorschläge|Suchergebnisse|Januar|Februar|März|Mai|Juni|Juli|Oktober|Dezember)\b/;

// Every text of the box and the page around it that is not the site's own
// content: title, heading, label, placeholder, status, buttons, the names
// of lists, suggestions' page counts, dates, the language choice.
const ownTexts = (p) => p.evaluate(() => {
  const texts = [document.title, document.querySelector('h1')?.textContent ?? ''];
  const box = document.querySelector('.sitedex');
  for (const node of box.querySelectorAll('label, [role="status"], button, time, .sitedex-suggestion-pages, option')) {
    texts.push(node.textContent);
  }
  for (const node of box.querySelectorAll('[aria-label], [placeholder]')) {
    texts.push(node.getAttribute('aria-label') ?? '', node.getAttribute('placeholder') ?? '');
  }
  return texts.filter((t) => t !== '');
});

describe('the page in the language of the site', () => {
  test('search.html with lang="en" speaks English throughout, and German with lang="de"', TEST, async () => {
    const cases = [
      // mount, German page?
      ['/english/', false],
      ['/bundle/', true],
    ];
    for (const [mount, german] of cases) {
      const p = await open(`${mount}search.html?q=kaffee`);
      const quote = german ? ['»', '«'] : ['“', '”'];
      const status = await waitForStatus(p, german ? /^\d+ Treffer für »kaffee«$/ : /^\d+ hits? for “kaffee”$/);
      await p.locator('#sitedex-results time').first().waitFor();
      assert.equal(await p.title(), german ? 'Suche' : 'Search');
      assert.equal(await p.locator('label').first().textContent(), german ? 'Suche auf dieser Website' : 'Search this site');
      assert.equal(await p.locator('input[type="search"]').getAttribute('placeholder'),
        german ? 'Suchbegriff … (Taste /)' : 'Search term … (press /)');
      const dates = await p.locator('#sitedex-results time').allTextContents();
      for (const date of dates) {
        assert.match(date, german ? /^(\d{1,2}\. )?(Januar|Februar|März|April|Mai|Juni|Juli|August|September|Oktober|November|Dezember) \d{4}$/
          : /^(January|February|March|April|May|June|July|August|September|October|November|December)( \d{1,2},)? \d{4}$/, date);
      }
      await p.locator('input[type="search"]').fill('gar');
      await p.locator('[role="option"]').first().waitFor();
      await waitForStatus(p, new RegExp(`${quote[0]}gar${quote[1]}`));
      assert.match(await p.locator('.sitedex-suggestion-pages').first().textContent(), german ? /^\d+ Seiten?$/ : /^\d+ pages?$/);
      const texts = await ownTexts(p);
      if (!german) for (const text of texts) assert.doesNotMatch(text, GERMAN, `${mount}: ${text}`);
      await p.locator('input[type="search"]').fill('xyzzy');
      assert.equal(await waitForStatus(p, /xyzzy.*xyzzy/), german
        ? 'Keine Treffer (0) für »xyzzy«: »xyzzy« kommt auf keiner Seite vor.'
        : 'No hits (0) for “xyzzy”: “xyzzy” occurs on no page.');
      assert.ok(status.length > 0);
      assertNoProblems(p);
      await p.close();
    }
  });

  test('on index.json the start page is titled and dates written in English, the fallback warned of in English', TEST, async () => {
    const p = await open('/english-index/search.html?q=kaffee');
    await waitForStatus(p, /^2 hits for “kaffee”$/);
    const hits = await p.locator('#sitedex-results > li').evaluateAll((items) => items.map((item) => [
      item.querySelector('a').textContent, item.querySelector('time')?.textContent ?? null]));
    assert.deepEqual(hits, [['Neue kaffeemaschine', 'March 2024'], ['Home', null]]);
    const warnings = p.warnings.filter((w) => w.includes('sitedex/manifest.json'));
    assert.equal(warnings.length, 1, p.warnings.join('\n'));
    assert.doesNotMatch(warnings[0], GERMAN);
    // SITEDEX_SCREENSHOT=web/screenshot.png takes the German page there and
    // the English one beside it, with the same hits.
    if (process.env.SITEDEX_SCREENSHOT) {
      const file = path.resolve(process.env.SITEDEX_SCREENSHOT).replace(/(\.png)?$/, '-en.png');
      await p.locator('input[type="search"]').fill('Garten');
      await waitForStatus(p, /hits for “Garten”/);
      await p.locator('input[type="search"]').blur();
      await p.screenshot({ path: file, clip: { x: 0, y: 0, width: 900, height: 450 } });
    }
    assertNoProblems(p);
    await p.close();
  });

  test('the language choice names the languages in English and starts at English', TEST, async () => {
    const p = await open('/languages-en/search.html?q=sommer');
    const select = p.getByLabel('Language', { exact: true });
    await waitForStatus(p, /^1 hit for “sommer” \(language: English\)$/);
    assert.deepEqual((await select.locator('option').allTextContents()).sort(),
      ['All languages (3 pages)', 'English (1 page)', 'German (2 pages)']);
    await select.selectOption({ label: 'All languages (3 pages)' });
    await waitForStatus(p, /^3 hits for “sommer” \(all languages\)$/);
    for (const text of await ownTexts(p)) assert.doesNotMatch(text, GERMAN, text);
    assertNoProblems(p);
    await p.close();
  });

  test('the owner\'s texts: a JSON file and data attributes over the table; a file that is not there leaves the table', TEST, async () => {
    const p = await open('/owner/box.html');
    await p.locator('input[type="search"]').focus();
    assert.equal(await waitForStatus(p, /^Ready/), 'Ready to search.');
    assert.equal(await p.locator('label').textContent(), 'Find a post');
    assert.equal(await p.locator('input[type="search"]').getAttribute('placeholder'), 'Type here');
    await p.locator('input[type="search"]').fill('garten');
    await waitForStatus(p, /^2 posts about “garten”$/);
    assertNoProblems(p);
    await p.close();

    const broken = await open('/owner/broken.html');
    await broken.locator('input[type="search"]').focus();
    await waitForStatus(broken, /^Suchindex bereit\. Suchbegriffe eingeben\.$/);
    assert.ok(broken.warnings.some((w) => /nowhere\.json.*HTTP 404/.test(w)), broken.warnings.join('\n'));
    assertNoProblems(broken);
    await broken.close();
  });
});

describe('suggestions beside the hits', () => {
  test('open suggestions cover neither the status line nor a hit, and a click on a hit opens it', TEST, async () => {
    for (const mount of ['/bundle/', '/search/']) {
      const p = await open(`${mount}search.html`);
      await waitForStatus(p, /Suchindex bereit/);
      await p.locator('input[type="search"]').fill('garten');
      await waitForStatus(p, /^\d+ Treffer für »garten«$/);
      await p.locator('[role="option"]').first().waitFor();
      assert.equal(await p.locator('input[type="search"]').getAttribute('aria-expanded'), 'true');
      // The element at the centre of the status line and of each hit's title is that one.
      const covered = await p.evaluate(() => {
        const targets = [document.querySelector('[role="status"]'), ...document.querySelectorAll('#sitedex-results > li a')];
        return targets.filter((target) => {
          target.scrollIntoView({ block: 'center' });
          const box = target.getBoundingClientRect();
          const found = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
          return !(found && (found === target || target.contains(found)));
        }).map((target) => target.outerHTML.slice(0, 80));
      });
      assert.deepEqual(covered, [], mount);
      await p.evaluate(() => window.scrollTo(0, 0));
      assert.equal(await p.locator('input[type="search"]').getAttribute('aria-expanded'), 'true');
      const first = p.locator('#sitedex-results > li a').first();
      const href = await first.getAttribute('href');
      await first.click();
      await p.waitForURL(`${server.origin}${href}`);
      assertNoProblems(p);
      await p.close();
    }
  });
});

describe('recovery after the server failed', () => {
  const UNREACHABLE = /^Die Suche ist gerade nicht erreichbar\. Bitte später erneut versuchen\.$/;

  test('a request that fails once is tried again and the visitor sees nothing of it', TEST, async () => {
    const cases = [
      // mount, requests that fail once, query
      ['/flaky/', /^\/flaky\/sitedex\//, 'garten'],
      ['/flaky-index/', /^\/flaky-index\/(index\.json|wordlist\.txt)$/, 'garten'],
    ];
    for (const [mount, pattern, query] of cases) {
      const rule = failRequests(pattern, 1);
      const p = await open(`${mount}search.html?q=${query}`);
      await waitForStatus(p, new RegExp(`^${HITS[mount].garten} Treffer für »garten«$`));
      rule.on = false;
      assert.ok(rule.seen.size > 0, `${mount}: nothing failed`);
      const seen = await p.evaluate(() => window.statusSeen);
      assert.ok(!seen.some((text) => /nicht erreichbar|Fehler/.test(text)), seen.join('\n'));
      assert.ok(!p.warnings.some((w) => /HTTP 503/.test(w)), p.warnings.join('\n'));
      assertNoProblems(p);
      await p.close();
    }
  });

  test('after a failure that lasts, plain words and the detail on the console; a later query works without reload', TEST, async () => {
    const cases = [
      // mount, the requests that fail (every one until the rule is off: requests of one
      // file may run side by side, so a count per path would let some through), when
      // they start failing, the file the detail names
      { mount: '/flaky/', pattern: /\.w$/, from: 'ready', file: /\/flaky\/sitedex\/[^ ]+\.w: HTTP 503$/ },
      { mount: '/flaky/', pattern: /\/sitedex\/manifest\.json$/, from: 'open', file: /\/flaky\/sitedex\/manifest\.json: HTTP 503$/ },
      { mount: '/flaky/', pattern: /^\/flaky\/sitedex\/.+\.p$/, from: 'ready', file: /\.p: HTTP 503$/ },
      { mount: '/flaky-index/', pattern: /\/index\.json$/, from: 'open', file: /\/flaky-index\/index\.json: HTTP 503$/ },
    ];
    for (const { mount, pattern, from, file } of cases) {
      const about = `${mount} ${pattern}`;
      let rule = from === 'open' ? failRequests(pattern, Infinity) : null;
      const requestsBefore = server.sent.length;
      const p = await open(`${mount}search.html`);
      const input = p.locator('input[type="search"]');
      if (from === 'ready') {
        await waitForStatus(p, /^Suchindex bereit/);
        rule = failRequests(pattern, Infinity);
        await input.fill('garten');
      }
      assert.match(await waitForStatus(p, UNREACHABLE), UNREACHABLE);
      assert.ok(await p.locator('.sitedex-status-error').count() === 1, about);
      assert.ok(p.warnings.some((w) => /^sitedex: /.test(w) && file.test(w)), `${about}: ${p.warnings.join('\n')}`);
      // The server is back: the next queries answer, the failed one too.
      rule.on = false;
      for (const query of ['kaffee', 'garten']) {
        const count = HITS[mount][query];
        await input.fill(query);
        await waitForStatus(p, new RegExp(`^${count} Treffer für »${query}«$`));
        assert.equal(await p.locator('.sitedex-status-error').count(), 0, about);
        assert.equal((await hrefs(p)).length, count, `${about}: ${query}`);
      }
      // A bundle that failed for a while is still the bundle.
      const asked = server.sent.slice(requestsBefore).map((r) => r.path);
      if (mount === '/flaky/') assert.ok(!asked.includes('/flaky/index.json'), `${about}: index.json fetched`);
      assertNoProblems(p);
      await p.close();
    }
  });
});
