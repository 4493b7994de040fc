// Ranking of bundle hits from the shards' raw counts per term and page and
// the manifest's statistics (doc/bundle-format.md, "Word shard"):
// deterministic, in the order of the README's "Ranking in bundle mode":
// title begins with the query, exact > stem > prefix, every term in the
// title, BM25F raised where the terms stand close, page id.

// A match's kind, as the bundle's reader tells it by the shard word.
export const EXACT = 0;
export const STEM = 1;
export const PREFIX = 2;

// BM25F: a term's title, heading and text occurrences, each field length-
// normalised and weighted, summed before one saturation (k1). Tuned with
// make bench-search on the WordPress copies and the Rust docs together.
export const K1 = 1.2;
export const TEXT_B = 0.5;
export const TITLE_B = 0.5;
export const TITLE_WEIGHT = 10;
export const HEADING_WEIGHT = 6;
export const TEXT_WEIGHT = 1;
// Scores raised by these shares where the terms stand close.
export const ADJACENT_BOOST = 0.5;
export const NEAR_BOOST = 0.2;

// First places 0..3 are exact, 7 is "far"; title place 15: untitled.
const EXACT_PLACES = 4;
const FAR = 7;
const NOT_IN_TITLE = 15;

// Where the tiers fit 6 bits, one numeric sort of the tier, the score (in
// 2^15 steps of the best) and the page id packed below 2^53; more tiers
// (many terms) sort the same numbers by comparison.
const PAGE_SPAN = 2 ** 32;
const SCORE_STEPS = 2 ** 15 - 1;
const MAX_PACKED_TIER = 63;

// The text length a bucket stands for: the middle of its doubling.
export function bucketLength(bucket) {
  return bucket === 0 ? 0 : 1.5 * 2 ** (bucket - 1);
}

// The rarity of a term held by `pages` of `pageCount` pages.
export function idf(pages, pageCount) {
  return Math.log(1 + (pageCount - pages + 0.5) / (pages + 0.5));
}

// Hits in order. `termMatches[t]`: the words term t matched, each
// `{ list, kind }` with `list` a decoded shard word; `site`: the manifest
// (`pages`, `averageTextWords`, `averageTitleWords`, and `ids`, the bound of
// the page ids, where a bundle has freed some). A hit matches every term.
// Typed arrays: common words rank tens of thousands of pages a key.
export function rankPages(termMatches, site) {
  const pageCount = Number.isInteger(site.ids) ? site.ids : site.pages;
  const k = termMatches.length;
  const avgText = Math.max(site.averageTextWords || 1, 1);
  const avgTitle = Math.max(site.averageTitleWords || 1, 1);
  const textNorm = new Float64Array(16);
  const titleNorm = new Float64Array(16);
  for (let b = 0; b < 16; b++) {
    textNorm[b] = TEXT_WEIGHT / (1 - TEXT_B + TEXT_B * bucketLength(b) / avgText);
    titleNorm[b] = TITLE_WEIGHT / (1 - TITLE_B + TITLE_B * Math.max(b, 1) / avgTitle);
  }
  const count = new Uint16Array(pageCount);  // terms a page has matched so far
  const score = new Float64Array(pageCount);
  const kinds = new Uint16Array(pageCount);  // prefix-only terms * (k + 1) + stem-only terms
  const titled = new Uint16Array(pageCount); // terms in its title
  const begins = new Uint32Array(pageCount); // bit i: an exact or stem term holds title place i
  const lowPlace = new Uint8Array(pageCount).fill(FAR);
  const highPlace = new Uint8Array(pageCount);
  const lowTitle = new Uint8Array(pageCount).fill(NOT_IN_TITLE);
  const highTitle = new Uint8Array(pageCount);
  // Per term, for the pages it meets.
  const seen = new Uint16Array(pageCount);   // t + 1: met in term t's words
  const termKind = new Uint8Array(pageCount);
  const termScore = new Float64Array(pageCount);
  const termPlace = new Uint8Array(pageCount);
  const termTitle = new Uint8Array(pageCount);  // its first title place, any kind
  const termBegin = new Uint8Array(pageCount);  // its first title place, exact or stem
  const touched = [];
  for (let t = 0; t < k; t++) {
    touched.length = 0;
    for (const { list, kind } of termMatches[t]) {
      const { pages, text, heading, lengths, positions, titlePlace, titleWords } = list;
      const rarity = idf(pages.length, site.pages);
      for (let i = 0; i < pages.length; i++) {
        const p = pages[i];
        if (count[p] !== t) continue;
        const place = titlePlace[i];
        const tf = (place !== NOT_IN_TITLE ? titleNorm[titleWords[i]] : 0) + HEADING_WEIGHT * heading[i] +
          text[i] * textNorm[lengths[i]];
        const s = rarity * tf * (K1 + 1) / (tf + K1);
        const begin = kind === PREFIX ? NOT_IN_TITLE : place;
        if (seen[p] !== t + 1) {
          seen[p] = t + 1;
          termKind[p] = kind;
          termScore[p] = s;
          termPlace[p] = positions[i];
          termTitle[p] = place;
          termBegin[p] = begin;
          touched.push(p);
          continue;
        }
        if (kind < termKind[p] || (kind === termKind[p] && s > termScore[p])) {
          termKind[p] = kind;
          termScore[p] = s;
        }
        if (positions[i] < termPlace[p]) termPlace[p] = positions[i];
        if (place < termTitle[p]) termTitle[p] = place;
        if (begin < termBegin[p]) termBegin[p] = begin;
      }
    }
    for (const p of touched) {
      count[p] = t + 1;
      score[p] += termScore[p];
      kinds[p] += termKind[p] === PREFIX ? k + 1 : termKind[p];
      const place = termPlace[p];
      if (place < lowPlace[p]) lowPlace[p] = place;
      if (place > highPlace[p]) highPlace[p] = place;
      const title = termTitle[p];
      if (title !== NOT_IN_TITLE) {
        titled[p]++;
        if (title < lowTitle[p]) lowTitle[p] = title;
        if (title > highTitle[p]) highTitle[p] = title;
      }
      if (termBegin[p] < k) begins[p] |= 1 << termBegin[p];
    }
  }
  const whole = 2 ** k - 1;
  const kindSpan = (k + 1) * (k + 1);
  const hits = [];
  let top = 0;
  let topTier = 0;
  const tier = new Uint32Array(pageCount);
  for (let p = 0; p < pageCount; p++) {
    if (count[p] !== k) continue;
    hits.push(p);
    const allTitled = titled[p] === k;
    if (k > 1) {
      // Adjacent: the terms' first places span less than their number, in
      // the title or among the text's exact first places.
      const adjacent = (allTitled && highTitle[p] - lowTitle[p] < k) ||
        (highPlace[p] < EXACT_PLACES && highPlace[p] - lowPlace[p] < k);
      // Near: every first place in one bucket short of "far".
      const near = highPlace[p] < FAR && highPlace[p] === lowPlace[p];
      if (adjacent) score[p] *= 1 + ADJACENT_BOOST;
      else if (near) score[p] *= 1 + NEAR_BOOST;
    }
    tier[p] = ((begins[p] === whole ? 0 : 1) * kindSpan + kinds[p]) * 2 + (allTitled ? 0 : 1);
    if (score[p] > top) top = score[p];
    if (tier[p] > topTier) topTier = tier[p];
  }
  const steps = new Float64Array(hits.length);
  for (let i = 0; i < hits.length; i++) {
    steps[i] = top > 0 ? Math.floor(score[hits[i]] / top * SCORE_STEPS) : 0;
  }
  if (topTier > MAX_PACKED_TIER) {
    const step = new Map(hits.map((p, i) => [p, steps[i]]));
    return hits.sort((a, b) => tier[a] - tier[b] || step.get(b) - step.get(a) || a - b);
  }
  const keys = new Float64Array(hits.length);
  for (let i = 0; i < hits.length; i++) {
    const p = hits[i];
    keys[i] = (tier[p] * (SCORE_STEPS + 1) + (SCORE_STEPS - steps[i])) * PAGE_SPAN + p;
  }
  keys.sort();
  return Array.from(keys, (key) => key % PAGE_SPAN);
}
