// The bundle reader's pure parts under node: the example site's bundle,
// made by build/sitedex, decoded and compared with its index.json; which
// shards a term needs; the ranking; excerpts; the bounds that hold against
// a hostile page. The format is doc/bundle-format.md.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, test } from 'node:test';
import zlib from 'node:zlib';
import {
  Bundle, FAR_PLACE, FIRST_RECORD_BYTES, PREFIX_WORD_BYTES, decodePage, decodePageHead, decodeShard, excerpt, firstPlace,
  firstRecordBytes, readU32, shardsFor,
} from '../../web/sitedex-bundle.js';
import { analyzerFor } from '../../web/sitedex-analysis.js';
import { defaultLanguage, inLanguage, pageLanguages } from '../../web/sitedex-language.js';
import { compareWords, lowerCase } from '../../web/sitedex-query.js';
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
    for (let i = 0; i < count; i++) pages.push(await decodePage(bytes, readU32(bytes, 4 + 4 * i), readU32(bytes, 8 + 4 * i)));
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
    for (const { word, pages: ids, text, heading, titlePlace } of shard) {
      words[word] = Array.from(ids, (id) => pages[id].link);
      // Every posting stands for an occurrence somewhere.
      assert.ok(ids.every((_, i) => text[i] + heading[i] > 0 || titlePlace[i] !== 15), word);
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
    for (let i = 0; i < readU32(bytes, 0); i++) whole.push(await decodePage(bytes, readU32(bytes, 4 + 4 * i), readU32(bytes, 8 + 4 * i)));
  }
  const serve = (ranges) => async (url, range) => {
    const bytes = new Uint8Array(fs.readFileSync(path.join(out, new URL(url).pathname)));
    return ranges && range ? { bytes: bytes.subarray(range[0], range[1] + 1), partial: true } : { bytes, partial: false };
  };
  for (const ranges of [true, false]) {
    const bundle = await Bundle.open('file:///index.json', serve(ranges));
    for (let id = 0; id < manifest.pages; id++) assert.deepEqual(await bundle.page(id), whole[id], `${id} ranges ${ranges}`);
  }
  // A long record (past FIRST_RECORD_BYTES): its head serves where enough()
  // says so, else it grows to the whole record; the head's text is a prefix
  // of the record's, cut at white space (never inside a character).
  const varint = (n) => (n < 128 ? [n] : [(n & 127) | 128, ...varint(Math.floor(n / 128))]);
  const field = (text) => { const b = new TextEncoder().encode(text); return [...varint(b.length), ...b]; };
  // Words of letters in a fixed pseudo-random order, umlauts among them,
  // which deflate does not shrink to less than half.
  let seed = 1;
  const letter = () => { seed = (seed * 1103515245 + 12345) % 2 ** 31; return 'abcdefghijklmnopqrstuvwxyzäöüß'[seed % 30]; };
  const words = Array.from({ length: 12000 }, (_, i) => Array.from({ length: 3 + (i % 6) }, letter).join(''));
  const long = { link: '/lang', title: 'Lang', date: '2024-03', lang: 'de', blocks: ['Über', `${words.join(' ')} garten`], headings: [] };
  const body = [...field(long.link), ...field(long.title), ...field(long.date), ...field(long.lang),
    0, ...varint(long.blocks.length), ...long.blocks.flatMap(field)];
  const record = [...zlib.deflateRawSync(Uint8Array.from(body))];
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
  assert.ok(record.length > 2 * FIRST_RECORD_BYTES && long.blocks.join(' ').startsWith(text) && text.endsWith(' ') &&
    text.length > FIRST_RECORD_BYTES, text.slice(-20));
  assert.deepEqual(await one.page(0, (h) => excerpt(h.blocks, ['garten'], lowerCase, true) !== null), long);
  assert.equal(asked.slice(1).reduce((sum, [from, to]) => sum + to - from + 1, 0), record.length, 'each byte fetched once');

  // Cut anywhere, a record's first bytes decode to its fields or to null,
  // never throw; the text that has come is a prefix of the record's.
  for (let n = 0; n <= record.length; n += 7) {
    const got = await decodePageHead(Uint8Array.from(record.slice(0, n)));
    if (got) assert.ok(got.date === long.date && long.blocks.join(' ').startsWith(got.blocks.join(' ')), String(n));
  }
  assert.equal(excerpt(['kein Treffer hier'], ['garten'], lowerCase, true), null);

  // After their group's offsets, a record up to 2 KiB comes in one
  // request, any other up to twice FIRST_RECORD_BYTES in two (the first
  // as firstRecordBytes says), each byte once, where the terms stand
  // near the text's start (place 0) or farther.
  const recordOf = (r) => [...zlib.deflateRawSync(Uint8Array.from([...field(r.link), ...field(r.title), ...field(r.date),
    ...field(r.lang), 0, ...varint(r.blocks.length), ...r.blocks.flatMap(field)]))];
  const filler = words.join(' ');
  for (const [size, place] of [[1000, 0], [2048, 0], [1000, FAR_PLACE], [4096, FAR_PLACE], [9000, 0], [9000, FAR_PLACE],
    [2 * FIRST_RECORD_BYTES, 0]]) {
    // The longest text whose record is at most `size` bytes deflated.
    let lo = 0;
    let hi = filler.length;
    while (lo < hi) {
      const mid = Math.ceil((lo + hi) / 2);
      if (recordOf({ ...long, blocks: ['Über', filler.slice(0, mid)] }).length <= size) lo = mid;
      else hi = mid - 1;
    }
    const short = { ...long, blocks: ['Über', filler.slice(0, lo)] };
    const bytes = recordOf(short);
    assert.ok(bytes.length > size - 16, `${size}: ${bytes.length}`);
    const g = new Uint8Array(12 + bytes.length);
    new DataView(g.buffer).setUint32(0, 1, true);
    new DataView(g.buffer).setUint32(4, 12, true);
    new DataView(g.buffer).setUint32(8, 12 + bytes.length, true);
    g.set(bytes, 12);
    const ranges = [];
    const b = new Bundle('file:///sitedex/', { format: 3, pages: 1, groupPages: 1, groups: ['g.p'], shards: [], shardFirst: [], languages: {} },
      async (url, range) => { ranges.push(range); return { bytes: g.subarray(range[0], range[1] + 1), partial: true }; });
    assert.deepEqual(await b.page(0, () => false, place), short, String(size));
    const first = firstRecordBytes(bytes.length, place);
    const want = first === bytes.length ? [[12, 12 + bytes.length - 1]] : [[12, 12 + first - 1], [12 + first, 12 + bytes.length - 1]];
    assert.deepEqual(ranges.slice(1), want, `${size} at ${place}: ${bytes.length} bytes`);
    if (size <= 2048) assert.equal(ranges.length, 2, `${size} at ${place}: one request`);
  }
});


test('a record\'s first request: half of it where the terms stand near the text\'s start, three quarters farther, within bounds', () => {
  const cases = [
    // record bytes, lowest first place, bytes of the first request
    [1000, 0, 1000], [3000, 0, 2048], [9000, 0, 4500], [9000, 6, 4500], [100000, 0, FIRST_RECORD_BYTES],
    [3000, FAR_PLACE, 3000], [5000, FAR_PLACE, 4096], [9000, FAR_PLACE, 6750], [100000, FAR_PLACE, FIRST_RECORD_BYTES],
  ];
  for (const [size, place, want] of cases) assert.equal(firstRecordBytes(size, place), want, `${size} at ${place}`);
  // The lowest first place of a page over the word lists of a query, FAR_PLACE where none holds it.
  const lists = [
    { pages: Uint32Array.from([2, 5, 9]), positions: Uint8Array.from([7, 3, 0]) },
    { pages: Uint32Array.from([5, 8]), positions: Uint8Array.from([1, 4]) },
  ];
  for (const [id, want] of [[2, 7], [5, 1], [8, 4], [9, 0], [3, FAR_PLACE], [10, FAR_PLACE]]) {
    assert.equal(firstPlace(lists, id), want, String(id));
  }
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
    bundle.wholeGroups.clear();
    bundle.spans.clear();
    bundle.shards.clear();
  }
  // A long word's stem key is kept as the writer keeps it: the stem cut, the mark kept.
  const long = await bundle.termMatches('x'.repeat(40_000), await bundle.analyzers(-1));
  assert.ok(long.words.some(({ list }) => list.word === `${'x'.repeat(PREFIX_WORD_BYTES)}#` && list.pages.length === 1));
});
