// The box's texts under node: every table complete and in its own
// language, the owner's overrides, and the status lines built from them.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import * as msg from '../../web/sitedex-protocol.js';
import { megabytes, moreText, problemText, statusLine } from '../../web/sitedex-status.js';
import de from '../../web/sitedex-strings-de.js';
import en from '../../web/sitedex-strings-en.js';
import {
  FALLBACK_LANGUAGE, LANGUAGES, attributeFor, attributeOverrides, format, tableFor, tableLanguage, textsFor, withOverrides,
} from '../../web/sitedex-strings.js';

const TABLES = { de, en };
import { webDir } from './support.mjs';

const names = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe('the tables', () => {
  const reference = Object.keys(TABLES[FALLBACK_LANGUAGE]).sort();

  test('every table has every key, each a text with the same {names}', () => {
    for (const [lang, table] of Object.entries(TABLES)) {
      assert.deepEqual(Object.keys(table).sort(), reference, lang);
      for (const key of reference) {
        assert.equal(typeof table[key], 'string', `${lang}.${key}`);
        assert.deepEqual(names(table[key]), names(TABLES[FALLBACK_LANGUAGE][key]), `${lang}.${key}`);
      }
      assert.equal(table.locale, lang);
    }
  });

  test('no German in the English table', () => {
    // Letters and quotes English never writes, and German words of the
    // German table (any of them in an English text is a copy left over).
    const german = /[äöüÄÖÜß»«„]|\b(der|die|das|ist|und|nicht|kein|keine|für|von|Seiten?|Suche|Treffer|Sprache|Wortliste|wird|werden)\b/;
    for (const [key, text] of Object.entries(TABLES.en)) assert.doesNotMatch(text, german, `en.${key}: ${text}`);
    // The texts both languages write alike.
    const alike = new Set(['languageOption', 'termSeparator']);
    for (const key of Object.keys(TABLES.en)) {
      if (key !== 'locale' && !alike.has(key)) assert.notEqual(TABLES.en[key], TABLES.de[key], key);
    }
  });

  test('a table by the primary subtag of the page\'s lang, English for any other', async () => {
    assert.deepEqual(LANGUAGES.sort(), Object.keys(TABLES).sort());
    const cases = [
      ['de', 'de'], ['de-AT', 'de'], ['DE_ch', 'de'], [' de ', 'de'], ['en', 'en'], ['en-GB', 'en'],
      ['fr', 'en'], ['', 'en'], [null, 'en'], ['deu', 'en'], ['constructor', 'en'], ['__proto__', 'en'],
    ];
    for (const [tag, lang] of cases) {
      assert.equal(tableLanguage(tag), lang, String(tag));
      assert.equal(await tableFor(tag), TABLES[lang], String(tag));
    }
  });

  test('search.html\'s notes without a script are the tables\' texts', () => {
    const html = fs.readFileSync(path.join(webDir, 'search.html'), 'utf8');
    const noscript = /<noscript>([\s\S]*?)<\/noscript>/.exec(html)[1];
    for (const lang of Object.keys(TABLES)) {
      const note = new RegExp(`<p class="sitedex-note-${lang}" lang="${lang}">([^<]*)</p>`).exec(noscript);
      assert.equal(note?.[1], TABLES[lang].noScript, lang);
    }
    assert.match(html, /<title data-sitedex-text="heading">/);
    assert.match(html, /<h1 data-sitedex-text="heading">/);
  });
});

describe('the owner\'s texts', () => {
  // A stand-in for the box's element: its attributes by name.
  const host = (attributes) => ({ getAttribute: (name) => (Object.hasOwn(attributes, name) ? attributes[name] : null) });

  test('attributes name the keys in kebab case', () => {
    assert.equal(attributeFor('hitsMany'), 'data-text-hits-many');
    assert.equal(attributeFor('label'), 'data-text-label');
  });

  test('the table, then the file, then the attributes; unknown keys and values that are no text are left out', () => {
    const file = { ready: 'Bereit{note}.', hitsMany: 'aus der Datei', nonsense: 'x', label: 42 };
    const element = host({
      'data-text-hits-many': '{total} Fundstellen zu {query}', 'data-label': 'Blog durchsuchen', 'data-text-toString': 'x',
    });
    const texts = textsFor(element, de, file);
    assert.equal(texts.ready, 'Bereit{note}.');
    assert.equal(texts.hitsMany, '{total} Fundstellen zu {query}');
    assert.equal(texts.label, 'Blog durchsuchen');
    assert.equal(texts.searching, TABLES.de.searching);
    assert.ok(!Object.hasOwn(texts, 'nonsense'));
    // data-text-label wins over the older data-label
    assert.equal(textsFor(host({ 'data-label': 'alt', 'data-text-label': 'neu' }), en).label, 'neu');
    // the tables themselves stay as they are
    assert.equal(TABLES.de.ready, 'Suchindex bereit. Suchbegriffe eingeben{note}.');
    for (const overrides of [null, 'text', ['a'], { __proto__: { ready: 'x' } }]) {
      assert.deepEqual(withOverrides(TABLES.en, overrides), TABLES.en, JSON.stringify(overrides));
    }
    assert.deepEqual(attributeOverrides(host({}), en), {});
  });

  test('{names} are filled in, others left as written', () => {
    const cases = [
      ['{total} Treffer für {query}', { total: 3, query: '»a«' }, '3 Treffer für »a«'],
      ['{a}{a}', { a: '{a}' }, '{a}{a}'],
      ['{missing} and {constructor}', {}, '{missing} and {constructor}'],
      ['no names', { x: 1 }, 'no names'],
    ];
    for (const [template, params, expected] of cases) assert.equal(format(template, params), expected, template);
  });
});

describe('the status line', () => {
  const answer = (fields) => ({ text: 'garten', lang: -1, terms: ['garten'], short: [], missing: [], total: 0, ...fields });
  const base = { started: true, ready: true, failure: '', wordListProblem: '', progress: null, lang: -1, language: null };

  test('in German and English, for each state', () => {
    const cases = [
      // state, German, English
      [{ started: false }, '', ''],
      [{ ready: false }, 'Suchindex wird geladen …', 'Loading the search index …'],
      [{ ready: false, progress: { loaded: 5_250_000, total: 36_000_000 } },
        'Suchindex wird geladen … 5,3 von 36 MB (14 %)', 'Loading the search index … 5.3 of 36 MB (14 %)'],
      [{ ready: false, progress: { loaded: 36_000_000, total: 36_000_000 } },
        'Suchindex wird geladen … 36 von 36 MB (99 %)', 'Loading the search index … 36 of 36 MB (99 %)'],
      [{ ready: false, progress: { loaded: 12_400_000, total: 0 } },
        'Suchindex wird geladen … 12 MB', 'Loading the search index … 12 MB'],
      [{ ready: false, wordListProblem: 'X.' }, 'Suchindex wird geladen … X. Vorschläge gibt es erst mit dem Suchindex.',
        'Loading the search index … X. Suggestions come with the search index.'],
      [{ text: '  ' }, 'Suchindex bereit. Suchbegriffe eingeben.', 'Search index ready. Type your search terms.'],
      [{ text: '', language: '' }, 'Suchindex bereit. Suchbegriffe eingeben (alle Sprachen).',
        'Search index ready. Type your search terms (all languages).'],
      [{ text: 'garten' }, 'Suche läuft …', 'Searching …'],
      [{ text: 'garten', answer: answer({ text: 'garte' }) }, 'Suche läuft …', 'Searching …'],
      [{ text: 'garten', answer: answer({ lang: 0 }) }, 'Suche läuft …', 'Searching …'],
      [{ text: 'garten', answer: answer({ total: 12 }) }, '12 Treffer für »garten«', '12 hits for “garten”'],
      [{ text: 'garten', answer: answer({ total: 1 }) }, '1 Treffer für »garten«', '1 hit for “garten”'],
      [{ text: ' garten  ab', answer: answer({ text: ' garten  ab', total: 2, short: ['ab'] }) },
        '2 Treffer für »garten ab«. »ab« ist zu kurz und wird nicht gesucht.',
        '2 hits for “garten ab”. “ab” is too short and is not searched for.'],
      [{ text: 'ab c', answer: answer({ text: 'ab c', terms: [], short: ['ab', 'c'] }) },
        'Keine Treffer (0) für »ab c«: Suchbegriffe brauchen mindestens drei Zeichen.',
        'No hits (0) for “ab c”: search terms need at least three characters.'],
      [{ text: 'garten', answer: answer({ missing: ['garten'] }) },
        'Keine Treffer (0) für »garten«: »garten« kommt auf keiner Seite vor.', 'No hits (0) for “garten”: “garten” occurs on no page.'],
      [{ text: 'garten', answer: answer({ missing: ['qq1', 'qq2'], short: ['ab', 'cd'] }) },
        'Keine Treffer (0) für »garten«: »qq1«, »qq2« kommen auf keiner Seite vor. »ab«, »cd« sind zu kurz und werden nicht gesucht.',
        'No hits (0) for “garten”: “qq1”, “qq2” occur on no page. “ab”, “cd” are too short and are not searched for.'],
      [{ text: 'garten', answer: answer({}) },
        'Keine Treffer (0) für »garten«: keine Seite enthält alle Suchbegriffe.', 'No hits (0) for “garten”: no page holds all the search terms.'],
      [{ text: 'garten', answer: answer({ total: 3, lang: 1 }), lang: 1, language: 'Deutsch' },
        '3 Treffer für »garten« (Sprache: Deutsch)', '3 hits for “garten” (language: Deutsch)'],
      [{ text: 'garten', answer: answer({ total: 3 }), failure: 'Kaputt.' }, 'Kaputt.', 'Kaputt.'],
    ];
    for (const [state, de, en] of cases) {
      assert.equal(statusLine({ ...base, ...state }, TABLES.de), de, JSON.stringify(state));
      assert.equal(statusLine({ ...base, ...state }, TABLES.en), en, JSON.stringify(state));
    }
  });

  test('a problem in the visitor\'s words: files that are missing or damaged named, anything passing not', () => {
    const cases = [
      // kind, what, German, English
      [msg.MISSING, msg.INDEX, 'Der Suchindex (index.json) wurde nicht gefunden (HTTP 404).',
        'The search index (index.json) was not found (HTTP 404).'],
      [msg.DAMAGED, msg.INDEX, 'Der Suchindex (index.json) ist beschädigt.', 'The search index (index.json) is damaged.'],
      [msg.MISSING, msg.WORD_LIST, 'Die Wortliste (index.json) wurde nicht gefunden (HTTP 404).',
        'The word list (index.json) was not found (HTTP 404).'],
      [msg.DAMAGED, msg.WORD_LIST, 'Die Wortliste (index.json) ist beschädigt.', 'The word list (index.json) is damaged.'],
      [msg.UNREACHABLE, msg.WORD_LIST, 'Die Wortliste (index.json) ist gerade nicht erreichbar.',
        'The word list (index.json) cannot be reached right now.'],
      [msg.UNREACHABLE, msg.INDEX, 'Die Suche ist gerade nicht erreichbar. Bitte später erneut versuchen.',
        'Search is not available right now. Please try again later.'],
      [msg.UNREACHABLE, msg.BUNDLE, 'Die Suche ist gerade nicht erreichbar. Bitte später erneut versuchen.',
        'Search is not available right now. Please try again later.'],
      [msg.INTERNAL, msg.BUNDLE, 'Bei der Suche ist ein Fehler aufgetreten. Bitte später erneut versuchen.',
        'Search ran into an error. Please try again later.'],
    ];
    for (const [kind, what, de, en] of cases) {
      const problem = { kind, what, file: 'index.json', status: 404, detail: 'http://x/index.json: HTTP 404' };
      assert.equal(problemText(problem, TABLES.de), de, `${kind} ${what}`);
      assert.equal(problemText(problem, TABLES.en), en, `${kind} ${what}`);
    }
  });

  test('the button for the next hits, and megabytes', () => {
    assert.equal(moreText(20, 20, 20, TABLES.de), '');
    assert.equal(moreText(20, 21, 20, TABLES.de), 'Einen weiteren Treffer anzeigen (20 von 21 angezeigt)');
    assert.equal(moreText(20, 100, 20, TABLES.de), 'Weitere 20 Treffer anzeigen (20 von 100 angezeigt)');
    assert.equal(moreText(10, 15, 10, TABLES.en), 'Show 5 more hits (10 of 15 shown)');
    assert.equal(moreText(10, 11, 10, TABLES.en), 'Show 1 more hit (10 of 11 shown)');
    const cases = [[0, '0,00', '0.00'], [49_000, '0,05', '0.05'], [994_000, '0,99', '0.99'], [1_000_000, '1,0', '1.0'],
      [9_940_000, '9,9', '9.9'],
      [10_000_000, '10', '10'], [12_345_678_901, '12346', '12346']];
    for (const [bytes, de, en] of cases) {
      assert.equal(megabytes(bytes, 'de'), de, String(bytes));
      assert.equal(megabytes(bytes, 'en'), en, String(bytes));
    }
  });
});

describe('the page–worker protocol', () => {
  const source = (name) => fs.readFileSync(path.join(webDir, name), 'utf8');
  const page = source('sitedex-search.js');
  const worker = source('sitedex-worker.js');
  const used = (text, pattern) => new Set([...text.matchAll(pattern)].map((m) => m[1]));

  test('each type is named once, by its constant on both sides, and each one sent is handled', () => {
    const types = Object.entries(msg).filter(([name]) => /^[A-Z_]+$/.test(name));
    const values = types.map(([, value]) => value);
    assert.equal(new Set(values).size, values.length, 'two constants with one value');
    for (const text of [page, worker]) {
      assert.doesNotMatch(text, /post(Message)?\(\{ type: '|message\.type === '/, 'a type written as a string');
    }
    const cases = [
      // what one side sends, what the other handles
      [used(worker, /type: msg\.([A-Z_]+)/g), used(page, /case msg\.([A-Z_]+):/g), 'worker to page'],
      [used(page, /type: msg\.([A-Z_]+)/g), used(worker, /message\.type === msg\.([A-Z_]+)/g), 'page to worker'],
    ];
    for (const [sent, handled, way] of cases) {
      assert.ok(sent.size > 0, way);
      for (const type of sent) {
        assert.ok(Object.hasOwn(msg, type), `${way}: msg.${type} is not in sitedex-protocol.js`);
        assert.ok(handled.has(type), `${way}: msg.${type} is sent and never handled`);
      }
    }
  });
});
