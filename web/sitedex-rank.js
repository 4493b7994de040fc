// Ranking of bundle hits from the weights the indexer stored per word and
// page: deterministic, a reader's order.

// Hits in order: pages whose title holds every term first, then by the sum
// of the terms' weights (a prefix term counts its best word), then in walk
// order.
export function rankPages(termMatches, pageCount) {
  const k = termMatches.length;
  const count = new Uint8Array(pageCount);
  const titles = new Uint8Array(pageCount);
  const score = new Float64Array(pageCount);
  termMatches.forEach((words, t) => {
    const best = new Map();
    for (const { pages, flags } of words) {
      for (let i = 0; i < pages.length; i++) {
        const p = pages[i];
        if (count[p] !== t) continue;
        const prev = best.get(p);
        const w = flags[i] >> 1;
        const title = flags[i] & 1;
        if (prev === undefined) best.set(p, [w, title]);
        else best.set(p, [Math.max(prev[0], w), prev[1] | title]);
      }
    }
    for (const [p, [w, title]] of best) {
      count[p] = t + 1;
      score[p] += w;
      titles[p] += title;
    }
  });
  const hits = [];
  for (let p = 0; p < pageCount; p++) if (count[p] === k) hits.push(p);
  hits.sort((a, b) => {
    const ta = titles[a] === k ? 0 : 1;
    const tb = titles[b] === k ? 0 : 1;
    return ta - tb || score[b] - score[a] || a - b;
  });
  return hits;
}
