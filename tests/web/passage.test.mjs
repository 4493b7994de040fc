// Where a hit leads: the passage its link names as a text fragment, and the
// sub-results (web/sitedex-passage.js), on records as the bundle reader
// decodes them.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { MAX_SUB_RESULTS, passage, subResults, textFragment } from '../../web/sitedex-passage.js';

// A word matcher as wordMatcher makes one: the lower-cased word, its
// punctuation trimmed, begins with a term.
const matcher = (...terms) => (word) => terms.some((t) => word.replace(/^\P{L}+|\P{L}+$/gu, '').startsWith(t));

test('a text fragment names a short passage whole and a long one by its first and last words, its syntax escaped', () => {
  const cases = [
    [[], ''],
    [['Garten'], ':~:text=Garten'],
    // '-', '&' and ',' delimit the directive's parts; space, '#' and '%' are escaped as in any URL.
    [['Vor-', 'und', 'Nachteile,', 'A&B'], ':~:text=Vor%2D%20und%20Nachteile%2C%20A%26B'],
    [['50%', '#1', 'Straße'], ':~:text=50%25%20%231%20Stra%C3%9Fe'],
    [['eins', 'zwei', 'drei', 'vier', 'fünf'], ':~:text=eins%20zwei%20drei%20vier%20f%C3%BCnf'],
    [['eins', 'zwei', 'drei', 'vier', 'fünf', 'sechs', 'sieben'], ':~:text=eins%20zwei%20drei,f%C3%BCnf%20sechs%20sieben'],
  ];
  for (const [words, want] of cases) assert.equal(textFragment(words), want, words.join(' '));
});

test('the passage runs from the first matched word to its sentence end, within its block, twelve words at most', () => {
  const long = Array.from({ length: 20 }, (_, i) => `w${i}`).join(' ');
  const cases = [
    // blocks, terms, passage
    [['Kein Treffer hier.', 'Im Garten blühen Rosen. Danach mehr.'], ['garten'], 'Garten blühen Rosen.'],
    [['Der »Garten«? Ja!'], ['garten'], '»Garten«?'],
    [['Regen fiel, dann Garten', 'und mehr'], ['garten', 'regen'], 'Regen fiel, dann Garten'],
    [[`garten ${long}`], ['garten'], `garten ${long.split(' ').slice(0, 11).join(' ')}`],
    [['nichts'], ['garten'], ''],
  ];
  for (const [blocks, terms, want] of cases) assert.equal(passage(blocks, matcher(...terms)).join(' '), want, blocks.join('|'));
});

test('sub-results: the headings the terms are under, heading matches first, three at most, in page order', () => {
  // Headings as decodeRecord gives them: `at` their place in their block, -1 where the block has not come.
  const blocks = [
    'Mein Garten Veröffentlicht am 3. Mai ',
    'Einleitung ohne Bezug. Pflanzen im Frühling Tulpen und ein Garten voller Farben. '
      + 'Werkzeug Spaten und Harke. Gartenmöbel Ein Tisch für den Garten. ',
    'Ende Nur noch Dank. ',
  ];
  const at = (block, text) => ({ block, at: blocks[block].indexOf(text), text });
  const headings = [
    { ...at(0, 'Mein Garten'), anchor: 'post-7' },                    // the page's title: no sub-result
    { ...at(1, 'Pflanzen im Frühling'), anchor: '' },                 // the text under it matches
    { ...at(1, 'Werkzeug'), anchor: 'werkzeug' },                     // no match under it
    { ...at(1, 'Gartenmöbel'), anchor: 'möbel' },                      // the heading matches
    { ...at(2, 'Ende'), anchor: 'ende' },
    { block: 3, at: -1, text: 'Gartenteich anlegen', anchor: 'teich' },  // its block has not come
  ];
  const record = { title: 'Mein  Garten', blocks, headings };
  assert.deepEqual(subResults(record, matcher('garten')), [
    { title: 'Pflanzen im Frühling', href: '#:~:text=Pflanzen%20im%20Fr%C3%BChling', excerpt: 'Tulpen und ein Garten voller Farben.' },
    { title: 'Gartenmöbel', href: '#m%C3%B6bel', excerpt: 'Ein Tisch für den Garten.' },
    { title: 'Gartenteich anlegen', href: '#teich', excerpt: '' },
  ]);
  // Three at most: of four matching sections the one with least in it goes.
  const text = 'A Garten. B Garten Garten. C Garten Garten Garten. D Garten Garten. ';
  const many = {
    title: 'Viele',
    blocks: [text],
    headings: ['A', 'B', 'C', 'D'].map((h) => ({ block: 0, at: text.indexOf(`${h} `), text: h, anchor: h })),
  };
  const got = subResults(many, matcher('garten'));
  assert.equal(got.length, MAX_SUB_RESULTS);
  assert.deepEqual(got.map((s) => s.title), ['B', 'C', 'D']);
  // No match under any heading, or no headings: none.
  assert.deepEqual(subResults(record, matcher('rosen')), []);
  assert.deepEqual(subResults({ title: '', blocks: ['Garten'], headings: [] }, matcher('garten')), []);
});
