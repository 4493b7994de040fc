// The search bundle (folder sitedex/ beside index.json): decoding its files
// and answering queries from the word shards a query needs, with titles,
// dates and excerpts from the page groups, fetched by byte range where the
// server allows it. The format is doc/bundle-format.md.

import { MIN_WORD_BYTES, STEM_MARK, analyzerFor, trimPunctuation } from './sitedex-analysis.js';
import { MANIFEST } from './sitedex-manifest.js';
import { compareWords, lowerCase, splitWhiteSpace, utf8Length } from './sitedex-query.js';
import { EXACT, PREFIX, STEM, rankPages } from './sitedex-rank.js';
import { trimLeading } from './sitedex-text.js';

export { MANIFEST };
// The manifest's "format" this reader reads; it refuses any other.
export const FORMAT = 3;
// Words are kept for prefix search up to this many UTF-8 bytes: a longer
// term is looked up by its beginning, as the bundle stores the word.
export const PREFIX_WORD_BYTES = 64;
// A record is fetched in ranges up to this many bytes: beyond, its excerpt
// comes from what is there, so that no page makes a search fetch more.
export const RECORD_FETCH_BYTES = 64 * 1024;
const encoder = new TextEncoder();
// A record's first request asks for at most this many bytes: on
// documentation the fields and the long lists of headings before the text.
export const FIRST_RECORD_BYTES = 16 * 1024;
// A first place (see decodeShard) below this: the term stands among the
// first words of the page's text.
export const FAR_PLACE = 7;

// The bytes of a record of `size` bytes that its first request asks for,
// where `place` is the lowest first place of the query's terms on the page.
// The excerpt lies past the fields and the headings, around the first
// match: near the text's start half the record holds it, farther three
// quarters; at least 2 and 4 KiB, the whole of a short record. At 10 Mbit/s
// a round trip of 40 ms costs as much as 50 KB: a second request for the
// rest costs more than the bytes it saves. Of the first 10 hits of 17
// queries on the 2,000-page blog and the Rust docs, 165 of 170 records came
// in one request, 3.1 KB (blog) and 4.9 KB (docs) of them on average
// (README, "Round trips").
export function firstRecordBytes(size, place) {
  const want = place < FAR_PLACE ? Math.max(2048, size >> 1) : Math.max(4096, Math.ceil(size * 3 / 4));
  return Math.min(size, want, FIRST_RECORD_BYTES);
}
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

// A word shard: terms in byte order, each with its pages (ascending) and
// per page the raw counts and places the ranking scores (see the format's
// "Word shard"): after the term and its page count, the widths
// `k | t << 5 | h << 8 | l << 10` (a varint), the titled postings (each its
// place as a difference and a byte `title place | title words << 4`), the
// bit stream's length and the stream, least significant bit first: each
// page's gap less one in a Rice code with parameter k, then the columns of
// text counts (t bits), heading counts (h bits), the least length bucket
// (4 bits) and each page's bucket less it (l bits), and first place
// buckets (3 bits).
export function decodeShard(bytes) {
  const words = [];
  const at = { pos: 0 };
  while (at.pos < bytes.length) {
    const word = readText(bytes, at);
    const n = readVarint(bytes, at);
    const widths = readVarint(bytes, at);
    const k = widths & 31;
    const t = (widths >> 5) & 7;
    const h = (widths >> 8) & 3;
    const l = (widths >> 10) & 7;
    if (widths >= 8192 || t > 4 || h > 2 || l > 4 || n > 8 * bytes.length) throw new Error('Bündeldatei beschädigt');
    const titlePlace = new Uint8Array(n).fill(15);
    const titleWords = new Uint8Array(n);
    let place = 0;
    for (let count = readVarint(bytes, at), first = true; count > 0; count--, first = false) {
      const delta = readVarint(bytes, at);
      place += delta;
      if (place >= n || (!first && delta === 0) || at.pos >= bytes.length) throw new Error('Bündeldatei beschädigt');
      const shape = bytes[at.pos++];
      if ((shape & 15) === 15 || shape >> 4 === 15) throw new Error('Bündeldatei beschädigt');
      titlePlace[place] = shape & 15;
      titleWords[place] = shape >> 4;
    }
    const size = readVarint(bytes, at);
    const end = at.pos + size;
    if (end > bytes.length) throw new Error('Bündeldatei abgeschnitten');
    // Bits through a 24-bit window refilled a byte at a time: shifts stay
    // within JS's 32-bit integers.
    let pos = at.pos;
    let acc = 0;
    let have = 0;
    const bits = (count) => {
      while (have < count) {
        if (pos >= end) throw new Error('Bündeldatei abgeschnitten');
        acc |= bytes[pos++] << have;
        have += 8;
      }
      const value = acc & ((1 << count) - 1);
      acc >>>= count;
      have -= count;
      return value;
    };
    const pages = new Uint32Array(n);
    let page = -1;
    const scale = 2 ** k;
    for (let i = 0; i < n; i++) {
      let q = 0;
      while (bits(1) === 1) q++;
      // k up to 31: two reads, so that no window holds more than 16 bits.
      const low = k > 16 ? bits(16) + bits(k - 16) * 65536 : bits(k);
      page += q * scale + low + 1;
      pages[i] = page;
    }
    const column = (width) => {
      const values = new Uint8Array(n);
      if (width > 0) for (let i = 0; i < n; i++) values[i] = bits(width);
      return values;
    };
    const text = column(t);
    const heading = column(h);
    const least = bits(4);
    const lengths = column(l);
    for (let i = 0; i < n; i++) {
      lengths[i] += least;
      if (lengths[i] > 15) throw new Error('Bündeldatei beschädigt');
    }
    const positions = column(3);
    at.pos = end;
    words.push({ word, pages, text, heading, lengths, positions, titlePlace, titleWords });
  }
  return words;
}

export function readU32(bytes, at) {
  return (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24)) >>> 0;
}

// Raw deflate inflated: {bytes, complete}; cut off, what its bytes hold.
export async function inflate(bytes) {
  const stream = new DecompressionStream('deflate-raw');
  const writer = stream.writable.getWriter();
  const reader = stream.readable.getReader();
  const chunks = [];
  // Read while the bytes go in: the error at a cut drops queued output.
  const reading = (async () => {
    try {
      for (let r = await reader.read(); !r.done; r = await reader.read()) chunks.push(r.value);
      return true;
    } catch {
      return false;
    }
  })();
  writer.write(bytes).catch(() => {});
  writer.close().catch(() => {});
  const complete = await reading;
  const out = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  chunks.reduce((at, c) => { out.set(c, at); return at + c.length; }, 0);
  return { bytes: out, complete };
}

// A record inflated; of a first part (`complete` false) the whole blocks
// and the last up to its last white space, null before the blocks' count.
// A heading: {block, at, text, anchor}, `at` its place in blocks[block], -1
// where that block has not come.
function decodeRecord(body, complete) {
  const at = { pos: 0 };
  const places = [];
  let count;
  let fields;
  try {
    fields = { link: readText(body, at), title: readText(body, at), date: readText(body, at), lang: readText(body, at) };
    let block = 0;
    let offset = 0;
    for (let n = readVarint(body, at); n > 0; n--) {
      const step = readVarint(body, at);
      block += step;
      offset = (step ? 0 : offset) + readVarint(body, at);
      places.push({ block, offset, text: readText(body, at), anchor: readText(body, at) });
    }
    count = readVarint(body, at);
  } catch (error) {
    if (complete) throw error;
    return null;
  }
  const blocks = [];
  for (let n = count; n > 0; n--) {
    let end;
    try {
      end = readVarint(body, at) + at.pos;
    } catch (error) {
      if (complete) throw error;
      break;
    }
    if (end > body.length) {
      if (complete) throw new Error('Bündeldatei abgeschnitten');
      // White space bytes are never inside a UTF-8 sequence: the cut is clean.
      for (end = body.length; end > at.pos && ![0x20, 0x0a, 0x09].includes(body[end - 1]);) end--;
      if (end > at.pos) blocks.push(body.subarray(at.pos, end));
      break;
    }
    blocks.push(body.subarray(at.pos, end));
    at.pos = end;
  }
  if (complete && at.pos !== body.length) throw new Error('Bündeldatei beschädigt');
  // Byte offsets to string places in one pass: headings are in document order.
  let last = { block: -1 };
  const headings = places.map(({ block, offset, text, anchor }) => {
    const bytes = blocks[block];
    if (!bytes || offset > bytes.length) {
      if (complete) throw new Error('Bündeldatei beschädigt');
      return { block, at: -1, text, anchor };
    }
    const same = block === last.block;
    const place = (same ? last.at : 0) + decoder.decode(bytes.subarray(same ? last.offset : 0, offset)).length;
    last = { block, offset, at: place };
    return { block, at: place, text, anchor };
  });
  return { ...fields, blocks: blocks.map((b) => decoder.decode(b)), headings, count };
}

// One page record of a group file: `bytes` from `start` to `end`.
export async function decodePage(bytes, start = 0, end = bytes.length) {
  const { bytes: body, complete } = await inflate(bytes.subarray(start, end));
  if (!complete) throw new Error('Bündeldatei abgeschnitten');
  const record = decodeRecord(body, true);
  delete record.count;
  return record;
}

// The record table: per group its first record's offset, then each of its
// records' byte lengths; the span [from, to) of every page's record.
export function decodeRecordTable(bytes, groups, groupPages) {
  const from = [];
  const to = [];
  const at = { pos: 0 };
  // Every group but the last holds groupPages records; the last, the
  // lengths up to the table's end.
  for (let g = 0; g < groups; g++) {
    let offset = readVarint(bytes, at);
    for (let i = 0; g + 1 < groups ? i < groupPages : at.pos < bytes.length; i++) {
      if (i >= groupPages) throw new Error('Bündeldatei beschädigt');
      from.push(offset);
      offset += readVarint(bytes, at);
      if (offset > 0xffffffff) throw new Error('Bündeldatei beschädigt');
      to.push(offset);
    }
  }
  if (at.pos !== bytes.length) throw new Error('Bündeldatei beschädigt');
  return { from: Uint32Array.from(from), to: Uint32Array.from(to) };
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
    if (matches(trimLeading(lower(words[i])))) { first = i; break; }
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
    const w = trimLeading(lower(word));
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

// The lowest first place of page `id` in the word lists `lists` (decodeShard's).
export function firstPlace(lists, id) {
  let low = FAR_PLACE;
  for (const { pages, positions } of lists) {
    let lo = 0;
    let hi = pages.length;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (pages[mid] < id) lo = mid + 1;
      else hi = mid;
    }
    if (lo < pages.length && pages[lo] === id && positions[lo] < low) low = positions[lo];
  }
  return low;
}

// The first part of a record (`bytes` from its start).
export async function decodePageHead(bytes) {
  return decodeRecord((await inflate(bytes)).bytes, false);
}

// `promise`, kept in `cache` under `key`, leaves it when it fails: a later
// search fetches again instead of failing for good.
function forgetFailure(cache, key, promise) {
  promise.catch(() => {
    if (cache.get(key) === promise) cache.delete(key);
  });
  return promise;
}

export class Bundle {
  constructor(baseUrl, manifest, fetchBytes) {
    this.base = baseUrl;
    this.manifest = manifest;
    this.fetchBytes = fetchBytes;  // (url, range?) => {bytes, partial}
    this.ids = Number.isInteger(manifest.ids) ? manifest.ids : manifest.pages;  // every page id is below it
    this.segments = null;          // the delta and the removed ids, where the bundle has any
    this.shards = new Map();       // file name -> promise of decoded words
    this.spans = new Map();        // page id -> promise of where its record lies
    this.table = null;             // promise of the record table's spans (null without one)
    this.wholeGroups = new Map();  // url -> a group a server that ignores ranges sent whole
    this.pages = new Map();        // page id -> its whole record
    this.heads = new Map();        // page id -> {bytes, head}: its record's first bytes, decoded
    this.languages = null;         // each page's language, on a site of several
    this.inLanguage = (ids) => ids;
    this.defaultLanguage = () => -1;
    this.languagesLoaded = Promise.resolve();  // settles once `languages` is set, where it will be
  }

  // `known`: the manifest's bytes where the page has them already.
  static async open(indexUrl, fetchBytes, known = null) {
    const bytes = known || (await fetchBytes(new URL(MANIFEST, indexUrl).href)).bytes;
    const manifest = JSON.parse(decoder.decode(bytes));
    if (manifest.format !== FORMAT || !Array.isArray(manifest.shards)) throw new Error('kein Suchbündel');
    const bundle = new Bundle(new URL('sitedex/', indexUrl).href, manifest, fetchBytes);
    // Only a bundle with a delta beside its base needs the module.
    if (manifest.delta !== undefined || manifest.removed !== undefined) {
      const { mergeSegments, recordPlace, segmentsOf } = await import('./sitedex-segments.js');
      bundle.segments = { ...segmentsOf(manifest), mergeSegments, recordPlace };
    }
    // Only a site of several languages needs the module: it loads beside
    // the first shards and the record table, not before them. Without it
    // (it failed to load) every language is searched.
    if (Object.keys(manifest.languages || {}).length > 1) {
      bundle.languagesLoaded = import('./sitedex-language.js').then(({ defaultLanguage, inLanguage, pageLanguages }) => {
        bundle.languages = pageLanguages(manifest);
        bundle.inLanguage = inLanguage;
        bundle.defaultLanguage = defaultLanguage;
      }).catch(() => {});
    }
    return bundle;
  }

  // What every first search needs, started as soon as the manifest is in
  // rather than after the query has waited for it: the stemmer of the
  // language searched first (see startLanguage; not every language's), and
  // the record table, which comes with the first shards so that the records
  // of the first hits follow in one step.
  prepare(pageLang) {
    this.startLanguage(pageLang).then((lang) => this.analyzers(lang)).catch(() => {});
    this.recordSpans();
  }

  // The language a search covers before the visitor chose one: the one
  // the page's language choice starts at (`pageLang`, the tag of the page
  // holding the box, where the site has pages in it; see defaultLanguage),
  // else all (-1), so that the first query is the one the choice would ask.
  async startLanguage(pageLang) {
    await this.languagesLoaded;
    return this.languages ? this.defaultLanguage(this.languages.names, pageLang) : -1;
  }

  // The record table's spans ({from, to}), null where the bundle has none
  // or it failed: then each group's offsets are fetched before its records.
  recordSpans() {
    if (!this.table) {
      const { records, groups, groupPages } = this.manifest;
      const name = Array.isArray(records) ? records[0] : undefined;
      this.table = typeof name !== 'string' ? Promise.resolve(null)
        : this.fetchBytes(this.base + name)
          .then(({ bytes }) => decodeRecordTable(bytes, groups.length, groupPages)).catch(() => null);
    }
    return this.table;
  }

  shard(name) {
    if (!this.shards.has(name)) {
      this.shards.set(name, forgetFailure(this.shards, name,
        this.fetchBytes(this.base + name).then(({ bytes }) => decodeShard(bytes))));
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
    await this.languagesLoaded;
    const tags = lang >= 0 && this.languages ? [this.languages.names[lang]] : Object.keys(this.manifest.languages || {});
    const all = await Promise.all((tags.length > 0 ? tags : ['']).map(analyzerFor));
    return [...new Set(all)];
  }

  // The bundle's words for one query term (parseQuery's): those its surface
  // form begins, and its stem key in each language searched, each with the
  // kind of match it is, which shows in the word: the surface form itself
  // is an exact match, a word that ends with STEM_MARK a stem match, any
  // other a prefix match. Null where the term is no word of the bundle (a
  // dash, a symbol).
  async termMatches(term, analyzers) {
    const analysed = analyzers.map((a) => a.analyse(term)).filter(Boolean);
    if (analysed.length === 0) return null;
    const { surface } = analysed[0];
    const stemKeys = [...new Set(analysed.map((a) => a.stemKey))];
    // A stem key as the bundle keeps it: its stem cut, its mark kept.
    const kept = stemKeys.map((key) => prefixTerm(key.slice(0, -STEM_MARK.length)) + STEM_MARK);
    const exact = prefixTerm(surface);
    const [begun, ...stems] = await Promise.all([surface, ...kept].map((key) => this.wordsFor(key)));
    const words = begun.filter((w) => !w.word.endsWith(STEM_MARK))
      .map((list) => ({ list, kind: list.word === exact ? EXACT : PREFIX }));
    stems.forEach((found, i) => words.push(...found.filter((w) => w.word === kept[i]).map((list) => ({ list, kind: STEM }))));
    return { surface, words, stemKeys };
  }

  // Asks for the shards of the terms' surface forms, which need no stemmer
  // and no language: while the stemmers and the language module load. A
  // failure is the lookup's that follows.
  prefetch(terms) {
    for (const term of terms) {
      const surface = trimPunctuation(term);
      if (utf8Length(surface) >= MIN_WORD_BYTES) this.wordsFor(surface).catch(() => {});
    }
  }

  // Hits in language `lang` (an index into this.languages.names; -1: all),
  // and which words of a page's text the terms found, for the excerpts.
  async search(terms, lang = -1) {
    this.prefetch(terms);
    const analyzers = await this.analyzers(lang);
    const found = await Promise.all(terms.map((t) => this.termMatches(t, analyzers)));
    const taking = terms.filter((_, k) => found[k] !== null);
    const matches = found.filter((m) => m !== null);
    const missing = taking.filter((_, k) => matches[k].words.length === 0);
    const matcher = wordMatcher(matches.map((m) => m.surface), matches.flatMap((m) => m.stemKeys), analyzers);
    if (taking.length === 0 || missing.length > 0) return { ids: [], missing, matcher };
    const ranked = rankPages(matches.map((m) => m.words), this.manifest);
    const lists = matches.flatMap((m) => m.words.map((w) => w.list));
    return { ids: this.inLanguage(ranked, this.languages, lang), missing, matcher, place: (id) => firstPlace(lists, id) };
  }

  async suggest(typed, max) {
    const prefix = trimPunctuation(typed);
    if (prefix === '') return [];
    const words = (await this.wordsFor(prefix)).filter((w) => w.word !== prefix && !w.word.endsWith(STEM_MARK));
    words.sort((a, b) => b.pages.length - a.pages.length || compareWords(a.word, b.word));
    return words.slice(0, max).map((w) => ({ word: w.word, pages: w.pages.length }));
  }

  // Where page `id`'s record lies: its group's URL and its span there,
  // from the record table, else from the 8 bytes of the group's offsets.
  locate(id) {
    if (!this.spans.has(id)) this.spans.set(id, forgetFailure(this.spans, id, this.span(id)));
    return this.spans.get(id);
  }

  async span(id) {
    const size = this.manifest.groupPages;
    const { delta, group, index: i } = this.segments ? this.segments.recordPlace(this.segments, size, id)
      : { delta: false, group: Math.floor(id / size), index: id % size };
    const name = (delta ? this.segments.delta : this.manifest).groups[group];
    if (name === undefined) throw new Error('Bündeldatei beschädigt');
    const url = this.base + name;
    // The record table is the base's: a delta's records have none.
    const table = delta ? null : await this.recordSpans();
    if (table && id < table.from.length) return { url, from: table.from[id], to: table.to[id] };
    // Without the table: the record's two offsets, 8 bytes of its group's.
    const at = 4 + 4 * i;
    const known = this.wholeGroups.get(url);
    const { bytes, partial } = known ? { bytes: known, partial: false } : await this.fetchBytes(url, [at, at + 7]);
    if (!partial) this.wholeGroups.set(url, bytes);
    const from = partial ? 0 : at;
    if (bytes.length < from + 8 || (!partial && at >= 4 + 4 * readU32(bytes, 0))) throw new Error('Bündeldatei beschädigt');
    const start = readU32(bytes, from);
    const end = readU32(bytes, from + 4);
    if (start > end) throw new Error('Bündeldatei beschädigt');
    return { url, from: start, to: end };
  }

  // Page `id`'s record. `enough(head)` may accept the record decoded from
  // its first bytes (see decodePageHead): firstRecordBytes of it (for
  // `place`, the search's first place on the page) in one request, then
  // twice as many as are here (few round trips on a long page), until it
  // says so, the record is whole or RECORD_FETCH_BYTES have come.
  async page(id, enough = () => false, place = FAR_PLACE) {
    if (this.pages.has(id)) return this.pages.get(id);
    const { url, from, to } = await this.locate(id);
    const whole = this.wholeGroups.get(url);
    if (whole) return this.keep(id, await decodePage(whole, from, to));
    const known = this.heads.get(id);
    if (known && known.head && (enough(known.head) || known.bytes.length >= RECORD_FETCH_BYTES)) return known.head;
    let have = known ? known.bytes : new Uint8Array(0);
    for (;;) {
      // Up to RECORD_FETCH_BYTES in all, past it only while the fields
      // before the text are not all there.
      const grown = have.length === 0 ? firstRecordBytes(to - from, place) : 2 * have.length;
      const end = Math.min(to, from + (have.length < RECORD_FETCH_BYTES ? Math.min(grown, RECORD_FETCH_BYTES) : grown));
      const { bytes, partial } = await this.fetchBytes(url, [from + have.length, end - 1]);
      if (!partial) {
        this.wholeGroups.set(url, bytes);
        return this.keep(id, await decodePage(bytes, from, to));
      }
      const joined = new Uint8Array(have.length + bytes.length);
      joined.set(have);
      joined.set(bytes, have.length);
      have = joined;
      if (from + have.length >= to) return this.keep(id, await decodePage(have, 0, to - from));
      const head = await decodePageHead(have);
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
