// sitedex search box: one ES module, no build step, no dependencies.
//
// In a page it builds the search box into every element that carries the
// attribute data-sitedex-search. Started as a module Worker (it starts itself
// that way) it downloads index.json and wordlist.txt and answers the queries,
// so the page never waits for the download or the parse.
//
// The exports are the query rules and the search itself, so that they can be
// tested without a browser.
import { Bundle, excerpt } from './sitedex-bundle.js';

// ---------------------------------------------------------------------------
// Query text, the way the indexer treats page text

// Bytes the indexer trims from both ends of a word (all ASCII).
export const TRIM_CHARS = '.,:;!?()"\'<> \t\n\r*+-';
// Words shorter than this many UTF-8 bytes are never in the index.
export const MIN_WORD_BYTES = 3;

const WHITE_SPACE = /[\t-\r \u0085\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000]+/;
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

export function splitWhiteSpace(text) {
  return text.split(WHITE_SPACE).filter((part) => part !== '');
}

export function trimWord(word) {
  let start = 0;
  let end = word.length;
  while (start < end && TRIM_CHARS.includes(word[start])) start++;
  while (end > start && TRIM_CHARS.includes(word[end - 1])) end--;
  return word.slice(start, end);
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
  const match = /[^\t-\r \u0085\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000]+$/.exec(text);
  if (!match) return { prefix: '', start: text.length };
  return { prefix: trimWord(lowerCase(match[0])), start: match.index };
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
function prefixRange(count, at, prefix) {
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

// ---------------------------------------------------------------------------
// index.json, parsed as it streams in

// A word index file is a JSON object whose values are arrays of strings.
// Links are interned to integer ids in order of first appearance; each word's
// links are a slice of one Int32Array. Words keep the file's order (JSON.parse
// would move number-like keys such as "2024" to the front).

export class IndexFormatError extends Error {
  constructor(message, offset) {
    super(message);
    this.name = 'IndexFormatError';
    this.offset = offset;
  }
}

const S_START = 0, S_OBJ_FIRST = 1, S_OBJ_KEY = 2, S_COLON = 3, S_ARRAY = 4, S_ARR_FIRST = 5,
  S_ARR_VALUE = 6, S_ARR_NEXT = 7, S_OBJ_NEXT = 8, S_DONE = 9, S_STRING = 10, S_ESCAPE = 11,
  S_UNICODE = 12;

const EXPECTED = {
  [S_START]: '„{“', [S_OBJ_FIRST]: 'ein Wort oder „}“', [S_OBJ_KEY]: 'ein Wort', [S_COLON]: '„:“',
  [S_ARRAY]: '„[“', [S_ARR_FIRST]: 'ein Link oder „]“', [S_ARR_VALUE]: 'ein Link',
  [S_ARR_NEXT]: '„,“ oder „]“', [S_OBJ_NEXT]: '„,“ oder „}“', [S_DONE]: 'das Dateiende',
};

const FNV_OFFSET = 0x811c9dc5 | 0;
const FNV_PRIME = 0x01000193;

function isJsonSpace(b) {
  return b === 0x20 || b === 0x0a || b === 0x0d || b === 0x09;
}

function grownInt32(array, need) {
  let size = array.length || 16;
  while (size < need) size *= 2;
  const bigger = new Int32Array(size);
  bigger.set(array);
  return bigger;
}

function grownBytes(array, need) {
  let size = array.length || 64;
  while (size < need) size *= 2;
  const bigger = new Uint8Array(size);
  bigger.set(array);
  return bigger;
}

function describeByte(b) {
  if (b >= 0x21 && b < 0x7f) return `„${String.fromCharCode(b)}“`;
  return `das Byte 0x${b.toString(16).padStart(2, '0').toUpperCase()}`;
}

export class IndexParser {
  constructor() {
    this.state = S_START;
    this.offset = 0;         // bytes consumed before the current chunk
    this.inKey = false;
    this.str = new Uint8Array(256);
    this.strLen = 0;
    this.hash = FNV_OFFSET;
    this.hexLeft = 0;
    this.hexValue = 0;
    this.pendingHigh = -1;   // a \uD800..\uDBFF waiting for its low half
    this.decoder = new TextDecoder();

    this.words = [];
    this.wordStarts = new Int32Array(1024);
    this.postings = new Int32Array(1 << 16);
    this.postingCount = 0;

    this.links = [];
    this.linkHash = new Int32Array(1024);
    this.linkStart = new Int32Array(1024);
    this.linkEnd = new Int32Array(1024);
    this.pool = new Uint8Array(1 << 16);
    this.poolLen = 0;
    this.table = new Int32Array(4096);  // link id + 1, 0 for empty
  }

  fail(message, at) {
    const offset = this.offset + at;
    throw new IndexFormatError(`${message} bei Byte ${offset + 1}`, offset);
  }

  unexpected(bytes, at) {
    this.fail(`unerwartetes Zeichen ${describeByte(bytes[at])}, erwartet war ${EXPECTED[this.state]},`, at);
  }

  // Feeds the next chunk of the file (a Uint8Array).
  push(bytes) {
    const n = bytes.length;
    let i = 0;
    if (this.state === S_START && this.offset === 0 && n >= 3 &&
        bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) i = 3;  // byte order mark
    while (i < n) {
      const state = this.state;
      if (state === S_STRING) {
        if (this.pendingHigh >= 0 && bytes[i] !== 0x5c) this.flushHigh();
        let len = this.strLen;
        let h = this.hash;
        let buf = this.str;
        if (buf.length < len + (n - i)) buf = this.str = grownBytes(buf, len + (n - i));
        let b = 0;
        while (i < n) {
          b = bytes[i];
          if (b === 0x22 || b === 0x5c || b < 0x20) break;
          buf[len++] = b;
          h = Math.imul(h ^ b, FNV_PRIME);
          i++;
        }
        this.strLen = len;
        this.hash = h;
        if (i === n) break;
        if (b === 0x22) {
          i++;
          this.endString();
        } else if (b === 0x5c) {
          i++;
          this.state = S_ESCAPE;
        } else {
          this.fail('Steuerzeichen in einer Zeichenkette', i);
        }
        continue;
      }
      const b = bytes[i];
      if (state === S_ESCAPE) {
        if (b === 0x75) {  // u
          this.state = S_UNICODE;
          this.hexLeft = 4;
          this.hexValue = 0;
        } else {
          if (this.pendingHigh >= 0) this.flushHigh();
          const c = b === 0x22 ? 0x22 : b === 0x5c ? 0x5c : b === 0x2f ? 0x2f : b === 0x62 ? 0x08 :
            b === 0x66 ? 0x0c : b === 0x6e ? 0x0a : b === 0x72 ? 0x0d : b === 0x74 ? 0x09 : -1;
          if (c < 0) this.fail(`ungültige Escape-Folge \\${String.fromCharCode(b)}`, i);
          this.appendCodePoint(c);
          this.state = S_STRING;
        }
        i++;
        continue;
      }
      if (state === S_UNICODE) {
        const d = b >= 0x30 && b <= 0x39 ? b - 0x30 : b >= 0x41 && b <= 0x46 ? b - 0x37 :
          b >= 0x61 && b <= 0x66 ? b - 0x57 : -1;
        if (d < 0) this.fail('ungültige \\u-Folge', i);
        this.hexValue = this.hexValue * 16 + d;
        if (--this.hexLeft === 0) this.takeUnit(this.hexValue);
        i++;
        continue;
      }
      if (isJsonSpace(b)) {
        i++;
        while (i < n && isJsonSpace(bytes[i])) i++;
        continue;
      }
      switch (state) {
        case S_START:
          if (b !== 0x7b) this.unexpected(bytes, i);
          this.state = S_OBJ_FIRST;
          break;
        case S_OBJ_FIRST:
          if (b === 0x7d) { this.state = S_DONE; break; }
          // falls through
        case S_OBJ_KEY:
          if (b !== 0x22) this.unexpected(bytes, i);
          this.beginString(true);
          break;
        case S_COLON:
          if (b !== 0x3a) this.unexpected(bytes, i);
          this.state = S_ARRAY;
          break;
        case S_ARRAY:
          if (b !== 0x5b) this.unexpected(bytes, i);
          this.state = S_ARR_FIRST;
          break;
        case S_ARR_FIRST:
          if (b === 0x5d) { this.state = S_OBJ_NEXT; break; }
          // falls through
        case S_ARR_VALUE:
          if (b !== 0x22) this.unexpected(bytes, i);
          this.beginString(false);
          break;
        case S_ARR_NEXT:
          if (b === 0x2c) this.state = S_ARR_VALUE;
          else if (b === 0x5d) this.state = S_OBJ_NEXT;
          else this.unexpected(bytes, i);
          break;
        case S_OBJ_NEXT:
          if (b === 0x2c) this.state = S_OBJ_KEY;
          else if (b === 0x7d) this.state = S_DONE;
          else this.unexpected(bytes, i);
          break;
        default:  // S_DONE
          this.unexpected(bytes, i);
      }
      i++;
    }
    this.offset += n;
  }

  // Ends the parse and returns the index data.
  finish() {
    if (this.state !== S_DONE) {
      throw new IndexFormatError(`die Datei endet nach ${this.offset} Bytes mitten in den Daten`, this.offset);
    }
    const wordCount = this.words.length;
    const wordStarts = this.wordStarts.slice(0, wordCount + 1);
    wordStarts[wordCount] = this.postingCount;
    return {
      words: this.words,
      wordStarts,
      postings: this.postings.slice(0, this.postingCount),
      links: this.links,
    };
  }

  beginString(isKey) {
    this.inKey = isKey;
    this.strLen = 0;
    this.hash = FNV_OFFSET;
    this.pendingHigh = -1;
    this.state = S_STRING;
  }

  endString() {
    if (this.pendingHigh >= 0) this.flushHigh();
    if (this.inKey) {
      const index = this.words.length;
      if (this.wordStarts.length < index + 2) this.wordStarts = grownInt32(this.wordStarts, index + 2);
      this.wordStarts[index] = this.postingCount;
      this.words.push(this.decoder.decode(this.str.subarray(0, this.strLen)));
      this.state = S_COLON;
    } else {
      const id = this.intern();
      if (this.postings.length <= this.postingCount) {
        this.postings = grownInt32(this.postings, this.postingCount + 1);
      }
      this.postings[this.postingCount++] = id;
      this.state = S_ARR_NEXT;
    }
  }

  // The id of the link in this.str, given a new id when first seen.
  intern() {
    const len = this.strLen;
    const str = this.str;
    let h = this.hash;
    h ^= h >>> 16;
    h = Math.imul(h, 0x85ebca6b);
    h ^= h >>> 13;
    let table = this.table;
    let mask = table.length - 1;
    let slot = h & mask;
    for (;;) {
      const entry = table[slot];
      if (entry === 0) break;
      const id = entry - 1;
      if (this.linkHash[id] === h && this.linkEnd[id] - this.linkStart[id] === len) {
        const pool = this.pool;
        let p = this.linkStart[id];
        let k = 0;
        while (k < len && pool[p] === str[k]) { p++; k++; }
        if (k === len) return id;
      }
      slot = (slot + 1) & mask;
    }
    const id = this.links.length;
    if (this.linkHash.length <= id) {
      this.linkHash = grownInt32(this.linkHash, id + 1);
      this.linkStart = grownInt32(this.linkStart, id + 1);
      this.linkEnd = grownInt32(this.linkEnd, id + 1);
    }
    if (this.pool.length < this.poolLen + len) this.pool = grownBytes(this.pool, this.poolLen + len);
    this.pool.set(str.subarray(0, len), this.poolLen);
    this.linkHash[id] = h;
    this.linkStart[id] = this.poolLen;
    this.linkEnd[id] = this.poolLen + len;
    this.poolLen += len;
    this.links.push(this.decoder.decode(str.subarray(0, len)));
    table[slot] = id + 1;
    if ((id + 1) * 2 > table.length) {
      table = this.table = new Int32Array(table.length * 2);
      mask = table.length - 1;
      for (let other = 0; other <= id; other++) {
        let s = this.linkHash[other] & mask;
        while (table[s] !== 0) s = (s + 1) & mask;
        table[s] = other + 1;
      }
    }
    return id;
  }

  takeUnit(unit) {
    this.state = S_STRING;
    if (unit >= 0xdc00 && unit <= 0xdfff && this.pendingHigh >= 0) {
      const cp = 0x10000 + ((this.pendingHigh - 0xd800) << 10) + (unit - 0xdc00);
      this.pendingHigh = -1;
      this.appendCodePoint(cp);
      return;
    }
    if (this.pendingHigh >= 0) this.flushHigh();
    if (unit >= 0xd800 && unit <= 0xdbff) this.pendingHigh = unit;
    else this.appendCodePoint(unit >= 0xdc00 && unit <= 0xdfff ? 0xfffd : unit);
  }

  flushHigh() {
    this.pendingHigh = -1;
    this.appendCodePoint(0xfffd);
  }

  appendCodePoint(cp) {
    if (this.str.length < this.strLen + 4) this.str = grownBytes(this.str, this.strLen + 4);
    const put = (b) => {
      this.str[this.strLen++] = b;
      this.hash = Math.imul(this.hash ^ b, FNV_PRIME);
    };
    if (cp < 0x80) put(cp);
    else if (cp < 0x800) { put(0xc0 | (cp >> 6)); put(0x80 | (cp & 0x3f)); }
    else if (cp < 0x10000) { put(0xe0 | (cp >> 12)); put(0x80 | ((cp >> 6) & 0x3f)); put(0x80 | (cp & 0x3f)); }
    else {
      put(0xf0 | (cp >> 18)); put(0x80 | ((cp >> 12) & 0x3f));
      put(0x80 | ((cp >> 6) & 0x3f)); put(0x80 | (cp & 0x3f));
    }
  }
}

// Parses a whole index.json given as a string or bytes (for tests and tools).
export function parseIndex(content) {
  const parser = new IndexParser();
  parser.push(typeof content === 'string' ? new TextEncoder().encode(content) : content);
  return new SearchIndex(parser.finish());
}

// ---------------------------------------------------------------------------
// The search

export const MAX_SUGGESTIONS = 8;
const MAX_TERMS = 32;

export class SearchIndex {
  constructor({ words, wordStarts, postings, links }) {
    this.words = words;
    this.starts = wordStarts;
    this.postings = postings;
    this.links = links;
    // Sorted positions; null when the file's order is already sorted.
    this.order = null;
    for (let i = 1; i < words.length; i++) {
      if (compareWords(words[i - 1], words[i]) > 0) {
        this.order = Int32Array.from(words.keys()).sort((a, b) => compareWords(words[a], words[b]));
        break;
      }
    }
    const linkCount = links.length;
    this.matched = new Uint8Array(linkCount);
    this.wordHits = new Int32Array(linkCount);
    this.wholeHits = new Uint8Array(linkCount);
    this.wordSeen = new Uint8Array(words.length);
    this.startLink = findStartLink(links);
  }

  idAt(position) {
    return this.order ? this.order[position] : position;
  }

  wordAt(position) {
    return this.words[this.idAt(position)];
  }

  pages(wordId) {
    return this.starts[wordId + 1] - this.starts[wordId];
  }

  range(prefix) {
    return prefixRange(this.words.length, (i) => this.wordAt(i), prefix);
  }

  // Searches for pages holding, for every term, a word that begins with it.
  // Returns the link ids of the hits, ranked, and the terms matching no word.
  search(terms) {
    terms = terms.slice(0, MAX_TERMS);
    const ranges = terms.map((term) => this.range(term));
    const missing = terms.filter((_, k) => ranges[k][0] === ranges[k][1]);
    if (terms.length === 0 || missing.length > 0) return { ids: [], missing };

    const { starts, postings, matched, wordHits, wholeHits, wordSeen } = this;
    matched.fill(0);
    // matched[link] = k after the link has matched the first k terms.
    for (let k = 0; k < terms.length; k++) {
      const [lo, hi] = ranges[k];
      let any = false;
      for (let pos = lo; pos < hi; pos++) {
        const w = this.idAt(pos);
        for (let p = starts[w], end = starts[w + 1]; p < end; p++) {
          const link = postings[p];
          if (matched[link] === k) { matched[link] = k + 1; any = true; }
        }
      }
      if (!any) return { ids: [], missing };
    }
    const all = terms.length;

    // Matched words per hit, each word counted once, and whole-word terms.
    wordHits.fill(0);
    wholeHits.fill(0);
    wordSeen.fill(0);
    let maxWords = 0;
    for (let k = 0; k < terms.length; k++) {
      const [lo, hi] = ranges[k];
      for (let pos = lo; pos < hi; pos++) {
        const w = this.idAt(pos);
        if (wordSeen[w]) continue;
        wordSeen[w] = 1;
        for (let p = starts[w], end = starts[w + 1]; p < end; p++) {
          const link = postings[p];
          if (matched[link] === all && ++wordHits[link] > maxWords) maxWords = wordHits[link];
        }
      }
      if (this.words[this.idAt(lo)] === terms[k]) {
        const w = this.idAt(lo);
        for (let p = starts[w], end = starts[w + 1]; p < end; p++) {
          const link = postings[p];
          if (matched[link] === all && wholeHits[link] === k) wholeHits[link] = k + 1;
        }
      }
    }

    // One number per hit sorts it: whole-word hits first, then more matched
    // words, then the link's first appearance in the file.
    const linkCount = this.links.length;
    const perWordCount = linkCount;
    const perWhole = (maxWords + 1) * perWordCount;
    const keys = [];
    for (let link = 0; link < linkCount; link++) {
      if (matched[link] !== all) continue;
      const partly = wholeHits[link] === all ? 0 : 1;
      keys.push(partly * perWhole + (maxWords - wordHits[link]) * perWordCount + link);
    }
    const sorted = Float64Array.from(keys).sort();
    const ids = new Int32Array(sorted.length);
    for (let i = 0; i < sorted.length; i++) ids[i] = sorted[i] % perWordCount;
    return { ids, missing };
  }

  // Up to `max` words that begin with `prefix` (the prefix itself excluded),
  // those on the most pages first.
  suggest(prefix, max = MAX_SUGGESTIONS) {
    if (prefix === '') return [];
    const [lo, hi] = this.range(prefix);
    const best = [];  // [pages, position], best first
    for (let pos = lo; pos < hi; pos++) {
      const w = this.idAt(pos);
      if (this.words[w] === prefix) continue;
      const pages = this.pages(w);
      if (best.length === max && best[max - 1][0] >= pages) continue;
      let at = best.length;
      while (at > 0 && best[at - 1][0] < pages) at--;
      best.splice(at, 0, [pages, pos]);
      if (best.length > max) best.pop();
    }
    return best.map(([pages, pos]) => ({ word: this.wordAt(pos), pages }));
  }
}

// Words of wordlist.txt, for suggestions until the index has arrived.
export class WordList {
  constructor(text) {
    this.words = text.split('\n').map((line) => (line.endsWith('\r') ? line.slice(0, -1) : line))
      .filter((line) => line !== '');
    for (let i = 1; i < this.words.length; i++) {
      if (compareWords(this.words[i - 1], this.words[i]) > 0) {
        this.words.sort(compareWords);
        break;
      }
    }
  }

  suggest(prefix, max = MAX_SUGGESTIONS) {
    if (prefix === '') return [];
    const [lo, hi] = prefixRange(this.words.length, (i) => this.words[i], prefix);
    const out = [];
    for (let pos = lo; pos < hi && out.length < max; pos++) {
      if (this.words[pos] !== prefix) out.push({ word: this.words[pos], pages: 0 });
    }
    return out;
  }
}

// The site's start page: "" or "/", or the shortest link when every other
// link lies below it ("/wp" for "/wp/2024/03/post", "/wp/impressum.html").
export function findStartLink(links) {
  if (links.length < 2) return null;
  let shortest = links[0];
  for (const link of links) if (link.length < shortest.length) shortest = link;
  const base = shortest.endsWith('/') ? shortest : `${shortest}/`;
  for (const link of links) {
    if (link !== shortest && !link.startsWith(base)) return null;
  }
  return shortest;
}

// ---------------------------------------------------------------------------
// How a hit is shown

const MONTHS = ['Januar', 'Februar', 'März', 'April', 'Mai', 'Juni', 'Juli', 'August',
  'September', 'Oktober', 'November', 'Dezember'];

export function isStartLink(link, startLink, prefix) {
  if (link === '' || link === '/' || link === startLink) return true;
  if (!prefix) return false;
  return link === prefix || link === prefix.replace(/\/+$/, '');
}

// A readable title: the last path segment, hyphens as spaces.
export function titleFromLink(link, startLink = null, prefix = '') {
  if (isStartLink(link, startLink, prefix)) return 'Startseite';
  const path = link.replace(/[?#].*$/, '').replace(/\/+$/, '');
  let segment = path.slice(path.lastIndexOf('/') + 1);
  try {
    segment = decodeURIComponent(segment);
  } catch {
    // keep it as it stands
  }
  segment = segment.replace(/\.html?$/i, '').replace(/[-_]+/g, ' ').trim();
  if (segment === '') return link;
  const first = String.fromCodePoint(segment.codePointAt(0));
  const upper = first.toUpperCase();
  return upper.length === first.length ? upper + segment.slice(first.length) : segment;
}

// { text: "März 2024", datetime: "2024-03" } when the link holds /YYYY/MM/, else null.
export function dateFromLink(link) {
  const match = /\/(\d{4})\/(\d{2})\//.exec(link);
  if (!match) return null;
  const month = Number(match[2]);
  if (month < 1 || month > 12) return null;
  return { text: `${MONTHS[month - 1]} ${match[1]}`, datetime: `${match[1]}-${match[2]}` };
}

// The parts of `title` where a word begins with one of the terms, as
// [start, end) UTF-16 ranges, merged and in order.
export function highlightRanges(title, terms) {
  const points = [...title];
  const lowered = points.map((ch) => String.fromCodePoint(lowerCodePoint(ch.codePointAt(0))));
  const offsets = [0];
  for (const ch of points) offsets.push(offsets[offsets.length - 1] + ch.length);
  const marks = [];
  for (let i = 0; i < points.length; i++) {
    if (i > 0 && /[\p{L}\p{N}]/u.test(points[i - 1])) continue;  // not a word start
    for (const term of terms) {
      let j = i;
      let rest = term;
      while (rest !== '' && j < points.length && rest.startsWith(lowered[j])) {
        rest = rest.slice(lowered[j].length);
        j++;
      }
      if (rest === '') marks.push([offsets[i], offsets[j]]);
    }
  }
  marks.sort((a, b) => a[0] - b[0] || b[1] - a[1]);
  const merged = [];
  for (const [start, end] of marks) {
    const last = merged[merged.length - 1];
    if (last && start <= last[1]) last[1] = Math.max(last[1], end);
    else merged.push([start, end]);
  }
  return merged;
}

// ---------------------------------------------------------------------------
// The worker: loads the data, answers queries

const PROGRESS_INTERVAL_MS = 100;

class DataError extends Error {}

function fileName(url) {
  try {
    const path = new URL(url).pathname;
    return decodeURIComponent(path.slice(path.lastIndexOf('/') + 1)) || url;
  } catch {
    return url;
  }
}

async function fetchData(url, what) {
  let response;
  try {
    response = await fetch(url);
  } catch {
    throw new DataError(`${what} (${fileName(url)}) konnte nicht geladen werden: keine Verbindung zum Server.`);
  }
  if (response.status === 404 || response.status === 410) {
    throw new DataError(`${what} (${fileName(url)}) wurde nicht gefunden (HTTP ${response.status}).`);
  }
  if (!response.ok) {
    throw new DataError(`${what} (${fileName(url)}) konnte nicht geladen werden (HTTP ${response.status}).`);
  }
  return response;
}

async function loadIndex(url, onProgress) {
  const what = 'Der Suchindex';
  const response = await fetchData(url, what);
  const encoding = response.headers.get('content-encoding');
  const length = Number(response.headers.get('content-length'));
  // A compressed response's length is not the length of the bytes read.
  const total = length > 0 && (!encoding || encoding === 'identity') ? length : 0;
  const parser = new IndexParser();
  let loaded = 0;
  try {
    if (response.body && response.body.getReader) {
      const reader = response.body.getReader();
      for (;;) {
        let chunk;
        try {
          chunk = await reader.read();
        } catch {
          throw new DataError(`${what} (${fileName(url)}) konnte nicht vollständig geladen werden: die Verbindung brach ab.`);
        }
        if (chunk.done) break;
        try {
          parser.push(chunk.value);
        } catch (error) {
          reader.cancel().catch(() => {});
          throw error;
        }
        loaded += chunk.value.length;
        onProgress(loaded, total);
      }
    } else {
      const bytes = new Uint8Array(await response.arrayBuffer());
      loaded = bytes.length;
      parser.push(bytes);
      onProgress(loaded, total);
    }
    const data = parser.finish();
    if (data.words.length === 0) throw new DataError(`${what} (${fileName(url)}) enthält keine Wörter.`);
    return new SearchIndex(data);
  } catch (error) {
    if (error instanceof IndexFormatError) {
      throw new DataError(`${what} (${fileName(url)}) ist beschädigt: ${error.message}.`);
    }
    throw error;
  }
}

async function loadWordList(url) {
  const what = 'Die Wortliste';
  const response = await fetchData(url, what);
  let text;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(await response.arrayBuffer());
  } catch {
    throw new DataError(`${what} (${fileName(url)}) ist beschädigt: kein gültiger UTF-8-Text.`);
  }
  // Words never begin with "<" (the indexer trims it): this is a web page.
  if (/^\s*</.test(text)) throw new DataError(`${what} (${fileName(url)}) ist beschädigt: sie enthält eine Webseite.`);
  return new WordList(text);
}

// The bytes of a bundle file, or of `range` ([first, last]) of it when the
// server honours ranges (`partial`); a server that ignores them sends it whole.
async function fetchBundleBytes(url, range) {
  const response = await fetch(url, range ? { headers: { Range: `bytes=${range[0]}-${range[1]}` } } : {});
  if (!response.ok) throw new DataError(`Das Suchbündel (${fileName(url)}) konnte nicht geladen werden (HTTP ${response.status}).`);
  return { bytes: new Uint8Array(await response.arrayBuffer()), partial: response.status === 206 };
}

async function openBundle(indexUrl) {
  try {
    return await Bundle.open(indexUrl, fetchBundleBytes);
  } catch {
    return null;  // no bundle here: index.json and wordlist.txt answer
  }
}

function startWorker(scope) {
  let bundle = null;
  let index = null;
  let wordList = null;
  let indexState = 'idle';  // idle, loading, ready, failed
  let pending = null;       // the latest query while the index loads
  let lastIds = null;
  let lastQueryId = -1;
  let lastTerms = [];

  const post = (message) => scope.postMessage(message);

  async function bundleDetails(ids, terms) {
    const pages = await Promise.all(Array.from(ids, (p) => bundle.page(p)));
    return pages.map((page) => ({
      link: page.link, title: page.title, date: page.date, excerpt: excerpt(page.blocks, terms, lowerCase),
    }));
  }

  async function answerFromBundle(query) {
    const { id, text, count, suggest } = query;
    const { terms, short } = parseQuery(text);
    const suggestions = suggest ? await bundle.suggest(lastTerm(text).prefix, MAX_SUGGESTIONS) : [];
    const { ids, missing } = terms.length > 0 ? await bundle.search(terms) : { ids: [], missing: [] };
    const hits = await bundleDetails(ids.slice(0, count), terms);
    lastIds = ids;
    lastQueryId = id;
    lastTerms = terms;
    post({
      type: 'result', id, text, suggest, ready: true, terms, short, missing, total: ids.length,
      links: hits.map((h) => h.link), details: hits, suggestions,
    });
  }

  function answer(query) {
    if (bundle) {
      answerFromBundle(query).catch((error) => post({ type: 'fault', message: messageOf(error) }));
      return;
    }
    const { id, text, count, suggest } = query;
    const source = index || wordList;
    const suggestions = suggest && source ? source.suggest(lastTerm(text).prefix) : [];
    const { terms, short } = parseQuery(text);
    if (!index) {
      pending = query;
      post({ type: 'result', id, text, suggest, ready: false, terms, short, suggestions });
      return;
    }
    const { ids, missing } = terms.length > 0 ? index.search(terms) : { ids: [], missing: [] };
    lastIds = ids;
    lastQueryId = id;
    const links = Array.from(ids.subarray ? ids.subarray(0, count) : ids.slice(0, count), (l) => index.links[l]);
    post({ type: 'result', id, text, suggest, ready: true, terms, short, missing, total: ids.length, links, suggestions });
  }

  async function load(indexUrl, wordListUrl) {
    indexState = 'loading';
    bundle = await openBundle(indexUrl);
    if (bundle) {
      indexState = 'ready';
      post({ type: 'ready', words: bundle.manifest.words, links: bundle.manifest.pages, startLink: null, bundle: true });
      if (pending) {
        const query = pending;
        pending = null;
        answer(query);
      }
      return;
    }
    loadWordList(wordListUrl).then((list) => {
      wordList = list;
      post({ type: 'wordlist', words: list.words.length });
      if (!index && pending) answer(pending);
    }, (error) => {
      post({ type: 'wordlist-error', message: messageOf(error) });
    });
    // At most one progress message per interval, the last one never dropped.
    let lastPost = 0;
    let timer = 0;
    let latest = null;
    const postProgress = () => {
      timer = 0;
      lastPost = Date.now();
      post({ type: 'progress', ...latest });
    };
    try {
      index = await loadIndex(indexUrl, (loaded, total) => {
        latest = { loaded, total };
        const wait = lastPost + PROGRESS_INTERVAL_MS - Date.now();
        if (wait <= 0) postProgress();
        else if (!timer) timer = setTimeout(postProgress, wait);
      });
      clearTimeout(timer);
      indexState = 'ready';
      post({ type: 'ready', words: index.words.length, links: index.links.length, startLink: index.startLink });
      if (pending) {
        const query = pending;
        pending = null;
        answer(query);
      }
    } catch (error) {
      clearTimeout(timer);
      indexState = 'failed';
      post({ type: 'index-error', message: messageOf(error) });
    }
  }

  scope.addEventListener('message', (event) => {
    const message = event.data || {};
    try {
      if (message.type === 'load' && indexState === 'idle') {
        load(message.index, message.wordList);
      } else if (message.type === 'query') {
        answer(message);
      } else if (message.type === 'more' && bundle && message.id === lastQueryId) {
        const { id, from, count } = message;
        bundleDetails(lastIds.slice(from, from + count), lastTerms).then((hits) => {
          post({ type: 'more', id, from, links: hits.map((h) => h.link), details: hits });
        }, (error) => post({ type: 'fault', message: messageOf(error) }));
      } else if (message.type === 'more' && index && message.id === lastQueryId) {
        const slice = lastIds.slice(message.from, message.from + message.count);
        post({ type: 'more', id: message.id, from: message.from, links: Array.from(slice, (l) => index.links[l]) });
      }
    } catch (error) {
      post({ type: 'fault', message: messageOf(error) });
    }
  });
}

function messageOf(error) {
  if (error instanceof DataError) return error.message;
  return `Interner Fehler der Suche: ${error && error.message ? error.message : String(error)}`;
}

// ---------------------------------------------------------------------------
// The page: the search box

export const PAGE_SIZE = 20;
const URL_DELAY_MS = 300;
let boxCount = 0;

function element(tag, attributes = {}, text = '') {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  if (text) node.textContent = text;
  return node;
}

// Only relative links and http(s) are linked; any other scheme (javascript:,
// data:, vbscript:, and those not yet known) is shown as text. Browsers drop
// tabs, newlines and leading control characters and spaces before reading
// the scheme, so the test does too.
export function isSafeHref(link) {
  // eslint-disable-next-line no-control-regex -- the C0 controls are what is meant
  const scheme = /^([^/?#]*?):/.exec(link.replace(/[\u0000-\u0020]/g, ''));
  return !scheme || /^https?$/i.test(scheme[1]);
}

function formatBytes(bytes) {
  const mb = bytes / 1e6;
  return mb >= 10 ? `${Math.round(mb)} MB` : `${mb.toFixed(1).replace('.', ',')} MB`;
}

function quoteTerms(list) {
  return list.map((term) => `»${term}«`).join(', ');
}

// Appends `text` to `node`, each place where a term begins a word in a mark.
function appendMarked(node, text, terms) {
  let at = 0;
  for (const [start, end] of highlightRanges(text, terms)) {
    if (start > at) node.append(text.slice(at, start));
    node.append(element('mark', {}, text.slice(start, end)));
    at = end;
  }
  if (at < text.length) node.append(text.slice(at));
}

// "2021-03-14" or "2021-03" as the page shows a date.
function dateFromBundle(date) {
  const m = /^(\d{4})-(\d{2})(?:-(\d{2}))?$/.exec(date || '');
  if (!m) return null;
  const month = MONTHS[Number(m[2]) - 1];
  if (!month) return null;
  return { datetime: date, text: m[3] ? `${Number(m[3])}. ${month} ${m[1]}` : `${month} ${m[1]}` };
}

class SearchBox {
  constructor(host) {
    const suffix = boxCount++ === 0 ? '' : `-${boxCount}`;
    this.host = host;
    this.indexUrl = new URL(host.dataset.index || 'index.json', document.baseURI).href;
    this.wordListUrl = new URL(host.dataset.wordlist || 'wordlist.txt', document.baseURI).href;
    this.prefix = host.dataset.prefix || '';
    this.worker = null;
    this.started = false;
    this.ready = false;
    this.indexError = '';
    this.wordListError = '';
    this.progress = null;
    this.startLink = null;
    this.queryId = 0;
    this.dismissedQuery = -1;  // the query whose suggestions Escape closed
    this.answer = null;     // the latest answered query's result
    this.shown = 0;
    this.suggestions = [];
    this.active = -1;
    this.urlTimer = 0;
    this.typingEntry = false;
    this.build(suffix);
    this.bind();
    const q = new URLSearchParams(location.search).get('q') || '';
    if (q) this.input.value = q;
    if (q || host.dataset.load === 'eager') this.start();
    this.query(this.input.value, false);
  }

  build(suffix) {
    const host = this.host;
    host.classList.add('sitedex');
    host.replaceChildren();
    const form = element('form', { class: 'sitedex-form', role: 'search', action: '', method: 'get' });
    const label = element('label', { class: 'sitedex-label', for: `sitedex-q${suffix}` },
      host.dataset.label || 'Suche auf dieser Website');
    const field = element('div', { class: 'sitedex-field' });
    this.input = element('input', {
      type: 'search', id: `sitedex-q${suffix}`, name: 'q', class: 'sitedex-input',
      role: 'combobox', 'aria-autocomplete': 'list', 'aria-expanded': 'false',
      'aria-controls': `sitedex-suggestions${suffix}`, autocomplete: 'off', autocapitalize: 'off',
      spellcheck: 'false', enterkeyhint: 'search', placeholder: host.dataset.placeholder || 'Suchbegriff … (Taste /)',
    });
    this.listbox = element('ul', {
      id: `sitedex-suggestions${suffix}`, class: 'sitedex-suggestions', role: 'listbox', 'aria-label': 'Vorschläge',
    });
    this.listbox.hidden = true;
    this.optionPrefix = `sitedex-suggestion${suffix}-`;
    field.append(this.input, this.listbox);
    form.append(label, field);
    this.form = form;
    this.status = element('p', { class: 'sitedex-status', role: 'status' });
    this.results = element('ol', { id: `sitedex-results${suffix}`, class: 'sitedex-results', 'aria-label': 'Suchergebnisse' });
    this.more = element('button', { type: 'button', class: 'sitedex-more' });
    this.more.hidden = true;
    host.append(form, this.status, this.results, this.more);
  }

  bind() {
    const input = this.input;
    const start = () => this.start();
    input.addEventListener('focus', start);
    input.addEventListener('pointerdown', start);
    input.addEventListener('input', () => {
      this.start();
      this.query(input.value, true);
      this.scheduleUrl();
    });
    input.addEventListener('keydown', (event) => this.onInputKey(event));
    input.addEventListener('blur', () => {
      this.closeSuggestions();
      this.commitUrl();
    });
    this.form.addEventListener('submit', (event) => {
      event.preventDefault();
      this.commitUrl();
    });
    this.listbox.addEventListener('mousedown', (event) => event.preventDefault());
    this.listbox.addEventListener('click', (event) => {
      const option = event.target.closest('[role="option"]');
      if (option) this.accept(Number(option.dataset.index));
    });
    this.results.addEventListener('keydown', (event) => this.onResultKey(event));
    this.more.addEventListener('click', () => this.showMore());
    this.more.addEventListener('keydown', (event) => {
      if (event.key !== 'ArrowUp') return;
      event.preventDefault();
      this.focusHit(this.hitLinks().length - 1);
    });
    window.addEventListener('popstate', () => {
      clearTimeout(this.urlTimer);
      this.urlTimer = 0;
      this.typingEntry = false;
      const q = new URLSearchParams(location.search).get('q') || '';
      if (q === this.input.value) return;
      this.input.value = q;
      if (q) this.start();
      this.query(q, false);
    });
  }

  start() {
    if (this.started) return;
    this.started = true;
    this.renderStatus();
    try {
      try {
        this.worker = new Worker(import.meta.url, { type: 'module', name: 'sitedex-search' });
      } catch {
        // A module from another origin cannot be a worker directly.
        const source = `import ${JSON.stringify(import.meta.url)};`;
        const blob = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
        this.worker = new Worker(blob, { type: 'module', name: 'sitedex-search' });
      }
    } catch {
      this.fail('Die Suche konnte nicht gestartet werden: dieser Browser kann keine Web Worker starten.');
      return;
    }
    this.worker.addEventListener('message', (event) => this.onMessage(event.data));
    this.worker.addEventListener('error', (event) => {
      event.preventDefault();
      this.fail('Die Suche konnte nicht gestartet werden: sitedex-search.js ließ sich nicht als Worker laden.');
    });
    this.worker.postMessage({ type: 'load', index: this.indexUrl, wordList: this.wordListUrl });
  }

  fail(message) {
    this.indexError = message;
    this.renderStatus();
    this.emit('sitedex-error', { message });
  }

  // Sends a query to the worker; `suggest` asks for suggestions as well.
  query(text, suggest = true) {
    this.current = text;
    const id = ++this.queryId;
    if (!suggest) this.closeSuggestions();
    if (!this.worker) {
      this.renderStatus();
      return;
    }
    this.worker.postMessage({ type: 'query', id, text, suggest, count: PAGE_SIZE });
  }

  onMessage(message) {
    switch (message.type) {
      case 'progress':
        this.progress = message;
        if (!this.ready && !this.indexError) this.renderStatus();
        this.emit('sitedex-progress', { loaded: message.loaded, total: message.total });
        break;
      case 'wordlist':
        this.emit('sitedex-wordlist', { words: message.words });
        break;
      case 'wordlist-error':
        this.wordListError = message.message;
        this.renderStatus();
        this.emit('sitedex-error', { message: message.message });
        break;
      case 'ready':
        this.ready = true;
        this.startLink = message.startLink;
        if (!this.current) this.renderStatus();  // else the answer follows
        this.emit('sitedex-ready', { words: message.words, links: message.links });
        break;
      case 'index-error':
        this.fail(message.message);
        break;
      case 'fault':
        this.fail(message.message);
        break;
      case 'result':
        if (message.id === this.queryId) this.onResult(message);
        break;
      case 'more':
        if (this.answer && message.id === this.answer.id && message.from === this.shown) {
          this.appendHits(message.links, true, message.details);
        }
        break;
      default:
        break;
    }
  }

  onResult(result) {
    if (result.suggest && result.id !== this.dismissedQuery && document.activeElement === this.input) {
      this.showSuggestions(result.suggestions);
    }
    if (!result.ready) {
      this.renderStatus();
      return;
    }
    this.answer = result;
    // Typing on often leaves the hits as they are: then the list stays.
    const shape = `${result.total}\u0001${result.terms.join('\u0000')}\u0001${result.links.join('\u0000')}`;
    if (shape !== this.shownShape || this.shown !== result.links.length) {
      this.shownShape = shape;
      this.results.replaceChildren();
      this.shown = 0;
      this.appendHits(result.links, false, result.details);
    }
    this.renderStatus();
    this.emit('sitedex-results', { query: result.text, total: result.total, shown: this.shown });
  }

  emit(type, detail) {
    this.host.dispatchEvent(new CustomEvent(type, { detail, bubbles: true }));
  }

  // ----- status

  renderStatus() {
    this.status.textContent = this.statusText();
    this.status.classList.toggle('sitedex-status-error', Boolean(this.indexError));
  }

  statusText() {
    const text = this.current || '';
    if (this.indexError) return this.indexError;
    if (!this.started) return '';
    if (!this.ready) {
      let line = 'Suchindex wird geladen …';
      const p = this.progress;
      if (p && p.total > 0 && p.loaded <= p.total) line += ` ${Math.min(99, Math.floor((p.loaded / p.total) * 100))} %`;
      else if (p) line += ` ${formatBytes(p.loaded)}`;
      if (this.wordListError) line += ` ${this.wordListError} Vorschläge gibt es erst mit dem Suchindex.`;
      return line;
    }
    const answer = this.answer;
    if (splitWhiteSpace(text).length === 0) return 'Suchindex bereit. Suchbegriffe eingeben.';
    if (!answer || answer.text !== text) return 'Suche läuft …';
    const shown = splitWhiteSpace(text).join(' ');
    const tooShort = answer.short.length > 0
      ? ` ${quoteTerms(answer.short)} ${answer.short.length === 1 ? 'ist' : 'sind'} zu kurz und ${answer.short.length === 1 ? 'wird' : 'werden'} nicht gesucht.`
      : '';
    if (answer.terms.length === 0) {
      return `Keine Treffer (0) für »${shown}«: Suchbegriffe brauchen mindestens drei Zeichen.`;
    }
    if (answer.missing.length > 0) {
      const verb = answer.missing.length === 1 ? 'kommt' : 'kommen';
      return `Keine Treffer (0) für »${shown}«: ${quoteTerms(answer.missing)} ${verb} auf keiner Seite vor.${tooShort}`;
    }
    if (answer.total === 0) {
      return `Keine Treffer (0) für »${shown}«: keine Seite enthält alle Suchbegriffe.${tooShort}`;
    }
    return `${answer.total} Treffer für »${shown}«${tooShort ? `.${tooShort}` : ''}`;
  }

  // ----- hits

  appendHits(links, focusFirst, details = null) {
    const fragment = document.createDocumentFragment();
    const terms = this.answer ? this.answer.terms : [];
    let first = null;
    for (const [i, link] of links.entries()) {
      const item = this.renderHit(link, terms, details ? details[i] : null);
      if (!first) first = item;
      fragment.append(item);
    }
    this.results.append(fragment);
    this.shown += links.length;
    const rest = this.answer ? this.answer.total - this.shown : 0;
    this.more.hidden = rest <= 0;
    if (rest > 0) this.more.textContent = `Weitere ${Math.min(PAGE_SIZE, rest)} Treffer anzeigen (${this.shown} von ${this.answer.total} angezeigt)`;
    if (focusFirst && first) {
      const anchor = first.querySelector('a');
      if (anchor) anchor.focus();
    }
  }

  // `detail` (from the bundle): the page's title, date and excerpt.
  renderHit(link, terms, detail = null) {
    const item = element('li', { class: 'sitedex-hit' });
    const anchor = element('a', { class: 'sitedex-hit-title' });
    if (isSafeHref(link)) anchor.setAttribute('href', link);
    appendMarked(anchor, detail ? detail.title : titleFromLink(link, this.startLink, this.prefix), terms);
    const meta = element('p', { class: 'sitedex-hit-meta' });
    const date = detail ? dateFromBundle(detail.date) : dateFromLink(link);
    if (date) meta.append(element('time', { class: 'sitedex-hit-date', datetime: date.datetime }, date.text), ' ');
    meta.append(element('span', { class: 'sitedex-hit-url' }, link));
    item.append(anchor, meta);
    if (detail && detail.excerpt) {
      const text = element('p', { class: 'sitedex-excerpt' });
      appendMarked(text, detail.excerpt, terms);
      item.append(text);
    }
    return item;
  }

  showMore() {
    if (!this.answer || !this.worker) return;
    this.worker.postMessage({ type: 'more', id: this.answer.id, from: this.shown, count: PAGE_SIZE });
  }

  // ----- suggestions (ARIA combobox)

  showSuggestions(list) {
    const { prefix } = lastTerm(this.input.value);
    const shape = `${prefix}\u0001${list.map(({ word, pages }) => `${word}\u0000${pages}`).join('\u0001')}`;
    if (shape === this.suggestionShape && this.active < 0) {
      this.suggestions = list;
      this.setExpanded(list.length > 0);
      return;
    }
    this.suggestionShape = shape;
    this.suggestions = list;
    this.active = -1;
    this.input.removeAttribute('aria-activedescendant');
    const options = list.map(({ word, pages }, i) => {
      const option = element('li', {
        role: 'option', id: `${this.optionPrefix}${i}`, class: 'sitedex-suggestion', 'aria-selected': 'false',
      });
      option.dataset.index = String(i);
      const label = element('span', { class: 'sitedex-suggestion-word' });
      if (word.startsWith(prefix)) label.append(prefix, element('b', {}, word.slice(prefix.length)));
      else label.append(word);
      option.append(label);
      if (pages > 0) {
        option.append(element('span', { class: 'sitedex-suggestion-pages' }, pages === 1 ? '1 Seite' : `${pages} Seiten`));
      }
      return option;
    });
    this.listbox.replaceChildren(...options);
    this.setExpanded(options.length > 0);
  }

  setExpanded(open) {
    this.listbox.hidden = !open;
    this.input.setAttribute('aria-expanded', open ? 'true' : 'false');
    if (!open) {
      this.active = -1;
      this.input.removeAttribute('aria-activedescendant');
    }
  }

  closeSuggestions() {
    this.setExpanded(false);
  }

  isOpen() {
    return !this.listbox.hidden && this.suggestions.length > 0;
  }

  setActive(index) {
    const options = this.listbox.children;
    if (this.active >= 0 && options[this.active]) options[this.active].setAttribute('aria-selected', 'false');
    this.active = index;
    if (index < 0) {
      this.input.removeAttribute('aria-activedescendant');
      return;
    }
    const option = options[index];
    option.setAttribute('aria-selected', 'true');
    this.input.setAttribute('aria-activedescendant', option.id);
    option.scrollIntoView({ block: 'nearest' });
  }

  accept(index) {
    const choice = this.suggestions[index];
    if (!choice) return;
    const value = this.input.value;
    const { start } = lastTerm(value);
    this.input.value = value.slice(0, start) + choice.word;
    this.input.focus();
    this.query(this.input.value, false);
    this.commitUrl();
  }

  hitLinks() {
    return [...this.results.querySelectorAll('a[href]')];
  }

  focusHit(index) {
    const links = this.hitLinks();
    if (index >= 0 && index < links.length) {
      links[index].focus();
      return true;
    }
    if (index >= links.length && !this.more.hidden) {
      this.more.focus();
      return true;
    }
    return false;
  }

  onInputKey(event) {
    if (event.isComposing) return;
    const open = this.isOpen();
    switch (event.key) {
      case 'ArrowDown':
        event.preventDefault();
        if (open && this.active < this.suggestions.length - 1) this.setActive(this.active + 1);
        else if (this.focusHit(0)) this.closeSuggestions();
        else if (!open && this.suggestions.length > 0) this.setExpanded(true);
        break;
      case 'ArrowUp':
        if (open) {
          event.preventDefault();
          this.setActive(this.active > 0 ? this.active - 1 : -1);
        }
        break;
      case 'Enter':
        event.preventDefault();
        if (open && this.active >= 0) {
          this.accept(this.active);
        } else {
          this.closeSuggestions();
          this.commitUrl();
        }
        break;
      case 'Escape':
        event.preventDefault();
        if (open) {
          this.closeSuggestions();
          // The answer to the text as it stands may still be on its way:
          // it must not open them again.
          this.dismissedQuery = this.queryId;
        } else if (this.input.value !== '') {
          this.input.value = '';
          this.query('', false);
          this.commitUrl();
        }
        break;
      default:
        break;
    }
  }

  onResultKey(event) {
    const links = this.hitLinks();
    const at = links.indexOf(document.activeElement);
    if (at < 0) return;
    switch (event.key) {
      case 'ArrowDown':
        event.preventDefault();
        this.focusHit(at + 1);
        break;
      case 'ArrowUp':
        event.preventDefault();
        if (at > 0) this.focusHit(at - 1);
        else this.input.focus();
        break;
      case 'Escape':
        event.preventDefault();
        this.input.focus();
        break;
      default:
        break;
    }
  }

  // ----- the q parameter

  scheduleUrl() {
    clearTimeout(this.urlTimer);
    this.urlTimer = setTimeout(() => {
      this.urlTimer = 0;
      this.writeUrl(this.typingEntry ? 'replace' : 'push');
      this.typingEntry = true;
    }, URL_DELAY_MS);
  }

  // Ends a query's history entry: the next query typed gets a new one.
  commitUrl() {
    if (this.urlTimer) {
      clearTimeout(this.urlTimer);
      this.urlTimer = 0;
      this.writeUrl(this.typingEntry ? 'replace' : 'push');
    } else if (!this.typingEntry) {
      this.writeUrl('push');
    }
    this.typingEntry = false;
  }

  writeUrl(mode) {
    const q = this.input.value.trim();
    const url = new URL(location.href);
    if ((url.searchParams.get('q') || '') === q) return;
    if (q) url.searchParams.set('q', q);
    else url.searchParams.delete('q');
    const state = { sitedexQuery: q };
    if (mode === 'push') history.pushState(state, '', url);
    else history.replaceState(state, '', url);
  }
}

function stylesheetLoaded() {
  return [...document.querySelectorAll('link[rel~="stylesheet"]')].some((link) => /sitedex-search\.css(\?|#|$)/.test(link.href));
}

// Builds the box into every element with data-sitedex-search, and adds the
// stylesheet beside this module unless the page has it (or opts out with
// data-stylesheet="none").
export function init(root = document) {
  const hosts = [...root.querySelectorAll('[data-sitedex-search]')].filter((host) => !host.sitedexBox);
  if (hosts.length === 0) return [];
  if (!stylesheetLoaded() && hosts.every((host) => host.dataset.stylesheet !== 'none')) {
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = new URL('sitedex-search.css', import.meta.url).href;
    document.head.append(link);
  }
  const boxes = hosts.map((host) => {
    host.sitedexBox = new SearchBox(host);
    return host.sitedexBox;
  });
  if (boxes.length > 0) {
    document.addEventListener('keydown', (event) => {
      if (event.key !== '/' || event.ctrlKey || event.metaKey || event.altKey || event.defaultPrevented) return;
      const target = event.target;
      if (target instanceof Element &&
          (target.closest('input, textarea, select, [contenteditable]:not([contenteditable="false"])'))) return;
      event.preventDefault();
      boxes[0].input.focus();
    });
  }
  return boxes;
}

// ---------------------------------------------------------------------------
// Start

const inWorker = typeof WorkerGlobalScope !== 'undefined' && globalThis instanceof WorkerGlobalScope;
if (inWorker) {
  startWorker(globalThis);
} else if (typeof document !== 'undefined') {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => init());
  else init();
}
