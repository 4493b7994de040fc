// Ranking of bundle hits from the weights the indexer stored per word and
// page: deterministic, a reader's order.

// Scores up to this sort by one number: a title bit, the score and the page
// id packed into a double (below 2^53). Each weight is at most 127, so 32
// terms fit; more fall back to a comparison sort.
const MAX_PACKED_SCORE = 4095;
const PAGE_SPAN = 2 ** 32;
const SCORE_SPAN = 2 ** 12;

// Hits in order: pages whose title holds every term first, then by the sum
// of the terms' weights (a prefix term counts its best word), then in walk
// order. Typed arrays and one numeric sort: a query of common words ranks
// tens of thousands of pages on every key press.
export function rankPages(termMatches, pageCount) {
  const k = termMatches.length;
  const count = new Uint16Array(pageCount);   // terms a page has matched so far
  const titles = new Uint16Array(pageCount);  // terms in its title
  const score = new Uint32Array(pageCount);
  const seen = new Uint16Array(pageCount);    // t + 1: met in term t's words
  const termWeight = new Uint8Array(pageCount);
  const termTitle = new Uint8Array(pageCount);
  const touched = [];
  termMatches.forEach((words, t) => {
    touched.length = 0;
    for (const { pages, flags } of words) {
      for (let i = 0; i < pages.length; i++) {
        const p = pages[i];
        if (count[p] !== t) continue;
        const w = flags[i] >> 1;
        const title = flags[i] & 1;
        if (seen[p] !== t + 1) {
          seen[p] = t + 1;
          termWeight[p] = w;
          termTitle[p] = title;
          touched.push(p);
        } else {
          if (w > termWeight[p]) termWeight[p] = w;
          termTitle[p] |= title;
        }
      }
    }
    for (const p of touched) {
      count[p] = t + 1;
      score[p] += termWeight[p];
      titles[p] += termTitle[p];
    }
  });
  const hits = [];
  let top = 0;
  for (let p = 0; p < pageCount; p++) {
    if (count[p] !== k) continue;
    hits.push(p);
    if (score[p] > top) top = score[p];
  }
  const titleFirst = (p) => (titles[p] === k ? 0 : 1);
  if (top > MAX_PACKED_SCORE) {
    return hits.sort((a, b) => titleFirst(a) - titleFirst(b) || score[b] - score[a] || a - b);
  }
  const keys = new Float64Array(hits.length);
  for (let i = 0; i < hits.length; i++) {
    const p = hits[i];
    keys[i] = (titleFirst(p) * SCORE_SPAN + (MAX_PACKED_SCORE - score[p])) * PAGE_SPAN + p;
  }
  keys.sort();
  return Array.from(keys, (key) => key % PAGE_SPAN);
}
