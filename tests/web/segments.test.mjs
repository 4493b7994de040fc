// The bundle's segments in the page's reader: the base's postings of
// removed ids dropped, a word of both segments joined in page order with
// every array of its payload, records found in the delta or the base; and
// bundles that build/sitedex wrote over an earlier one, searched as the
// page searches them. The format is doc/bundle-format.md ("Segments").
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import { Bundle } from '../../web/sitedex-bundle.js';
import { filterPostings, joinPostings, mergeSegments, recordPlace, segmentsOf } from '../../web/sitedex-segments.js';
import { launchBrowser, newPage, removeTempDirs, repo, startServer, tempDir, webDir } from './support.mjs';

after(removeTempDirs);

// A decoded word with its pages and two payload arrays, as a shard's
// decoder gives them (the arrays' meaning is the ranker's).
const word = (text, pages, extra = 0) => ({
  word: text,
  pages: Uint32Array.from(pages),
  flags: Uint8Array.from(pages, (p) => (p % 100) + extra),
  tf: pages.map((p) => p + extra),
});
const plain = (w) => ({ word: w.word, pages: [...w.pages], flags: [...w.flags], tf: [...w.tf] });

test('segments merge: removed base pages dropped, each word once, postings and payload in page order', () => {
  const cases = [
    {
      name: 'no delta, nothing removed: the base as it is',
      base: [word('garten', [0, 3])], delta: [], removed: [],
      want: [word('garten', [0, 3])],
    },
    {
      name: 'a removed page leaves every word of the base it was in; a word left without pages goes',
      base: [word('garten', [0, 2, 5]), word('gartenzaun', [2])], delta: [], removed: [2],
      want: [word('garten', [0, 5])],
    },
    {
      name: 'an edited page: its id removed from the base, its new postings in the delta',
      base: [word('alt', [1, 4]), word('garten', [1, 4])], delta: [word('garten', [4], 50), word('neu', [4], 50)],
      removed: [4],
      want: [word('alt', [1]), { ...plain(word('garten', [1])), pages: [1, 4], flags: [1, 54], tf: [1, 54] },
        word('neu', [4], 50)],
    },
    {
      name: 'a new page on a freed id below others: joined in page order',
      base: [word('rosen', [0, 7, 9])], delta: [word('rosen', [3, 12], 50)], removed: [3],
      want: [{ word: 'rosen', pages: [0, 3, 7, 9, 12], flags: [0, 53, 7, 9, 62], tf: [0, 53, 7, 9, 62] }],
    },
    {
      name: 'words of the delta alone sort in byte order among the base\'s (ä after z)',
      base: [word('baum', [0]), word('zaun', [1])], delta: [word('bäume', [2], 50), word('ähre', [2], 50)], removed: [],
      want: [word('baum', [0]), word('bäume', [2], 50), word('zaun', [1]), word('ähre', [2], 50)],
    },
  ];
  for (const c of cases) {
    const got = mergeSegments(c.base, c.delta, new Set(c.removed));
    assert.deepEqual(got.map(plain), c.want.map((w) => plain({ ...w, pages: Uint32Array.from(w.pages), flags: Uint8Array.from(w.flags), tf: w.tf })), c.name);
    // The payload keeps its kinds of array, so that the ranker reads it as before.
    for (const w of got) assert.ok(w.pages instanceof Uint32Array && w.flags instanceof Uint8Array && Array.isArray(w.tf), c.name);
  }
});

test('a word\'s postings filtered and joined keep the arrays of its payload and nothing else', () => {
  const w = { ...word('x', [1, 2, 3]), df: 3 };
  const kept = filterPostings(w, (p) => p !== 2);
  assert.deepEqual([...kept.pages], [1, 3]);
  assert.deepEqual([...kept.flags], [1, 3]);
  assert.equal(kept.df, 3, 'a number of the word is no array of postings');
  assert.equal(filterPostings(w, () => true), w, 'nothing dropped: the same word');
  const joined = joinPostings(kept, word('x', [2], 50));
  assert.deepEqual([...joined.pages], [1, 2, 3]);
  assert.deepEqual(joined.tf, [1, 52, 3]);
});

test('records: a delta page is read from the delta\'s groups, any other from the base\'s by its id', () => {
  const segments = segmentsOf({ pages: 130, ids: 140, removed: [5, 70], delta: { pages: [5, 70, 139], shardFirst: [], shards: [], groups: ['d.p'] } });
  assert.deepEqual(recordPlace(segments, 64, 5), { delta: true, group: 0, index: 0 });
  assert.deepEqual(recordPlace(segments, 64, 139), { delta: true, group: 0, index: 2 });
  assert.deepEqual(recordPlace(segments, 64, 71), { delta: false, group: 1, index: 7 });
  for (const bad of [
    { pages: 2, ids: 2, removed: [1, 1] },
    { pages: 2, ids: 2, removed: [2] },
    { pages: 2, ids: 2, delta: { pages: [0], shardFirst: ['a'], shards: [], groups: [] } },
    { pages: 2, ids: 2, delta: { pages: ['0'], shardFirst: [], shards: [], groups: [] } },
    { pages: 2, ids: -1 },
  ]) assert.throws(() => segmentsOf(bad), /kein Suchbündel/, JSON.stringify(bad));
});

// sitedex -bundle over `site` into `out`, which may hold an earlier bundle.
function index(site, out, work) {
  const bin = process.env.SITEDEX_BIN || path.join(repo, process.env.BUILD || 'build', 'sitedex');
  const run = spawnSync(bin, ['-if', `${site}/`, '-of', `${out}/`, '-prefix', '/', '-bundle'], { cwd: work, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stdout + run.stderr);
}

async function openBundle(out) {
  const fetchBytes = async (url, range) => {
    const file = fs.readFileSync(new URL(url).pathname);
    return { bytes: new Uint8Array(range ? file.subarray(range[0], range[1] + 1) : file), partial: Boolean(range) };
  };
  return Bundle.open(`file://${out}/index.json`, fetchBytes);
}

async function hitLinks(bundle, terms) {
  const { ids } = await bundle.search(terms);
  return Promise.all(ids.map(async (id) => (await bundle.page(id)).link));
}

// A bundle of 150 pages, then, over it, one page deleted (p010), one edited
// (p020: »eintrag« out, »umgeschrieben« in) and one added (p999).
function segmentedBundle() {
  const site = tempDir('segments-site');
  const work = tempDir('segments-work');
  const out = path.join(work, 'out');
  fs.mkdirSync(out);
  const page = (title, words) => `<!DOCTYPE html><html lang="de"><head><meta charset="utf-8"><title>${title}</title>` +
    `</head><body><div class="entry-content"><p>${words}</p></div></body></html>`;
  const write = (name, html) => fs.writeFileSync(path.join(site, name), html);
  for (let i = 0; i < 150; i++) write(`p${String(i).padStart(3, '0')}.html`, page(`Seite ${i}`, `gemeinsam wort${i}z eintrag`));
  index(site, out, work);
  const first = JSON.parse(fs.readFileSync(path.join(out, 'sitedex/manifest.json'), 'utf8'));
  assert.equal(first.delta, undefined, 'a first run writes the canonical layout');
  fs.rmSync(path.join(site, 'p010.html'));
  write('p020.html', page('Seite 20', 'gemeinsam wort20z umgeschrieben'));
  write('p999.html', page('Rhabarber im Hochbeet', 'gemeinsam rhabarber neuling'));
  index(site, out, work);
  return out;
}

test('over an earlier bundle: a deleted page\'s hits are gone, an added and an edited page found by their words', async () => {
  const out = segmentedBundle();
  const bundle = await openBundle(out);
  assert.ok(bundle.manifest.delta, 'the changes went into a delta');
  assert.deepEqual(bundle.manifest.removed, [10, 20]);
  assert.equal(bundle.manifest.pages, 150);

  assert.deepEqual(await hitLinks(bundle, ['wort10z']), [], 'the deleted page');
  assert.deepEqual(await hitLinks(bundle, ['rhabarber']), ['/p999.html'], 'the added page');
  assert.deepEqual(await hitLinks(bundle, ['umgeschrieben']), ['/p020.html'], 'the edited page by its new word');
  assert.deepEqual(await hitLinks(bundle, ['wort20z']), ['/p020.html'], 'and by a word it kept, once');
  const all = await hitLinks(bundle, ['gemeinsam']);
  assert.equal(all.length, 150);
  assert.equal(new Set(all).size, 150, 'each page once');
  assert.ok(!all.includes('/p010.html'));
  assert.ok((await hitLinks(bundle, ['eintrag'])).every((link) => link !== '/p020.html'), 'the edited page\'s old word is gone');
  const suggestions = await bundle.suggest('umge', 5);
  assert.deepEqual(suggestions, [{ word: 'umgeschrieben', pages: 1 }]);
});

test('the search page over a bundle with a delta: the deleted page is no hit, the added one is', { timeout: 120_000 }, async () => {
  const out = segmentedBundle();
  const server = await startServer({ '/sync/': [webDir, out] });
  const browser = await launchBrowser();
  try {
    const page = await newPage(browser.context);
    page.setDefaultTimeout(20_000);
    await page.goto(`${server.origin}/sync/search.html`);
    const status = page.locator('[role="status"]');
    const search = async (query) => {
      await page.locator('input[type="search"]').fill(query);
      await page.waitForFunction((q) => document.querySelector('[role="status"]').textContent.includes(`»${q}«`), query);
      return status.textContent();
    };
    // The hits' links without their text fragments.
    const hrefs = () => page.locator('#sitedex-results a.sitedex-hit-title')
      .evaluateAll((links) => links.map((a) => a.getAttribute('href').replace(/#.*$/, '')));
    assert.match(await search('rhabarber'), /^1 Treffer/);
    assert.deepEqual(await hrefs(), ['/p999.html']);
    assert.match(await search('wort10z'), /^Keine Treffer/);
    assert.match(await search('umgeschrieben'), /^1 Treffer/);
    assert.deepEqual(await hrefs(), ['/p020.html']);
    assert.match(await search('gemeinsam'), /^150 Treffer/);
    assert.deepEqual(page.problems, []);
  } finally {
    await browser.close();
    await server.close();
  }
});
