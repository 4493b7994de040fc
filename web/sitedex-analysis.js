// Text analysis of the bundle's words, as the indexer's (src/bundle/
// analysis.h) does it, held to the same fixture (tests/fixtures/analysis/):
// a query word, as parseQuery made it, trimmed of the punctuation at its
// edges, then its surface form (an exact match) and its stem key (the word
// with the diacritics of Latin letters folded, stemmed by the Snowball
// algorithm of the page's language, and STEM_MARK). The stemmers are Snowball's own
// JavaScript (web/stemmers/, made by scripts/make-web-stemmers), loaded only
// for the languages a search needs.

import { utf8Length } from './sitedex-query.js';
import { hasLetterOrDigit, trimPunctuation } from './sitedex-text.js';

export { hasLetterOrDigit, trimPunctuation };

// Ends a stem key among the bundle's words; no surface form ends with it.
export const STEM_MARK = '#';
// A surface form has at least this many UTF-8 bytes, as the index's words.
export const MIN_WORD_BYTES = 3;

const NON_ASCII = /[^\0-\x7f]/;
const MARK = /^\p{Mn}$/u;
const LATIN = /^\p{Script=Latin}$/u;

// Latin letters that carry their mark in their shape.
const FOLDED_LETTERS = new Map([
  ['ß', 'ss'], ['ẞ', 'ss'], ['æ', 'ae'], ['œ', 'oe'], ['ø', 'o'], ['ł', 'l'], ['đ', 'd'], ['ð', 'd'],
  ['þ', 'th'], ['ı', 'i'],
]);

// Every algorithm of libstemmer 2.2 but the old Porter one, by the ISO
// 639-1 code of a page's lang.
const ALGORITHMS = new Map([
  ['ar', 'arabic'], ['ca', 'catalan'], ['da', 'danish'], ['de', 'german'], ['el', 'greek'], ['en', 'english'],
  ['es', 'spanish'], ['eu', 'basque'], ['fi', 'finnish'], ['fr', 'french'], ['ga', 'irish'], ['hi', 'hindi'],
  ['hu', 'hungarian'], ['hy', 'armenian'], ['id', 'indonesian'], ['it', 'italian'], ['lt', 'lithuanian'],
  ['nb', 'norwegian'], ['ne', 'nepali'], ['nl', 'dutch'], ['nn', 'norwegian'], ['no', 'norwegian'],
  ['pt', 'portuguese'], ['ro', 'romanian'], ['ru', 'russian'], ['sr', 'serbian'], ['sv', 'swedish'],
  ['ta', 'tamil'], ['tr', 'turkish'], ['yi', 'yiddish'],
]);

// Algorithms whose alphabet has no diacritics after their own first
// steps: they stem the folded word; the others stem the word as written
// and their stem is folded.
const STEMS_FOLDED = new Set(['english', 'german', 'dutch', 'indonesian']);

// The Snowball algorithm for a language tag, by its primary subtag; '' where
// Snowball has none.
export function stemmerFor(langTag) {
  const subtag = (langTag || '').split(/[-_]/)[0].toLowerCase();
  return ALGORITHMS.get(subtag) || '';
}

function foldDiacritics(word) {
  if (!NON_ASCII.test(word)) return word;
  let out = '';
  let latinBase = false;
  for (const ch of word.normalize('NFD')) {
    if (MARK.test(ch)) {
      if (!latinBase) out += ch;
      continue;
    }
    latinBase = LATIN.test(ch);
    out += FOLDED_LETTERS.get(ch) ?? ch;
  }
  return out.normalize('NFC');
}

const VOWEL_OR_Q = new Set(['a', 'e', 'i', 'o', 'u', 'y', 'q']);

// ae, oe, ue typed for ä, ö, ü: the e dropped after a consonant or at the
// start; after a vowel (»feuer«) or in »qu« it is no umlaut.
function foldGermanDigraphs(word) {
  let out = '';
  for (let i = 0; i < word.length; i++) {
    const c = word[i];
    out += c;
    if ((c === 'a' || c === 'o' || c === 'u') && word[i + 1] === 'e' && (i === 0 || !VOWEL_OR_Q.has(word[i - 1]))) i++;
  }
  return out;
}

export class Analyzer {
  // `stemmer`: an instance of a Snowball stemmer class, or null.
  constructor(algorithm, stemmer) {
    this.algorithm = algorithm;
    this.stemmer = stemmer;
    this.german = algorithm === 'german';
    this.foldFirst = STEMS_FOLDED.has(algorithm);
  }

  fold(word) {
    const folded = foldDiacritics(word);
    return this.german ? foldGermanDigraphs(folded) : folded;
  }

  stem(word) {
    if (!this.stemmer) return this.fold(word);
    if (this.foldFirst) return this.stemmer.stemWord(this.fold(word));
    return this.fold(this.stemmer.stemWord(word));
  }

  // The terms of a query word as parseQuery gives it, or null when it is no
  // word of the bundle.
  analyse(term) {
    const surface = trimPunctuation(term);
    if (utf8Length(surface) < MIN_WORD_BYTES || !hasLetterOrDigit(surface)) return null;
    return { surface, stemKey: this.stem(surface) + STEM_MARK };
  }
}

const analyzers = new Map();  // algorithm -> promise of its Analyzer

// The analyzer of a language tag; its stemmer's module is fetched on the
// first search that needs it.
export function analyzerFor(langTag) {
  const algorithm = stemmerFor(langTag);
  if (!analyzers.has(algorithm)) {
    analyzers.set(algorithm, algorithm === ''
      ? Promise.resolve(new Analyzer('', null))
      : import(`./stemmers/${algorithm}-stemmer.js`).then((module) => new Analyzer(algorithm, new module.default())));
  }
  return analyzers.get(algorithm);
}
