// The search modules' pure rules, run in node: query text as the indexer sees
// words, the streaming index.json reader, ranking and suggestions, and how a
// hit is titled.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { describe, test } from 'node:test';
import { PREFIX_WORD_BYTES, prefixTerm } from '../../web/sitedex-bundle.js';
import { dateFromLink, highlightRanges, hitHref, titleFromLink } from '../../web/sitedex-hit.js';
import { IndexFormatError, IndexParser, WordList, parseIndex } from '../../web/sitedex-index.js';
import {
  MIN_WORD_BYTES, TRIM_CHARS, lastTerm, lowerCase, parseQuery, splitWhiteSpace,
} from '../../web/sitedex-query.js';

// The rules the indexer shares with the page, in the one file that the
// C++ tests read too (tests/bundle/text_rules_test.cpp).
describe('the rules shared with the indexer (tests/fixtures/text-rules.json)', () => {
  const rules = JSON.parse(fs.readFileSync(new URL('../fixtures/text-rules.json', import.meta.url), 'utf8'));
  test('constants: trim set, minimum length, prefix-search length', () => {
    assert.equal(MIN_WORD_BYTES, rules.minWordBytes);
    assert.equal(PREFIX_WORD_BYTES, rules.prefixWordBytes);
    const whiteSpace = rules.whiteSpace.map((cp) => String.fromCodePoint(cp));
    for (const c of rules.trimChars) assert.ok(TRIM_CHARS.includes(c), c);
    for (const c of TRIM_CHARS) assert.ok(rules.trimChars.includes(c) || whiteSpace.includes(c), c);
  });
  test('white space', () => {
    for (const cp of rules.whiteSpace) assert.deepEqual(splitWhiteSpace(`ab${String.fromCodePoint(cp)}cd`), ['ab', 'cd'], cp);
    for (const cp of rules.notWhiteSpace) assert.equal(splitWhiteSpace(`ab${String.fromCodePoint(cp)}cd`).length, 1, cp);
  });
  test('lower-casing, the words of a text, words cut for prefix search', () => {
    for (const [text, lower] of rules.lowerCase) assert.equal(lowerCase(text), lower, text);
    for (const [text, words] of rules.words) assert.deepEqual(parseQuery(text).terms, words, text);
    for (const [word, kept] of rules.prefixWords) assert.equal(prefixTerm(word), kept, word);
  });
  test('the title from a link, as the bundle stores it for a page without one', () => {
    for (const [link, prefix, title] of rules.titleFromLink) assert.equal(titleFromLink(link, null, prefix), title, link);
  });
});

describe('query text', () => {
  test('lower-cases per code point with the simple mapping', () => {
    const cases = [
      ['GARTEN Äpfel ÖL ÜBER', 'garten äpfel öl über'],
      ['İSTANBUL', 'istanbul'],          // U+0130 -> plain i, no combining dot
      ['ΟΔΟΣ Σ', 'οδοσ σ'],              // capital sigma is always σ, never final ς
      ['STRAẞE', 'straße'],               // U+1E9E -> ß
      ['ǅ', 'ǆ'],                         // title case letter
      ['\u212A\u2126', 'kω'],             // Kelvin and Ohm signs
      ['\u{10400}', '\u{10428}'],         // outside the BMP
      ['\uD800x', '\uFFFDx'],             // a lone surrogate is what the indexer reads as U+FFFD
    ];
    for (const [input, expected] of cases) assert.equal(lowerCase(input), expected, input);
  });

  test('splits, trims and drops what the index cannot hold', () => {
    const ws = '\t\n\u000B\f\r \u0085\u00A0\u1680\u2000\u2005\u200A\u2028\u2029\u202F\u205F\u3000';
    const cases = [
      // [query, terms, short]
      ['Garten', ['garten'], []],
      [`garten${ws}kaffee`, ['garten', 'kaffee'], []],
      ['garten\u200Bkaffee', ['garten\u200Bkaffee'], []],   // zero width space is no white space
      ['garten\uFEFFkaffee', ['garten\uFEFFkaffee'], []],   // nor is the BOM
      ['"Garten", (Kaffee!) *neu* -alt- +ja+ <tag> \'x\'', ['garten', 'kaffee', 'neu', 'alt', 'tag'], ['ja', 'x']],
      ['z.B.', ['z.b'], []],              // inner dots stay
      ['Öl öl', ['öl'], []],              // three UTF-8 bytes are enough; repeats count once
      ['ab € --- ...', ['€'], ['ab']],
      ['ß ẞ', [], ['ß']],
      ['', [], []],
    ];
    for (const [query, terms, short] of cases) {
      assert.deepEqual(parseQuery(query), { terms, short }, JSON.stringify(query));
    }
  });

  test('the term being typed is the last one', () => {
    assert.deepEqual(lastTerm('garten Kaf'), { prefix: 'kaf', start: 7 });
    assert.deepEqual(lastTerm('garten "Kaf'), { prefix: 'kaf', start: 7 });
    assert.deepEqual(lastTerm('garten\u00A0'), { prefix: '', start: 7 });
  });
});

const fixture = (lines) => lines.join('\n');

describe('index.json reader', () => {
  // Escapes, number-like words and non-ASCII: JSON.parse would put "2024"
  // before "100%", and the words' order is the file's.
  const text = fixture([
    '{',
    '  "100%": [',
    '    "/wp/b"',
    '  ],',
    '  "2024": [',
    '    "/wp/a",',
    '    "/wp/b"',
    '  ],',
    '  "\\u00e4rger": ["/wp/\\u0063", "/wp/a"],',
    '  "x\\"y\\\\z\\/\\b\\f\\n\\r\\t": ["/wp/\\u003cb\\u003e\\u0026"],',
    '  "\\ud83d\\ude00\\ud800!\\udc00": [],',
    '  "grün": ["/wp/grün"]',
    '}',
  ]);
  const expected = {
    words: ['100%', '2024', 'ärger', 'x"y\\z/\b\f\n\r\t', '\u{1F600}\uFFFD!\uFFFD', 'grün'],
    links: ['/wp/b', '/wp/a', '/wp/c', '/wp/<b>&', '/wp/grün'],
    lists: [[0], [1, 0], [2, 1], [3], [], [4]],
  };
  const shape = ({ words, wordStarts, postings, links }) => ({
    words,
    links,
    lists: words.map((_, i) => Array.from(postings.subarray(wordStarts[i], wordStarts[i + 1]))),
  });

  test('reads the file the same in one piece and split at any byte', () => {
    const bytes = new TextEncoder().encode(text);
    const whole = new IndexParser();
    whole.push(bytes);
    assert.deepEqual(shape(whole.finish()), expected);
    for (let cut = 1; cut < bytes.length; cut++) {
      const parser = new IndexParser();
      parser.push(bytes.subarray(0, cut));
      parser.push(bytes.subarray(cut));
      assert.deepEqual(shape(parser.finish()), expected, `cut at ${cut}`);
    }
    const byByte = new IndexParser();
    for (let i = 0; i < bytes.length; i++) byByte.push(bytes.subarray(i, i + 1));
    assert.deepEqual(shape(byByte.finish()), expected);
  });

  test('interns many links to the same ids as their first appearance', () => {
    const links = Array.from({ length: 5000 }, (_, i) => `/wp/2024/01/post-${i}`);
    const json = `{"a": ${JSON.stringify(links)}, "b": ${JSON.stringify([...links].reverse())}}`;
    const index = parseIndex(json);
    assert.deepEqual(index.links, links);
    assert.equal(index.postings[index.starts[1]], 4999);
  });

  test('refuses what is not a word index', () => {
    const broken = [
      ['', /endet nach 0 Bytes/],
      ['<!DOCTYPE html><title>404</title>', /„<“, erwartet war „\{“, bei Byte 1$/],
      ['{"a": ["/x"]', /endet nach/],
      ['{"a": ["/x"], }', /„\}“, erwartet war ein Wort/],
      ['{"a": "/x"}', /erwartet war „\[“/],
      ['{"a": [1]}', /erwartet war ein Link oder „\]“/],
      ['{"a": [["/x"]]}', /erwartet war ein Link/],
      ['{"a" ["/x"]}', /erwartet war „:“/],
      ['{"a": ["/x"]} {}', /erwartet war das Dateiende/],
      ['{"a": ["/x\ny"]}', /Steuerzeichen/],
      ['{"a": ["\\q"]}', /Escape-Folge/],
      ['{"a": ["\\u12G4"]}', /\\u-Folge/],
      ['[]', /erwartet war „\{“/],
    ];
    for (const [content, message] of broken) {
      assert.throws(() => parseIndex(content), (error) => error instanceof IndexFormatError && message.test(error.message),
        JSON.stringify(content));
    }
  });
});

describe('search', () => {
  // Page order in the file: A, B, C, D, E. The ranking must not follow it.
  const index = parseIndex(JSON.stringify({
    aaa: ['/A', '/B', '/C', '/D', '/E'],
    garten: ['/C', '/E'],
    gartenbau: ['/A', '/B', '/D', '/E'],
    gartenzaun: ['/B', '/E'],
    kaffee: ['/B', '/C', '/D'],
    kaffeemaschine: ['/A'],
  }));
  const links = (terms) => Array.from(index.search(terms).ids, (id) => index.links[id]);

  test('ranks whole words first, then matched words, then file order', () => {
    const cases = [
      // E and C hold "garten" itself; E also matches two more words.
      [['garten'], ['/E', '/C', '/B', '/A', '/D']],
      [['gartenb'], ['/A', '/B', '/D', '/E']],
      // every term must match; whole only when both terms are whole words
      [['garten', 'kaffee'], ['/C', '/B', '/A', '/D']],
      [['gar', 'kaf'], ['/B', '/A', '/C', '/D']],
      // a word matched by two terms counts once: C (garten) ties with A (gartenbau)
      [['gar', 'garten'], ['/E', '/B', '/A', '/C', '/D']],
      [['garten', 'zzz'], []],
      [[], []],
    ];
    for (const [terms, expected] of cases) assert.deepEqual(links(terms), expected, terms.join(' '));
  });

  test('names the terms that match no word', () => {
    assert.deepEqual(index.search(['garten', 'zzz', 'kaffee', 'yyy']).missing, ['zzz', 'yyy']);
    assert.deepEqual(index.search(['gartenzaun', 'kaffeemaschine']), { ids: [], missing: [] });
  });

  test('words out of byte order in the file are still found', () => {
    const shuffled = parseIndex('{"zebra": ["/z"], "äpfel": ["/a"], "apfel": ["/b"], "\u{1F600}x": ["/e"], "\uFFFDx": ["/f"]}');
    assert.deepEqual(Array.from(shuffled.search(['apf']).ids, (id) => shuffled.links[id]), ['/b']);
    assert.deepEqual(Array.from(shuffled.search(['\u{1F600}']).ids, (id) => shuffled.links[id]), ['/e']);
    assert.deepEqual(Array.from(shuffled.search(['\uFFFD']).ids, (id) => shuffled.links[id]), ['/f']);
  });

  test('suggests completions on the most pages first, at most eight', () => {
    assert.deepEqual(index.suggest('garten'), [{ word: 'gartenbau', pages: 4 }, { word: 'gartenzaun', pages: 2 }]);
    assert.deepEqual(index.suggest('k').map((s) => s.word), ['kaffee', 'kaffeemaschine']);
    const many = parseIndex(JSON.stringify(Object.fromEntries(
      Array.from({ length: 12 }, (_, i) => [`wort${String(i).padStart(2, '0')}`, Array.from({ length: i % 4 + 1 }, (_, j) => `/${j}`)]))));
    assert.deepEqual(many.suggest('wort').map((s) => s.word),
      ['wort03', 'wort07', 'wort11', 'wort02', 'wort06', 'wort10', 'wort01', 'wort05']);
    const list = new WordList('zebra\r\napfel\n\näpfel\napfelbaum\n');
    assert.deepEqual(list.suggest('apfel').map((s) => s.word), ['apfelbaum']);
    assert.deepEqual(list.suggest('ä').map((s) => s.word), ['äpfel']);
  });
});

describe('how a hit is shown', () => {
  test('title and date from the link', () => {
    const cases = [
      // [link, start page, title, date]
      ['/wp', '/wp', 'Startseite', null],
      ['', null, 'Startseite', null],
      ['/', null, 'Startseite', null],
      ['/wp/2024/03/neue-kaffeemaschine', '/wp', 'Neue kaffeemaschine', 'März 2024'],
      ['/wp/2023/12/weihnachtsmarkt/', '/wp', 'Weihnachtsmarkt', 'Dezember 2023'],
      ['/wp/impressum.html', '/wp', 'Impressum', null],
      ['/wp/2024/13/kein-monat', '/wp', 'Kein monat', null],
      ['/wp/%C3%BCber-uns', '/wp', 'Über uns', null],
    ];
    for (const [link, start, title, date] of cases) {
      assert.equal(titleFromLink(link, start), title, link);
      assert.equal(dateFromLink(link)?.text ?? null, date, link);
    }
    assert.equal(titleFromLink('/blog', null, '/blog/'), 'Startseite');
  });

  test('marks terms where a word of the title begins with them', () => {
    assert.deepEqual(highlightRanges('Neue Kaffeemaschine', ['kaffee']), [[5, 11]]);
    assert.deepEqual(highlightRanges('Neue Kaffeemaschine', ['maschine']), []);
    assert.deepEqual(highlightRanges('Fruehling im Garten', ['garten', 'fru', 'fruehling']), [[0, 9], [13, 19]]);
    assert.deepEqual(highlightRanges('İstanbul', ['ist']), [[0, 3]]);
  });
});

describe('which links become links', () => {
  const base = 'https://blog.example/suche/search.html';
  test('a link is a path on the site, encoded where a URL would read it otherwise', () => {
    const cases = [
      // [link as index.json or the bundle holds it, href (null: shown without one)]
      ['/wp/2024/03/garten', '/wp/2024/03/garten'], ['garten.html', 'garten.html'], ['', ''],
      ['/wp/a:b', '/wp/a:b'], ['./a:b', './a:b'], ['/wp/(1)_x~y!$&\'*+,;=@', '/wp/(1)_x~y!$&\'*+,;=@'],
      // what browsers read as "/" or drop: no folder name makes "//host" of a link
      ['/\\evil.example/x', '/%5Cevil.example/x'], ['\\\\evil.example', '%5C%5Cevil.example'],
      ['/\t/evil.example/x', '/%09/evil.example/x'], ['/\n/evil.example', '/%0A/evil.example'],
      ['/\r\n/evil.example', '/%0D%0A/evil.example'], ['/ /x', '/%20/x'], ['/\u0000/x', '/%00/x'],
      ['/\u007F/x', '/%7F/x'], ['/\u0085/x', '/%C2%85/x'],
      // a scheme is a folder's name, not a scheme
      ['javascript:alert(1)', 'javascript%3Aalert(1)'], [' JaVaScRiPt:alert(1)', '%20JaVaScRiPt%3Aalert(1)'],
      ['java\tscript:alert(1)', 'java%09script%3Aalert(1)'], ['data:text/html,x', 'data%3Atext/html,x'],
      ['https://evil.example/a', 'https%3A//evil.example/a'], ['\u0001javascript:x', '%01javascript%3Ax'],
      // a file name's own characters: a mirror's copy, a percent sign, quotes, markup
      ['?p=17.html', '%3Fp=17.html'], ['/wp/a#b', '/wp/a%23b'], ['/wp/100%.html', '/wp/100%25.html'],
      ['/wp/"<b>"', '/wp/%22%3Cb%3E%22'], ['/wp/café', '/wp/caf%C3%A9'], ['/wp/\u{1F600}', '/wp/%F0%9F%98%80'],
      ['/wp/\uD800', '/wp/%EF%BF%BD'],
      // what would still leave the site is refused
      ['//evil.example/x', null], ['///evil.example', null], ['//', null],
    ];
    for (const [link, href] of cases) assert.equal(hitHref(link, base), href, JSON.stringify(link));
  });

  test('no link of hostile characters leads off the origin', () => {
    const parts = ['/', '\\', '\t', '\n', '\r', ' ', ':', '.', '..', '%2F', '%5C', '?', '#', '@', 'evil.example',
      'javascript:', '\u0000', '\uFEFF', '\u3000', '％２Ｆ', 'ａ'];
    let links = [''];
    for (let depth = 0; depth < 3; depth++) links = links.flatMap((link) => parts.map((part) => link + part));
    for (const link of links) {
      const href = hitHref(link, base);
      if (href === null) {
        assert.match(link, /^\/\//, JSON.stringify(link));  // only what starts with "//" is refused
        continue;
      }
      const url = new URL(href, base);
      assert.equal(url.origin, 'https://blog.example', JSON.stringify(link));
      assert.equal(new URL(href, base).href, url.href);
    }
  });

  test('a base elsewhere or another scheme of the page refuses every link', () => {
    assert.equal(hitHref('/wp/a', 'https://cdn.example/', base), null);
    assert.equal(hitHref('/wp/a', 'file:///srv/suche/', 'file:///srv/suche/'), '/wp/a');
    assert.equal(hitHref('//host/a', 'file:///srv/suche/', 'file:///srv/suche/'), null);
  });
});
