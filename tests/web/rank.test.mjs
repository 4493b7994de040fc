// The bundle's ranking under node: the scorer on hand-made postings, its
// packed sort against the rules written plainly, the rules' order on small
// synthetic sites indexed by build/sitedex, and the page's shard decoder
// against the C++ reader (build/shard_dump). The format is
// doc/bundle-format.md, the rules web/sitedex-rank.js's head.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import { Bundle, decodeShard } from '../../web/sitedex-bundle.js';
import {
  ADJACENT_BOOST, EXACT, HEADING_WEIGHT, K1, NEAR_BOOST, PREFIX, STEM, TEXT_B, TEXT_WEIGHT, TITLE_B, TITLE_WEIGHT,
  bucketLength, idf, rankPages,
} from '../../web/sitedex-rank.js';
import { indexExampleSite, indexSite, removeTempDirs, repo, tempDir } from './support.mjs';

after(removeTempDirs);

const FAR = 7;
const UNTITLED = 15;

// A decoded shard word from rows { page, text, heading, length, position, title, titleWords }.
function list(word, rows) {
  const col = (f, fill) => Uint8Array.from(rows, (r) => r[f] ?? fill);
  return {
    word,
    pages: Uint32Array.from(rows, (r) => r.page),
    text: col('text', 0),
    heading: col('heading', 0),
    lengths: col('length', 8),
    positions: col('position', FAR),
    titlePlace: col('title', UNTITLED),
    titleWords: col('titleWords', 0),
  };
}
const site = (pages) => ({ pages, averageTextWords: 128, averageTitleWords: 4 });

test('the scorer: each rule decides between pages alike in all else', () => {
  const cases = [
    {
      name: 'exact > stem > prefix, whatever the counts',
      terms: [[
        { list: list('gärten', [{ page: 2, text: 1 }]), kind: EXACT },
        { list: list('gart#', [{ page: 1, text: 3 }, { page: 2, text: 1 }]), kind: STEM },
        { list: list('gärtenschau', [{ page: 0, text: 15, title: 0, titleWords: 1 }]), kind: PREFIX },
      ]],
      want: [2, 1, 0],
    },
    {
      name: 'title > heading > text',
      terms: [[{ list: list('quokka', [{ page: 0, text: 1 }, { page: 1, heading: 1 }, { page: 2, title: 3, titleWords: 5 }]), kind: EXACT }]],
      want: [2, 1, 0],
    },
    {
      name: 'a title that begins with the query before one that holds it later, however long its text',
      terms: [[{ list: list('hashmap', [{ page: 0, text: 15, title: 1, titleWords: 2 }, { page: 1, text: 1, title: 0, titleWords: 2 }]), kind: EXACT }]],
      want: [1, 0],
    },
    {
      name: 'a title begun by a prefix match is no title query',
      terms: [[{ list: list('vec_abs', [{ page: 0, title: 0, titleWords: 1 }]), kind: PREFIX },
        { list: list('vec', [{ page: 1, text: 1, title: 1, titleWords: 3 }]), kind: EXACT }]],
      want: [1, 0],
    },
    {
      name: 'two terms as the title\'s first words, in either order',
      terms: [
        [{ list: list('lifetime', [{ page: 0, text: 9, title: 2, titleWords: 4 }, { page: 1, text: 1, title: 1, titleWords: 2 }]), kind: EXACT }],
        [{ list: list('syntax', [{ page: 0, text: 9, title: 3, titleWords: 4 }, { page: 1, text: 1, title: 0, titleWords: 2 }]), kind: EXACT }],
      ],
      want: [1, 0],
    },
    {
      name: 'every term must match',
      terms: [[{ list: list('a', [{ page: 0, text: 1 }, { page: 1, text: 1 }]), kind: EXACT }],
        [{ list: list('b', [{ page: 1, text: 1 }, { page: 2, text: 1 }]), kind: EXACT }]],
      want: [1],
    },
    {
      name: 'adjacent terms first, then near ones, then apart',
      terms: [
        [{ list: list('rote', [{ page: 0, text: 1, position: 0 }, { page: 1, text: 1, position: 5 }, { page: 2, text: 1, position: 2 }]), kind: EXACT }],
        [{ list: list('rosen', [{ page: 0, text: 1, position: 6 }, { page: 1, text: 1, position: 5 }, { page: 2, text: 1, position: 3 }]), kind: EXACT }],
      ],
      want: [2, 1, 0],
    },
    {
      name: 'a shorter page first, more repeats first',
      terms: [[{ list: list('wort', [{ page: 0, text: 2, length: 12 }, { page: 1, text: 2, length: 6 }, { page: 2, text: 5, length: 12 }]), kind: EXACT }]],
      want: [1, 2, 0],
    },
    {
      name: 'ties by page id',
      terms: [[{ list: list('wort', [{ page: 3, text: 1 }, { page: 1, text: 1 }, { page: 2, text: 1 }]), kind: EXACT }]],
      want: [1, 2, 3],
    },
    {
      name: 'a page matched by a term\'s exact word and a prefix word is an exact match scored once',
      terms: [[
        { list: list('rad', [{ page: 0, text: 1 }, { page: 1, text: 1 }]), kind: EXACT },
        { list: list('radweg', [{ page: 0, text: 15 }]), kind: PREFIX },
      ]],
      want: [0, 1],
    },
  ];
  for (const { name, terms, want } of cases) assert.deepEqual(rankPages(terms, site(4)), want, name);
});

test('the scorer: a term\'s rarity counts the pages of the lists it is given, against the manifest\'s page count', () => {
  // Page 0 holds »a« often and »b« once, page 1 the other way round: the
  // rarer term decides, and how rare it is comes from the lists passed in
  // (a reader that filters a list first gets the rarity of what is left).
  const rows = (n, often) => [{ page: 0, text: often === 0 ? 9 : 1 }, { page: 1, text: often === 1 ? 9 : 1 },
    ...Array.from({ length: n }, (_, i) => ({ page: 2 + i, text: 1 }))];
  const terms = (aPages, bPages) => [
    [{ list: list('a', rows(aPages, 0)), kind: EXACT }],
    [{ list: list('b', rows(bPages, 1)), kind: EXACT }],
  ];
  assert.deepEqual(rankPages(terms(0, 40), site(100)).slice(0, 2), [0, 1], 'a rarer');
  assert.deepEqual(rankPages(terms(40, 0), site(100)).slice(0, 2), [1, 0], 'b rarer');
  assert.ok(idf(1, 100) > idf(40, 100) && idf(40, 100) > idf(100, 100));
});

// The rules written plainly, as the reference of the packed sort.
function reference(termMatches, s) {
  const k = termMatches.length;
  const hits = [];
  for (let p = 0; p < s.pages; p++) {
    const perTerm = [];
    for (const words of termMatches) {
      let best = null;
      for (const { list: l, kind } of words) {
        const i = l.pages.indexOf(p);
        if (i < 0) continue;
        const titled = l.titlePlace[i] !== UNTITLED;
        const tf = (titled ? TITLE_WEIGHT / (1 - TITLE_B + TITLE_B * Math.max(l.titleWords[i], 1) / s.averageTitleWords) : 0) +
          HEADING_WEIGHT * l.heading[i] +
          TEXT_WEIGHT * l.text[i] / (1 - TEXT_B + TEXT_B * bucketLength(l.lengths[i]) / s.averageTextWords);
        const score = idf(l.pages.length, s.pages) * tf * (K1 + 1) / (tf + K1);
        const m = { kind, score, place: l.positions[i], title: l.titlePlace[i], begin: kind === PREFIX ? UNTITLED : l.titlePlace[i] };
        if (best === null) { best = m; continue; }
        if (kind < best.kind || (kind === best.kind && score > best.score)) { best.kind = kind; best.score = score; }
        best.place = Math.min(best.place, m.place);
        best.title = Math.min(best.title, m.title);
        best.begin = Math.min(best.begin, m.begin);
      }
      if (best === null) break;
      perTerm.push(best);
    }
    if (perTerm.length !== k) continue;
    let score = perTerm.reduce((sum, m) => sum + m.score, 0);
    const titles = perTerm.filter((m) => m.title !== UNTITLED).map((m) => m.title);
    const places = perTerm.map((m) => m.place);
    const allTitled = titles.length === k;
    if (k > 1) {
      const spread = (xs) => Math.max(...xs) - Math.min(...xs);
      if ((allTitled && spread(titles) < k) || (Math.max(...places) < 4 && spread(places) < k)) score *= 1 + ADJACENT_BOOST;
      else if (Math.max(...places) < FAR && spread(places) === 0) score *= 1 + NEAR_BOOST;
    }
    const begins = new Set(perTerm.map((m) => m.begin).filter((b) => b < k)).size === k;
    const prefixOnly = perTerm.filter((m) => m.kind === PREFIX).length;
    const stemOnly = perTerm.filter((m) => m.kind === STEM).length;
    hits.push({ p, score, key: [begins ? 0 : 1, prefixOnly, stemOnly, allTitled ? 0 : 1] });
  }
  const top = Math.max(0, ...hits.map((h) => h.score));
  for (const h of hits) h.step = top > 0 ? Math.floor(h.score / top * (2 ** 15 - 1)) : 0;
  const byKey = (a, b) => a.key.findIndex((x, i) => x !== b.key[i]);
  return hits.sort((a, b) => {
    const i = byKey(a, b);
    return (i >= 0 ? a.key[i] - b.key[i] : 0) || b.step - a.step || a.p - b.p;
  }).map((h) => h.p);
}

test('the scorer: the same order as the rules say, by one packed number or, for many terms, by comparison', () => {
  let seed = 7;
  const random = (n) => { seed = (seed * 1103515245 + 12345) % 2 ** 31; return seed % n; };
  for (const termCount of [1, 2, 3, 5]) {
    for (let round = 0; round < 40; round++) {
      const pageCount = 1 + random(40);
      const s = { pages: pageCount, averageTextWords: 1 + random(300), averageTitleWords: 1 + random(8) };
      const terms = Array.from({ length: termCount }, (_, t) => Array.from({ length: 1 + random(3) }, (_, w) => {
        // Five terms on nearly every page: tiers past what one number packs.
        const ids = [...new Set(Array.from({ length: termCount === 5 ? pageCount : random(pageCount + 1) }, () => random(pageCount)))]
          .sort((a, b) => a - b);
        const rows = ids.map((page) => {
          const titled = random(3) === 0;
          return {
            page, text: random(16), heading: random(4), length: random(16), position: random(8),
            title: titled ? random(15) : UNTITLED, titleWords: titled ? random(15) : 0,
          };
        });
        return { list: list(`t${t}w${w}`, rows), kind: random(3) };
      }));
      assert.deepEqual(rankPages(terms, s), reference(terms, s), `${termCount} terms, round ${round}`);
    }
  }
});

// ---- the rules on small synthetic sites ------------------------------------

const FILLER = ['lorem', 'ipsum', 'dolor', 'amet', 'consectetur', 'adipiscing', 'elit', 'sed', 'eiusmod', 'tempor',
  'incididunt', 'labore', 'dolore', 'magna', 'aliqua', 'enim', 'minim', 'veniam', 'quis', 'nostrud'];

// A site of pages { name: { title, text } } in German (`text` the content
// block's HTML), indexed with its
// bundle, and a search over it that gives the hits' file names.
async function searchSite(pages) {
  const dir = tempDir('rank-site');
  for (const [name, { title, text }] of Object.entries(pages)) {
    fs.writeFileSync(path.join(dir, name),
      `<html lang="de"><head><title>${title}</title></head><body><div class="entry-content">${text}</div></body></html>`);
  }
  const out = indexSite(dir, { bundle: true });
  const fetchBytes = async (url, range) => {
    const file = fs.readFileSync(new URL(url).pathname);
    return { bytes: new Uint8Array(range ? file.subarray(range[0], range[1] + 1) : file), partial: Boolean(range) };
  };
  const bundle = await Bundle.open(`file://${out}/index.json`, fetchBytes);
  return async (terms) => {
    const { ids } = await bundle.search(terms);
    const records = await Promise.all(ids.map((id) => bundle.page(id)));
    return records.map((r) => r.link.replace(/^\//, '').replace(/\.html$/, ''));
  };
}

// Each rule on sites whose other pages and words vary by a seed: the pages
// a rule orders differ in that rule alone, their filler and the other
// pages are random.
test('the rules on synthetic sites: exact > stem > prefix, title > heading > text, close terms first, ties in walk order', async () => {
  for (let seed = 1; seed <= 4; seed++) {
    let state = seed;
    const random = (n) => { state = (state * 1103515245 + 12345) % 2 ** 31; return state % n; };
    const filler = (n) => Array.from({ length: n }, () => FILLER[random(FILLER.length)]).join(' ');
    const before = random(6);
    const length = 20 + random(40);
    const pages = {
      // exact > stem > prefix for »gärten«: the prefix page holds its word
      // most often and in its title, the stem page more often than the exact one.
      'a-prefix.html': { title: `Gärtenschau ${filler(2)}`, text: `${filler(before)} gärtenschau gärtenschau gärtenschau ${filler(length)}` },
      'b-stem.html': { title: filler(3), text: `${filler(before)} garten garten ${filler(length)}` },
      'c-exact.html': { title: filler(3), text: `${filler(before)} gärten ${filler(length)}` },
      // title > heading > text for »quokka«: the text page holds it three
      // times, the heading page once.
      'd-text.html': { title: filler(3), text: `${filler(before)} quokka quokka quokka ${filler(length)}` },
      'd-heading.html': { title: filler(3), text: `${filler(before)}<h2>Der Quokka</h2><p>${filler(length)}</p>` },
      'e-title.html': { title: `Quokka ${filler(2)}`, text: filler(length) },
      // »rote rosen«: adjacent, then apart, the same length.
      'f-apart.html': { title: filler(3), text: `rote ${filler(12)} rosen ${filler(length)}` },
      'g-adjacent.html': { title: filler(3), text: `${filler(12)} rote rosen ${filler(length)}` },
      // Ties in walk order: the same page twice.
      'h-twin.html': { title: 'Zwilling', text: 'wombat zwei drei' },
      'i-twin.html': { title: 'Zwilling', text: 'wombat zwei drei' },
    };
    for (let i = 0; i < 6; i++) pages[`z${i}.html`] = { title: filler(3), text: filler(10 + random(60)) };
    const search = await searchSite(pages);
    assert.deepEqual(await search(['gärten']), ['c-exact', 'b-stem', 'a-prefix'], `seed ${seed}`);
    assert.deepEqual(await search(['quokka']), ['e-title', 'd-heading', 'd-text'], `seed ${seed}`);
    assert.deepEqual(await search(['rote', 'rosen']), ['g-adjacent', 'f-apart'], `seed ${seed}`);
    assert.deepEqual(await search(['wombat']), ['h-twin', 'i-twin'], `seed ${seed}`);
  }
});

test('a query that is a page\'s title or its first words puts the page above pages that merely hold its words', async () => {
  const search = await searchSite({
    'a.html': { title: 'Über Hashmap und andere Tabellen', text: 'hashmap hashmap hashmap tabellen' },
    'b.html': { title: 'Hashmap in der Sammlung', text: 'eine tabelle' },
    'c.html': { title: 'Notizen', text: 'hashmap hashmap sammlung hashmap' },
    'd.html': { title: 'Sammlung Hashmap', text: 'hashmap' },
  });
  assert.deepEqual(await search(['hashmap']), ['b', 'd', 'a', 'c']);
  assert.deepEqual((await search(['hashmap', 'sammlung'])).slice(0, 2), ['d', 'b']);
});

// ---- the page's decoder and the C++ reader ---------------------------------

test('the page decodes every shard of a bundle as the C++ reader does', () => {
  const dump = path.join(repo, process.env.BUILD || 'build', 'shard_dump');
  assert.ok(fs.existsSync(dump), `${dump} is missing: build first (make build)`);
  const out = indexExampleSite({ bundle: true });
  const manifest = JSON.parse(fs.readFileSync(path.join(out, 'sitedex/manifest.json'), 'utf8'));
  assert.ok(manifest.averageTextWords > 0 && manifest.averageTitleWords > 0);
  let postings = 0;
  for (const name of manifest.shards) {
    const file = path.join(out, 'sitedex', name);
    const run = spawnSync(dump, [file], { encoding: 'utf8' });
    assert.equal(run.status, 0, name);
    const cpp = run.stdout.trim().split('\n').map((line) => JSON.parse(line));
    const js = decodeShard(new Uint8Array(fs.readFileSync(file))).map((w) => ({
      word: w.word,
      postings: Array.from(w.pages, (page, i) => [page, w.text[i], w.heading[i], w.lengths[i], w.positions[i], w.titlePlace[i], w.titleWords[i]]),
    }));
    assert.deepEqual(js, cpp, name);
    postings += js.reduce((n, w) => n + w.postings.length, 0);
  }
  assert.ok(postings > 100);
});
