// The bundle's segments (doc/bundle-format.md, "Segments"), loaded only for
// a bundle that has a delta or removed pages: the base, which stays as it
// is from run to run, and the delta beside it, which holds the pages added
// or edited since; the base's postings of removed pages are dropped before
// the lists reach the ranker. Postings are opaque here: a
// word is its `word`, its `pages` (ascending ids) and any number of arrays
// with one entry per page (the payload), which are copied, filtered and
// joined together with the pages.

import { compareWords } from './sitedex-query.js';

// What the manifest says of the segments: the removed ids (a Set), each
// delta page's place in the delta (a Map), and the ids' bound. A delta or
// removed list that is not what the format says is no bundle.
export function segmentsOf(manifest) {
  const ids = manifest.ids ?? manifest.pages;
  const isIds = (list) => Array.isArray(list) && list.every((id, i) => Number.isInteger(id) && id >= 0 && id < ids
    && (i === 0 || id > list[i - 1]));
  const removed = manifest.removed ?? [];
  const delta = manifest.delta ?? { pages: [], shardFirst: [], shards: [], groups: [] };
  if (!Number.isInteger(ids) || ids < 0 || !isIds(removed) || !isIds(delta.pages) || !Array.isArray(delta.shards)
      || !Array.isArray(delta.shardFirst) || delta.shardFirst.length !== delta.shards.length
      || !Array.isArray(delta.groups)) {
    throw new Error('kein Suchbündel');
  }
  return {
    ids,
    removed: new Set(removed),
    deltaPlace: new Map(delta.pages.map((id, place) => [id, place])),
    delta,
  };
}

// The names of a word's arrays that hold one entry per page.
function payloadKeys(word) {
  const n = word.pages.length;
  return Object.keys(word).filter((key) => key !== 'word' && key !== 'pages'
    && (ArrayBuffer.isView(word[key]) || Array.isArray(word[key])) && word[key].length === n);
}

// `word` with only the postings whose page `keep` accepts; the word itself
// where it keeps them all.
export function filterPostings(word, keep) {
  const kept = [];
  for (let i = 0; i < word.pages.length; i++) if (keep(word.pages[i])) kept.push(i);
  if (kept.length === word.pages.length) return word;
  const out = { ...word };
  for (const key of ['pages', ...payloadKeys(word)]) {
    const from = word[key];
    const to = Array.isArray(from) ? new Array(kept.length) : new from.constructor(kept.length);
    kept.forEach((i, j) => { to[j] = from[i]; });
    out[key] = to;
  }
  return out;
}

// One word's postings of two segments joined in page order (the segments
// hold no page twice once the removed ones are dropped).
export function joinPostings(a, b) {
  if (b.pages.length === 0) return a;
  if (a.pages.length === 0) return b;
  const keys = ['pages', ...payloadKeys(a).filter((key) => payloadKeys(b).includes(key))];
  const n = a.pages.length + b.pages.length;
  const out = { ...a };
  for (const key of keys) out[key] = Array.isArray(a[key]) ? new Array(n) : new a[key].constructor(n);
  for (let i = 0, j = 0, k = 0; k < n; k++) {
    const fromA = j >= b.pages.length || (i < a.pages.length && a.pages[i] < b.pages[j]);
    for (const key of keys) out[key][k] = fromA ? a[key][i] : b[key][j];
    if (fromA) i++;
    else j++;
  }
  return out;
}

// The words of both segments in byte order, each once: the base's without
// the removed pages (a word left without any is dropped), joined with the
// delta's. `base` and `delta` are in byte order, as shards hold them.
export function mergeSegments(base, delta, removed) {
  const kept = removed.size === 0 ? base
    : base.map((w) => filterPostings(w, (p) => !removed.has(p))).filter((w) => w.pages.length > 0);
  if (delta.length === 0) return kept;
  const out = [];
  let i = 0;
  let j = 0;
  while (i < kept.length || j < delta.length) {
    const order = i >= kept.length ? 1 : j >= delta.length ? -1 : compareWords(kept[i].word, delta[j].word);
    if (order < 0) out.push(kept[i++]);
    else if (order > 0) out.push(delta[j++]);
    else out.push(joinPostings(kept[i++], delta[j++]));
  }
  return out;
}

// Where page `id`'s record is: the delta's group and place where the delta
// holds it, else the base's.
export function recordPlace(segments, groupPages, id) {
  const place = segments.deltaPlace.get(id);
  if (place !== undefined) return { delta: true, group: Math.floor(place / groupPages), index: place % groupPages };
  return { delta: false, group: Math.floor(id / groupPages), index: id % groupPages };
}
