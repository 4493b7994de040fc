// index.json and wordlist.txt: the search data of a site without a bundle,
// with their own ranking and suggestions. The file itself is read by
// sitedex-index-reader.js as it streams in.
import { IndexFormatError, IndexParser } from './sitedex-index-reader.js';
import { MAX_SUGGESTIONS, compareWords, prefixRange } from './sitedex-query.js';

export { IndexFormatError, IndexParser };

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
