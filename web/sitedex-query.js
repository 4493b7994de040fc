// Query text the way the indexer treats page text: lower-casing per code
// point, splitting at white space, trimming, the byte-length floor, and the
// byte order of words.
import { TRIM_CHARS, lastPart, splitWhiteSpace, trimWord } from './sitedex-text.js';

export { TRIM_CHARS, splitWhiteSpace, trimWord };

// Words shorter than this many UTF-8 bytes are never in the index.
export const MIN_WORD_BYTES = 3;
// Suggestions offered for the word being typed.
export const MAX_SUGGESTIONS = 8;

const NON_ASCII = /[\u0080-\uFFFF]/;

// Code points whose toLowerCase() is not one code point; the indexer uses the
// simple (one-to-one) mapping for them.
const SIMPLE_LOWER = new Map([[0x130, 0x69]]);

// The simple lower-case mapping of one code point.
export function lowerCodePoint(cp) {
  if (cp < 0x80) return cp >= 0x41 && cp <= 0x5a ? cp + 0x20 : cp;
  // A lone surrogate cannot be written as UTF-8; the indexer reads such
  // bytes as U+FFFD.
  if (cp >= 0xd800 && cp <= 0xdfff) return 0xfffd;
  const patched = SIMPLE_LOWER.get(cp);
  if (patched !== undefined) return patched;
  // One code point alone: no context, so capital sigma becomes σ, never ς.
  const lower = String.fromCodePoint(cp).toLowerCase();
  const first = lower.codePointAt(0);
  return lower.length === (first > 0xffff ? 2 : 1) ? first : cp;
}

// Lower-cases per code point, as the indexer does.
export function lowerCase(text) {
  if (!NON_ASCII.test(text)) return text.toLowerCase();
  let out = '';
  for (const ch of text) out += String.fromCodePoint(lowerCodePoint(ch.codePointAt(0)));
  return out;
}

export function utf8Length(text) {
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const u = text.charCodeAt(i);
    if (u < 0x80) n += 1;
    else if (u < 0x800) n += 2;
    else if (u >= 0xd800 && u <= 0xdbff && i + 1 < text.length &&
             (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) { n += 4; i++; }
    else n += 3;
  }
  return n;
}


// The search terms of a query: lower-cased, split at white space, trimmed,
// without repeats. `short` holds the terms too short to be in any index.
export function parseQuery(text) {
  const terms = [];
  const short = [];
  for (const part of splitWhiteSpace(lowerCase(text))) {
    const term = trimWord(part);
    if (term === '') continue;
    const list = utf8Length(term) < MIN_WORD_BYTES ? short : terms;
    if (!list.includes(term)) list.push(term);
  }
  return { terms, short };
}

// The term being typed: the last one, unless the text ends in white space.
// Returns its lower-cased, trimmed form and where it starts in the text.
export function lastTerm(text) {
  const last = lastPart(text);
  if (!last) return { prefix: '', start: text.length };
  return { prefix: trimWord(lowerCase(last.part)), start: last.start };
}

// Orders strings by code point, which is the byte order of their UTF-8 form
// and so the order of the words in index.json and wordlist.txt.
export function compareWords(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) {
    let x = a.charCodeAt(i);
    let y = b.charCodeAt(i);
    if (x === y) continue;
    // Surrogates (code points above U+FFFF) sort after U+E000..U+FFFF.
    if (x >= 0xd800 && y >= 0xd800) {
      x = x >= 0xe000 ? x - 0x800 : x + 0x2000;
      y = y >= 0xe000 ? y - 0x800 : y + 0x2000;
    }
    return x - y;
  }
  return a.length - b.length;
}

// [lo, hi): the positions of the sorted words that begin with `prefix`.
// `at(i)` gives the i-th word of `count` sorted words.
export function prefixRange(count, at, prefix) {
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (compareWords(at(mid), prefix) < 0) lo = mid + 1;
    else hi = mid;
  }
  let end = count;
  let from = lo;
  while (from < end) {
    const mid = (from + end) >>> 1;
    if (at(mid).startsWith(prefix)) from = mid + 1;
    else end = mid;
  }
  return [lo, from];
}

