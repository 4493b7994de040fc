// index.json, parsed as it streams in, and wordlist.txt: the search data of
// a site without a bundle, with their own ranking and suggestions.
import { MAX_SUGGESTIONS, compareWords, prefixRange } from './sitedex-query.js';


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
