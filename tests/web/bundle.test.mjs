// The bundle reader's pure parts under node: the example site's bundle,
// made by build/sitedex, decoded and compared with its index.json; which
// shards a term needs; the ranking; excerpts; the bounds that hold against
// a hostile page. The format is doc/bundle-format.md.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import {
  Bundle, HEAD_BYTES, PREFIX_WORD_BYTES, decodePage, decodePageHead, decodeShard, excerpt, readU32, shardsFor,
} from '../../web/sitedex-bundle.js';
import { analyzerFor } from '../../web/sitedex-analysis.js';
import { defaultLanguage, inLanguage, pageLanguages } from '../../web/sitedex-language.js';
import { compareWords, lowerCase } from '../../web/sitedex-query.js';
import { rankPages } from '../../web/sitedex-rank.js';
import { EXAMPLE_LEFT_OUT, indexExampleSite, indexSite, removeTempDirs, repo, tempDir } from './support.mjs';

after(removeTempDirs);

// The bundle's words that index.json's words give, by the page's analysis:
// each word's surface form and its stem key in the language of each of its
// pages, with the pages of every word that gives it, in page order.
async function bundleWordsOf(index, pages, stopWords) {
  const place = new Map(pages.map((p, i) => [p.link, i]));
  const found = new Map();
  const add = async (word, p) => {
    const terms = (await analyzerFor(pages[p].lang)).analyse(word);
    if (!terms || stopWords.has(terms.surface)) return;
    for (const key of [terms.surface, terms.stemKey]) {
      if (!found.has(key)) found.set(key, new Set());
      found.get(key).add(p);
    }
  };
  for (const [word, links] of Object.entries(index)) {
    for (const link of links) {
      // A page left out of the bundle keeps its words in index.json alone.
      if (place.has(link)) await add(word, place.get(link));
    }
  }
  // Title words as the indexer reads them.
  for (let p = 0; p < pages.length; p++) {
    for (const word of lowerCase(pages[p].title).split(/\s+/).map((w) => w.replace(/^[.,:;!?()"'<>*+-]+|[.,:;!?()"'<>*+-]+$/g, ''))) {
      if (new TextEncoder().encode(word).length >= 3 && !stopWords.has(word)) await add(word, p);
    }
  }
  const words = {};
  for (const key of [...found.keys()].sort(compareWords)) {
    words[key] = [...found.get(key)].sort((a, b) => a - b).map((p) => pages[p].link);
  }
  return words;
}

test('the bundle holds the analysed words of index.json with the same pages in page order', async () => {
  const out = indexExampleSite({ bundle: true });
  const index = JSON.parse(fs.readFileSync(path.join(out, 'index.json'), 'utf8'));
  const manifest = JSON.parse(fs.readFileSync(path.join(out, 'sitedex/manifest.json'), 'utf8'));
  const pages = [];
  for (const name of manifest.groups) {
    const bytes = new Uint8Array(fs.readFileSync(path.join(out, 'sitedex', name)));
    const count = readU32(bytes, 0);
    for (let i = 0; i < count; i++) pages.push(decodePage(bytes, readU32(bytes, 4 + 4 * i)));
  }
  assert.equal(pages.length, manifest.pages);
  const words = {};
  let last = null;
  manifest.shards.forEach((name, i) => {
    const shard = decodeShard(new Uint8Array(fs.readFileSync(path.join(out, 'sitedex', name))));
    // The key: a prefix of the shard's first word past the previous shard's last.
    assert.ok(shard[0].word.startsWith(manifest.shardFirst[i]));
    if (last !== null) assert.ok(compareWords(last, manifest.shardFirst[i]) < 0);
    last = shard[shard.length - 1].word;
    for (const { word, pages: ids, flags } of shard) {
      words[word] = Array.from(ids, (id) => pages[id].link);
      assert.ok(flags.every((f) => f >> 1 > 0), word);
    }
  });
  // The listings are left out, index.json keeps them. Every other page is
  // there, each with the analysed words of index.json, and with those of its title.
  assert.deepEqual(pages.map((p) => p.link).sort(),
    [...new Set(Object.values(index).flat())].filter((link) => !EXAMPLE_LEFT_OUT.has(link)).sort());
  const stopWords = new Set(fs.readFileSync(path.join(repo, 'examples/stop-words.txt'), 'utf8').split('\n')
    .filter((line) => line !== '' && !line.startsWith('#')));
  assert.deepEqual(words, await bundleWordsOf(index, pages, stopWords));
  // Words of the text found through their other forms and spellings.
  assert.ok(words['kaffeemaschin#'].includes('/wp/2024/03/neue-kaffeemaschine'));
  const post = pages.find((p) => p.link === '/wp/2024/03/neue-kaffeemaschine');
  assert.equal(post.title, 'Eine neue Kaffeemaschine');
  assert.ok(post.blocks.join(' ').includes('Kaffee'));
});

test('a term needs the shards from the last that starts at or before it to the last that starts within its range', () => {
  const firsts = ['aal', 'garten', 'gartenzaun', 'haus', 'zebra'];
  const cases = [
    ['abc', [0, 0]], ['gar', [0, 2]], ['garten', [1, 2]], ['gartenz', [1, 2]], ['h', [2, 3]], ['zz', [4, 4]], ['a', [0, 0]],
  ];
  for (const [term, want] of cases) assert.deepEqual(shardsFor(firsts, term), want, term);
  // UTF-8 byte order, as the indexer sorts: U+E000..U+FFFF before anything
  // past U+FFFF, where JS string order (UTF-16 units) has them the other way.
  const wide = ['abc', 'zzz', '\uE000aa', '\uFFFDaa', '\u{1F600}aa', '\u{1F600}zz'];
  const wideCases = [
    ['\uE000a', [1, 2]], ['\uFFFDz', [3, 3]], ['\u{10000}', [3, 3]], ['\u{1F600}', [3, 5]], ['\u{1F600}b', [4, 4]],
    ['\u{1F600}zz', [5, 5]], ['\u{10FFFF}', [5, 5]],
  ];
  for (const [term, want] of wideCases) assert.deepEqual(shardsFor(wide, term), want, `U+${term.codePointAt(0).toString(16)}`);
});

test('ranking: every term in the title first, then the summed weight, then walk order', () => {
  const word = (pages, flags) => ({ pages: Uint32Array.from(pages), flags: Uint8Array.from(flags) });
  const w = (weight, title = 0) => (weight << 1) | title;
  const cases = [
    { name: 'title before weight', terms: [[word([0, 1, 2], [w(90), w(5, 1), w(40)])]], want: [1, 0, 2] },
    { name: 'ties in walk order', terms: [[word([3, 1, 2], [w(7), w(7), w(7)])]], want: [1, 2, 3] },
    { name: 'every term must match', terms: [[word([0, 1], [w(1), w(1)])], [word([1, 2], [w(1), w(1)])]], want: [1] },
    {
      name: 'a prefix term counts its best word once',
      terms: [[word([0, 1], [w(10), w(3)]), word([1], [w(4)])]],
      want: [0, 1],
    },
  ];
  for (const { name, terms, want } of cases) assert.deepEqual(rankPages(terms, 4), want, name);
});

test('ranking: the same order as the rule says, by one packed number or, past 32 full weights, by comparison', () => {
  // The rule written plainly, as the reference.
  const reference = (terms, pageCount) => {
    const pages = [];
    for (let p = 0; p < pageCount; p++) {
      let score = 0;
      let titled = 0;
      const all = terms.every((words) => {
        let best = -1;
        let title = 0;
        for (const { pages: ids, flags } of words) {
          const i = ids.indexOf(p);
          if (i >= 0) { best = Math.max(best, flags[i] >> 1); title |= flags[i] & 1; }
        }
        score += best;
        titled += title;
        return best >= 0;
      });
      if (all) pages.push({ p, score, first: titled === terms.length ? 0 : 1 });
    }
    return pages.sort((a, b) => a.first - b.first || b.score - a.score || a.p - b.p).map((x) => x.p);
  };
  let seed = 7;
  const random = (n) => { seed = (seed * 1103515245 + 12345) % 2 ** 31; return seed % n; };
  for (const termCount of [1, 2, 3, 40]) {
    for (let round = 0; round < 20; round++) {
      const pageCount = 1 + random(60);
      const terms = Array.from({ length: termCount }, () => Array.from({ length: 1 + random(3) }, () => {
        // Forty terms on every page: scores past what one number packs.
        const ids = termCount === 40 ? Array.from({ length: pageCount }, (_, p) => p)
          : [...new Set(Array.from({ length: random(pageCount + 1) }, () => random(pageCount)))].sort((a, b) => a - b);
        return {
          pages: Uint32Array.from(ids),
          flags: Uint8Array.from(ids, () => ((termCount === 40 ? 100 + random(28) : 1 + random(127)) << 1) | (random(4) === 0 ? 1 : 0)),
        };
      }));
      assert.deepEqual(rankPages(terms, pageCount), reference(terms, pageCount), `${termCount} terms, round ${round}`);
    }
  }
});

test('an excerpt holds the first place a term begins a word, about thirty words of it', () => {
  const long = Array.from({ length: 100 }, (_, i) => `wort${i}`).join(' ');
  const text = excerpt([long, 'Der Garten blüht'], ['garten'], lowerCase);
  assert.match(text, /Garten blüht$/);
  assert.ok(text.startsWith('… '));
  assert.ok(text.split(' ').length <= 32);
  assert.equal(excerpt(['kurz und gut'], ['gut'], lowerCase), 'kurz und gut');
});

test('languages: each page from the runs, hits filtered in rank order, the default from the page holding the box', () => {
  const manifest = { pages: 6, languages: { de: 3, en: 2, '': 1 }, languageRuns: ['de', 2, 'en', 2, '', 1, 'de', 1] };
  const languages = pageLanguages(manifest);
  assert.deepEqual(languages.names, ['de', 'en', '']);
  assert.deepEqual(Array.from(languages.of), [0, 0, 1, 1, 2, 0]);
  const ranked = [5, 3, 0, 4, 2, 1];
  assert.deepEqual(inLanguage(ranked, languages, 0), [5, 0, 1]);
  assert.deepEqual(inLanguage(ranked, languages, 1), [3, 2]);
  assert.deepEqual(inLanguage(ranked, languages, 2), [4]);
  assert.deepEqual(inLanguage(ranked, languages, -1), ranked);

  // No choice where the manifest cannot tell every page's language.
  const broken = [
    { pages: 3, languages: { de: 3 }, languageRuns: ['de', 3] },              // one language
    { pages: 3, languages: { de: 2, en: 1 } },                                // no runs
    { pages: 3, languages: { de: 2, en: 1 }, languageRuns: ['de', 2] },       // a page left over
    { pages: 3, languages: { de: 2, en: 1 }, languageRuns: ['de', 2, 'en', 2] },  // past the last page
    { pages: 3, languages: { de: 2, en: 1 }, languageRuns: ['de', 2, 'fr', 1] },  // unknown language
  ];
  for (const m of broken) assert.equal(pageLanguages(m), null, JSON.stringify(m));

  const cases = [
    // site languages, <html lang> of the page with the box, expected index
    [['de', 'en'], 'de', 0], [['de-DE', 'en-US'], 'EN-us', 1], [['de-DE', 'en'], 'de', 0],
    [['de-DE', 'de-AT', 'en'], 'de', -1], [['de', 'en'], 'fr', -1], [['de', 'en', ''], '', -1],
    [['de-DE', 'de'], 'de-de', 0],
  ];
  for (const [names, lang, want] of cases) assert.equal(defaultLanguage(names, lang), want, `${names} ${lang}`);
});

test('a record read in byte ranges from its start, or whole from a server that ignores ranges, is the record', async () => {
  const out = indexExampleSite({ bundle: true });
  const manifest = JSON.parse(fs.readFileSync(path.join(out, 'sitedex/manifest.json'), 'utf8'));
  const whole = [];
  for (const name of manifest.groups) {
    const bytes = new Uint8Array(fs.readFileSync(path.join(out, 'sitedex', name)));
    for (let i = 0; i < readU32(bytes, 0); i++) whole.push(decodePage(bytes, readU32(bytes, 4 + 4 * i)));
  }
  const serve = (ranges) => async (url, range) => {
    const bytes = new Uint8Array(fs.readFileSync(path.join(out, new URL(url).pathname)));
    return ranges && range ? { bytes: bytes.subarray(range[0], range[1] + 1), partial: true } : { bytes, partial: false };
  };
  for (const ranges of [true, false]) {
    const bundle = await Bundle.open('file:///index.json', serve(ranges));
    for (let id = 0; id < manifest.pages; id++) assert.deepEqual(await bundle.page(id), whole[id], `${id} ranges ${ranges}`);
  }
  // A long record: its head serves where enough() says so, else it grows to
  // the whole record; the head's text is a prefix of the record's, cut at
  // white space (never inside a character).
  const varint = (n) => (n < 128 ? [n] : [(n & 127) | 128, ...varint(Math.floor(n / 128))]);
  const field = (text) => { const b = new TextEncoder().encode(text); return [...varint(b.length), ...b]; };
  const long = { link: '/lang', title: 'Lang', date: '2024-03', lang: 'de', blocks: ['Über', 'Käse größer '.repeat(600) + 'garten'] };
  const record = [...field(long.link), ...field(long.title), ...field(long.date), ...field(long.lang),
    ...varint(long.blocks.length), ...long.blocks.flatMap(field)];
  const group = new Uint8Array(12 + record.length);
  new DataView(group.buffer).setUint32(0, 1, true);
  new DataView(group.buffer).setUint32(4, 12, true);
  new DataView(group.buffer).setUint32(8, 12 + record.length, true);
  group.set(record, 12);
  const asked = [];
  const one = new Bundle('file:///sitedex/', { format: 3, pages: 1, groupPages: 1, groups: ['g.p'], shards: [], shardFirst: [], languages: {} },
    async (url, range) => { asked.push(range); return { bytes: group.subarray(range[0], range[1] + 1), partial: true }; });
  const head = await one.page(0, () => true);
  assert.deepEqual({ ...head, blocks: undefined, count: undefined }, { ...long, blocks: undefined, count: undefined });
  const text = head.blocks.join(' ');
  assert.ok(record.length > 2 * HEAD_BYTES && long.blocks.join(' ').startsWith(text) &&
    ['Käse', 'größer'].includes(text.trim().split(' ').pop()), text.slice(-20));
  assert.deepEqual(await one.page(0, (h) => excerpt(h.blocks, ['garten'], lowerCase, true) !== null), long);
  assert.equal(asked.slice(1).reduce((sum, [from, to]) => sum + to - from + 1, 0), record.length, 'each byte fetched once');

  // Cut anywhere, a record's first bytes decode to its fields or to null, never throw.
  for (let n = 0; n <= record.length; n += 7) {
    const got = decodePageHead(Uint8Array.from(record.slice(0, n)));
    if (got) assert.equal(got.date, long.date, String(n));
  }
  assert.equal(excerpt(['kein Treffer hier'], ['garten'], lowerCase, true), null);
});


// One hostile page must not make every search cost more (doc/bundle-format.md,
// "Bounds"): a 200 KB <html lang>, twenty words that share a 30 KB prefix,
// a 1 MB title and a page of 3 MB of text, on a tiny site. Bytes are counted
// as a visitor's browser would fetch them: the manifest, the shards of the
// query's terms, and the records of its first hits in ranges.
test('a hostile page leaves the manifest small and a query within its bytes', async () => {
  const site = tempDir('hostile');
  const block = (words) => `<div class="entry-content"><p>${words}</p></div>`;
  const pages = {
    'lang.html': `<html lang="${'de-'.repeat(70_000)}de"><title>Sprache</title>${block('garten gemeinsam')}`,
    'prefix.html': `<title>Lang</title>${block(Array.from({ length: 20 }, (_, i) => `${'x'.repeat(30_000)}${i}`).join(' ') + ' gemeinsam')}`,
    'title.html': `<title>${'Titel '.repeat(200_000)}</title>${block('garten gemeinsam')}`,
    'text.html': `<title>Text</title>${block(`${'füllwort '.repeat(350_000)} garten gemeinsam`)}`,
  };
  for (let i = 0; i < 20; i++) pages[`p${i}.html`] = `<title>Seite ${i}</title>${block(`garten gemeinsam wort${i}`)}`;
  for (const [name, html] of Object.entries(pages)) fs.writeFileSync(path.join(site, name), html);
  const out = indexSite(site, { bundle: true });
  const manifestBytes = fs.statSync(path.join(out, 'sitedex/manifest.json')).size;
  assert.ok(manifestBytes < 4000, `manifest of ${manifestBytes} bytes`);

  let fetched = 0;
  const fetchBytes = async (url, range) => {
    const file = fs.readFileSync(new URL(url).pathname);
    const bytes = new Uint8Array(range ? file.subarray(range[0], range[1] + 1) : file);
    fetched += bytes.length;
    return { bytes, partial: Boolean(range) };
  };
  const bundle = await Bundle.open(`file://${out}/index.json`, fetchBytes);
  assert.equal(Object.keys(bundle.manifest.languages).join(), '');
  for (const terms of [['garten'], ['gemeinsam'], ['xxx'], ['x'.repeat(40_000)]]) {
    fetched = 0;
    const { ids } = await bundle.search(terms.map((t) => t.slice(0, 40_000)));
    assert.ok(ids.length > 0, terms[0].slice(0, 20));
    const records = await Promise.all(ids.slice(0, 10).map((id) => bundle.page(id, (h) => excerpt(h.blocks, terms, lowerCase, true) !== null)));
    assert.ok(records.every((r) => r.title.length <= 200));
    assert.ok(fetched < 150_000, `${terms[0].slice(0, 20)}: ${fetched} bytes`);
    bundle.pages.clear();
    bundle.heads.clear();
    bundle.groups.clear();
    bundle.shards.clear();
  }
  // A long word's stem key is kept as the writer keeps it: the stem cut, the mark kept.
  const long = await bundle.termMatches('x'.repeat(40_000), await bundle.analyzers(-1));
  assert.ok(long.words.some((w) => w.word === `${'x'.repeat(PREFIX_WORD_BYTES)}#` && w.pages.length === 1));
});
