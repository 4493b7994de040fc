// The search bundle (folder sitedex/ beside index.json): decoding its files
// and answering queries from the word shards a query needs, with titles,
// dates and excerpts from the page groups, fetched by byte range where the
// server allows it. The format is doc/bundle-format.md.

import { STEM_MARK, analyzerFor, trimPunctuation } from './sitedex-analysis.js';
import { compareWords, lowerCase, splitWhiteSpace } from './sitedex-query.js';
import { rankPages } from './sitedex-rank.js';

export const MANIFEST = 'sitedex/manifest.json';
// The manifest's "format" this reader reads; it refuses any other.
export const FORMAT = 3;
// Words are kept for prefix search up to this many UTF-8 bytes: a longer
// term is looked up by its beginning, as the bundle stores the word.
export const PREFIX_WORD_BYTES = 64;
// A record is fetched in ranges up to this many bytes: beyond, its excerpt
// comes from what is there, so that no page makes a search fetch more.
export const RECORD_FETCH_BYTES = 64 * 1024;
const encoder = new TextEncoder();
// Bytes of a page record fetched first: its link, title, date and the start
// of its text, where most excerpts are; the rest only when they are not.
export const HEAD_BYTES = 2048;
const EXCERPT_WORDS = 30;
const decoder = new TextDecoder();

// Unsigned LEB128 at bytes[at.pos]; advances at.pos.
export function readVarint(bytes, at) {
  let value = 0;
  let scale = 1;
  for (;;) {
    if (at.pos >= bytes.length) throw new Error('Bündeldatei abgeschnitten');
    const b = bytes[at.pos++];
    value += (b & 0x7f) * scale;
    if (b < 0x80) return value;
    scale *= 128;
  }
}

function readText(bytes, at) {
  const n = readVarint(bytes, at);
  if (at.pos + n > bytes.length) throw new Error('Bündeldatei abgeschnitten');
  const text = decoder.decode(bytes.subarray(at.pos, at.pos + n));
  at.pos += n;
  return text;
}

// A word shard: words in byte order, each with its pages (ascending), its
// weights and title flags (weight << 1 | inTitle). After the word and its
// page count: a byte k | w << 5, the titled postings' places as differences,
// the bit stream's length, then the stream, least significant bit first:
// each page's gap less one in a Rice code with parameter k, then each
// weight less one in w bits.
export function decodeShard(bytes) {
  const words = [];
  const at = { pos: 0 };
  while (at.pos < bytes.length) {
    const word = readText(bytes, at);
    const n = readVarint(bytes, at);
    if (at.pos >= bytes.length) throw new Error('Bündeldatei abgeschnitten');
    const k = bytes[at.pos] & 31;
    const w = bytes[at.pos++] >> 5;
    const flags = new Uint8Array(n);
    let place = 0;
    for (let t = readVarint(bytes, at); t > 0; t--) {
      place += readVarint(bytes, at);
      if (place >= n) throw new Error('Bündeldatei beschädigt');
      flags[place] = 1;
    }
    const size = readVarint(bytes, at);
    const end = at.pos + size;
    if (end > bytes.length) throw new Error('Bündeldatei abgeschnitten');
    let pos = at.pos;
    let used = 0;
    const bit = () => {
      if (pos >= end) throw new Error('Bündeldatei abgeschnitten');
      const b = (bytes[pos] >> used) & 1;
      if (++used === 8) { used = 0; pos++; }
      return b;
    };
    // Up to 31 bits: multiplication, since shifts are 32-bit signed.
    const bits = (count) => {
      let value = 0;
      for (let i = 0, scale = 1; i < count; i++, scale *= 2) value += bit() * scale;
      return value;
    };
    const pages = new Uint32Array(n);
    let page = -1;
    for (let i = 0; i < n; i++) {
      let q = 0;
      while (bit() === 1) q++;
      page += q * 2 ** k + bits(k) + 1;
      pages[i] = page;
    }
    for (let i = 0; i < n; i++) flags[i] |= (bits(w) + 1) << 1;
    at.pos = end;
    words.push({ word, pages, flags });
  }
  return words;
}

export function readU32(bytes, at) {
  return (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24)) >>> 0;
}

// One page record of a group file.
export function decodePage(bytes, start = 0) {
  const at = { pos: start };
  const link = readText(bytes, at);
  const title = readText(bytes, at);
  const date = readText(bytes, at);
  const lang = readText(bytes, at);
  const blocks = [];
  for (let n = readVarint(bytes, at); n > 0; n--) blocks.push(readText(bytes, at));
  return { link, title, date, lang, blocks };
}

// `term` cut to PREFIX_WORD_BYTES bytes of UTF-8 at a character boundary.
export function prefixTerm(term) {
  if (term.length * 3 <= PREFIX_WORD_BYTES || encoder.encode(term).length <= PREFIX_WORD_BYTES) return term;
  let kept = '';
  let bytes = 0;
  for (const ch of term) {
    const n = encoder.encode(ch).length;
    if (bytes + n > PREFIX_WORD_BYTES) break;
    kept += ch;
    bytes += n;
  }
  return kept;
}

// The shards that can hold words beginning with `term`: from the last shard
// that starts at or before it to the last that starts with a word not past
// its range.
// Words compare in the byte order of their UTF-8 form, as the indexer sorts
// them, which is not JS string order past U+FFFF.
export function shardsFor(firstWords, term) {
  let lo = 0;
  let hi = firstWords.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (compareWords(firstWords[mid], term) <= 0) lo = mid + 1;
    else hi = mid;
  }
  lo = Math.max(0, lo - 1);
  hi = lo;
  while (hi + 1 < firstWords.length && firstWords[hi + 1].startsWith(term)) hi++;
  return [lo, hi];
}

// About EXCERPT_WORDS words of `blocks` around the first word that begins
// with a term, or that `terms` (a function of the lower-cased word, as
// wordMatcher makes one) accepts; the lower-casing is the caller's (the
// indexer's). Where `blocks` are only the first part of a page's text
// (`head`), null unless a term occurs in them early enough for the whole
// excerpt.
export function excerpt(blocks, terms, lower = lowerCase, head = false) {
  const words = splitWhiteSpace(blocks.join(' '));
  const matches = typeof terms === 'function' ? terms : (w) => terms.some((term) => w.startsWith(term));
  let first = -1;
  for (let i = 0; i < words.length; i++) {
    if (matches(lower(words[i]).replace(/^[.,:;!?()"'<>*+-]+/, ''))) { first = i; break; }
  }
  const from = Math.max(0, first - Math.floor(EXCERPT_WORDS / 3));
  const to = Math.min(words.length, from + EXCERPT_WORDS);
  if (head && (first < 0 || to === words.length)) return null;
  return (from > 0 ? '… ' : '') + words.slice(from, to).join(' ') + (to < words.length ? ' …' : '');
}

// The words of `text` that `matches` (a wordMatcher) accepts, lower-cased
// and trimmed: what a hit marks beside the terms themselves.
export function matchedWords(text, matches, lower = lowerCase) {
  const found = new Set();
  for (const word of splitWhiteSpace(text)) {
    const w = lower(word).replace(/^[.,:;!?()"'<>*+-]+/, '');
    if (matches(w)) found.add(trimPunctuation(w));
  }
  return [...found];
}

// Whether a lower-cased word of a page's text is one that a search's terms
// found: it begins with a term's surface form (after the punctuation at its
// edges) or has a term's stem key in one of the languages searched.
export function wordMatcher(surfaces, stemKeys, analyzers) {
  const keys = new Set(stemKeys);
  const known = new Map();
  return (word) => {
    const trimmed = trimPunctuation(word);
    if (surfaces.some((s) => trimmed.startsWith(s))) return true;
    if (!known.has(trimmed)) known.set(trimmed, analyzers.some((a) => keys.has(a.analyse(trimmed)?.stemKey)));
    return known.get(trimmed);
  };
}

// The first part of a record (`bytes` from its start): the whole fields and
// blocks it holds and the last block up to its last white space; null where
// it ends before the fields before the blocks.
export function decodePageHead(bytes) {
  const at = { pos: 0 };
  let record;
  try {
    const link = readText(bytes, at);
    const title = readText(bytes, at);
    const date = readText(bytes, at);
    const lang = readText(bytes, at);
    record = { link, title, date, lang, blocks: [], count: readVarint(bytes, at) };
  } catch {
    return null;
  }
  for (let n = record.count; n > 0; n--) {
    const start = at.pos;
    try {
      record.blocks.push(readText(bytes, at));
    } catch {
      at.pos = start;
      try {
        readVarint(bytes, at);
      } catch {
        break;
      }
      // White space bytes are never inside a UTF-8 sequence: the cut is clean.
      let end = bytes.length;
      while (end > at.pos && bytes[end - 1] !== 0x20 && bytes[end - 1] !== 0x0a && bytes[end - 1] !== 0x09) end--;
      if (end > at.pos) record.blocks.push(decoder.decode(bytes.subarray(at.pos, end)));
      break;
    }
  }
  return record;
}

export class Bundle {
  constructor(baseUrl, manifest, fetchBytes) {
    this.base = baseUrl;
    this.manifest = manifest;
    this.fetchBytes = fetchBytes;  // (url, range?) => {bytes, partial}
    this.ids = Number.isInteger(manifest.ids) ? manifest.ids : manifest.pages;  // every page id is below it
    this.segments = null;          // the delta and the removed ids, where the bundle has any
    this.shards = new Map();       // file name -> promise of decoded words
    this.groups = new Map();       // file name -> promise of {offsets, whole}
    this.pages = new Map();        // page id -> its whole record
    this.heads = new Map();        // page id -> {bytes, head}: its record's first bytes, decoded
    this.languages = null;         // each page's language, on a site of several
    this.inLanguage = (ids) => ids;
  }

  static async open(indexUrl, fetchBytes) {
    const url = new URL(MANIFEST, indexUrl).href;
    const { bytes } = await fetchBytes(url);
    const manifest = JSON.parse(decoder.decode(bytes));
    if (manifest.format !== FORMAT || !Array.isArray(manifest.shards)) throw new Error('kein Suchbündel');
    const bundle = new Bundle(new URL('sitedex/', indexUrl).href, manifest, fetchBytes);
    // Only a bundle with a delta beside its base needs the module.
    if (manifest.delta !== undefined || manifest.removed !== undefined) {
      const { mergeSegments, recordPlace, segmentsOf } = await import('./sitedex-segments.js');
      bundle.segments = { ...segmentsOf(manifest), mergeSegments, recordPlace };
    }
    // Only a site of several languages needs the module.
    if (Object.keys(manifest.languages || {}).length > 1) {
      const { inLanguage, pageLanguages } = await import('./sitedex-language.js');
      bundle.languages = pageLanguages(manifest);
      bundle.inLanguage = inLanguage;
    }
    return bundle;
  }

  shard(name) {
    if (!this.shards.has(name)) {
      this.shards.set(name, this.fetchBytes(this.base + name).then(({ bytes }) => decodeShard(bytes)));
    }
    return this.shards.get(name);
  }

  // The words of one segment (the manifest or its delta) that begin with `term`.
  async segmentWords(segment, term) {
    if (segment.shards.length === 0) return [];
    const [lo, hi] = shardsFor(segment.shardFirst, term);
    const loaded = await Promise.all(Array.from({ length: hi - lo + 1 }, (_, i) => this.shard(segment.shards[lo + i])));
    return loaded.flat().filter((w) => w.word.startsWith(term));
  }

  // The words that begin with `term`, from the shards of both segments
  // that can hold them, the removed pages dropped.
  async wordsFor(whole) {
    const term = prefixTerm(whole);
    const segments = this.segments;
    if (!segments) return this.segmentWords(this.manifest, term);
    const [base, delta] = await Promise.all([this.manifest, segments.delta].map((s) => this.segmentWords(s, term)));
    return segments.mergeSegments(base, delta, segments.removed);
  }

  // The analyzers of the languages a search covers: the one chosen, else
  // each of the site's (one per stemmer).
  async analyzers(lang) {
    const tags = lang >= 0 && this.languages ? [this.languages.names[lang]] : Object.keys(this.manifest.languages || {});
    const all = await Promise.all((tags.length > 0 ? tags : ['']).map(analyzerFor));
    return [...new Set(all)];
  }

  // The bundle's words for one query term (parseQuery's): those its surface
  // form begins, and its stem key in each language searched. Which kind of
  // match a word is shows in it: the surface form itself is an exact match,
  // a word that ends with STEM_MARK a stem match, any other a prefix match.
  // Null where the term is no word of the bundle (a dash, a symbol).
  async termMatches(term, analyzers) {
    const analysed = analyzers.map((a) => a.analyse(term)).filter(Boolean);
    if (analysed.length === 0) return null;
    const { surface } = analysed[0];
    const stemKeys = [...new Set(analysed.map((a) => a.stemKey))];
    // A stem key as the bundle keeps it: its stem cut, its mark kept.
    const kept = stemKeys.map((key) => prefixTerm(key.slice(0, -STEM_MARK.length)) + STEM_MARK);
    const [begun, ...stems] = await Promise.all([surface, ...kept].map((key) => this.wordsFor(key)));
    const words = begun.filter((w) => !w.word.endsWith(STEM_MARK));
    stems.forEach((found, i) => words.push(...found.filter((w) => w.word === kept[i])));
    return { surface, words, stemKeys };
  }

  // Hits in language `lang` (an index into this.languages.names; -1: all),
  // and which words of a page's text the terms found, for the excerpts.
  async search(terms, lang = -1) {
    const analyzers = await this.analyzers(lang);
    const found = await Promise.all(terms.map((t) => this.termMatches(t, analyzers)));
    const taking = terms.filter((_, k) => found[k] !== null);
    const matches = found.filter((m) => m !== null);
    const missing = taking.filter((_, k) => matches[k].words.length === 0);
    const matcher = wordMatcher(matches.map((m) => m.surface), matches.flatMap((m) => m.stemKeys), analyzers);
    if (taking.length === 0 || missing.length > 0) return { ids: [], missing, matcher };
    const ranked = rankPages(matches.map((m) => m.words), this.ids);
    return { ids: this.inLanguage(ranked, this.languages, lang), missing, matcher };
  }

  async suggest(typed, max) {
    const prefix = trimPunctuation(typed);
    if (prefix === '') return [];
    const words = (await this.wordsFor(prefix)).filter((w) => w.word !== prefix && !w.word.endsWith(STEM_MARK));
    words.sort((a, b) => b.pages.length - a.pages.length || compareWords(a.word, b.word));
    return words.slice(0, max).map((w) => ({ word: w.word, pages: w.pages.length }));
  }

  // A group's offset table, or the whole group where the server sent it whole.
  group(name) {
    if (!this.groups.has(name)) {
      const headerSize = 4 + 4 * (this.manifest.groupPages + 1);
      const url = this.base + name;
      this.groups.set(name, this.fetchBytes(url, [0, headerSize - 1]).then(({ bytes, partial }) => {
        const count = readU32(bytes, 0);
        const offsets = [];
        for (let i = 0; i <= count; i++) offsets.push(readU32(bytes, 4 + 4 * i));
        return { url, offsets, whole: partial ? null : bytes };
      }));
    }
    return this.groups.get(name);
  }

  // Where page `id`'s record lies: its group's URL, its span there, and the
  // whole group where the server sent it whole.
  async locate(id) {
    const size = this.manifest.groupPages;
    const { delta, group, index: i } = this.segments ? this.segments.recordPlace(this.segments, size, id)
      : { delta: false, group: Math.floor(id / size), index: id % size };
    const name = (delta ? this.segments.delta : this.manifest).groups[group];
    if (name === undefined) throw new Error('Bündeldatei beschädigt');
    const { url, offsets, whole } = await this.group(name);
    if (i + 1 >= offsets.length || offsets[i] > offsets[i + 1]) throw new Error('Bündeldatei beschädigt');
    return { url, from: offsets[i], to: offsets[i + 1], whole };
  }

  // Page `id`'s record. `enough(head)` may accept the record decoded from
  // its first bytes (see decodePageHead): they are fetched HEAD_BYTES first,
  // then half as many again as are here (fewer bytes past the terms than by
  // doubling, few round trips), until it says so, the record is whole or
  // RECORD_FETCH_BYTES have come.
  async page(id, enough = () => false) {
    if (this.pages.has(id)) return this.pages.get(id);
    const { url, from, to, whole } = await this.locate(id);
    if (whole) return this.keep(id, decodePage(whole, from));
    const known = this.heads.get(id);
    if (known && known.head && (enough(known.head) || known.bytes.length >= RECORD_FETCH_BYTES)) return known.head;
    let have = known ? known.bytes : new Uint8Array(0);
    for (;;) {
      // Up to RECORD_FETCH_BYTES in all, past it only while the fields
      // before the text are not all there.
      const grown = have.length + Math.max(HEAD_BYTES, have.length >> 1);
      const end = Math.min(to, from + (have.length < RECORD_FETCH_BYTES ? Math.min(grown, RECORD_FETCH_BYTES) : grown));
      const { bytes, partial } = await this.fetchBytes(url, [from + have.length, end - 1]);
      if (!partial) return this.keep(id, decodePage(bytes, from));
      const joined = new Uint8Array(have.length + bytes.length);
      joined.set(have);
      joined.set(bytes, have.length);
      have = joined;
      if (from + have.length >= to) return this.keep(id, decodePage(have, 0));
      const head = decodePageHead(have);
      this.heads.set(id, { bytes: have, head });
      if (head && (enough(head) || have.length >= RECORD_FETCH_BYTES)) return head;
    }
  }

  keep(id, record) {
    this.heads.delete(id);
    this.pages.set(id, record);
    return record;
  }
}
