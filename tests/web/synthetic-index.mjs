// A generated index.json and wordlist.txt shaped like sitedex's output for a
// blog: German-looking words, dated post links, word frequencies falling off
// with rank (a few words on every page, most on one or two). Seeded, so every
// run writes the same bytes.
import fs from 'node:fs';
import path from 'node:path';

function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const ONSETS = ['b', 'd', 'f', 'g', 'h', 'k', 'l', 'm', 'n', 'p', 'r', 's', 't', 'w', 'z', 'sch', 'st', 'br',
  'tr', 'gr', 'kl', 'fl', 'pf', 'sp', 'ch'];
const VOWELS = ['a', 'e', 'i', 'o', 'u', 'ä', 'ö', 'ü', 'ei', 'au', 'ie', 'eu'];
const CODAS = ['', '', 'n', 'r', 'l', 's', 't', 'ng', 'ck', 'ß', 'st', 'rt', 'nd', 'm'];

function makeWord(next) {
  const syllables = 1 + Math.floor(next() * 4);
  let word = '';
  for (let i = 0; i < syllables; i++) {
    word += ONSETS[Math.floor(next() * ONSETS.length)] + VOWELS[Math.floor(next() * VOWELS.length)] +
      CODAS[Math.floor(next() * CODAS.length)];
  }
  return word;
}

const byteOrder = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));

// Returns { words, links, lists, json, wordList }: lists[i] holds the link
// indices of words[i]; json and wordList are the two files' contents.
export function makeSyntheticIndex({ words: wordCount = 32000, links: linkCount = 2000, postings = 680000,
  seed = 20240312 } = {}) {
  const next = random(seed);
  const links = ['/wp'];
  const seenLinks = new Set(links);
  while (links.length < linkCount) {
    const year = 2010 + Math.floor(next() * 15);
    const month = String(1 + Math.floor(next() * 12)).padStart(2, '0');
    const slug = Array.from({ length: 2 + Math.floor(next() * 3) }, () => makeWord(next)).join('-')
      .normalize('NFD').replace(/[\u0300-\u036f]/g, 'e').replace(/ß/g, 'ss');
    const link = next() < 0.05 ? `/wp/tag/${slug}` : `/wp/${year}/${month}/${slug}`;
    if (!seenLinks.has(link)) {
      seenLinks.add(link);
      links.push(link);
    }
  }

  const wordSet = new Set();
  while (wordSet.size < wordCount) {
    const word = makeWord(next);
    if (Buffer.byteLength(word) >= 3) wordSet.add(word);
  }
  const words = [...wordSet].sort(byteOrder);

  // Pages per word by rank: min(links, C / rank), C chosen for the total.
  const pagesAt = (c, rank) => Math.max(1, Math.min(linkCount, Math.round(c / rank)));
  let lo = 1;
  let hi = postings;
  while (hi - lo > 1) {
    const c = (lo + hi) / 2;
    let total = 0;
    for (let r = 1; r <= wordCount; r++) total += pagesAt(c, r);
    if (total < postings) lo = c;
    else hi = c;
  }
  const ranks = Array.from({ length: wordCount }, (_, i) => i + 1);
  for (let i = ranks.length - 1; i > 0; i--) {
    const j = Math.floor(next() * (i + 1));
    [ranks[i], ranks[j]] = [ranks[j], ranks[i]];
  }
  const lists = words.map((_, i) => {
    const count = pagesAt(hi, ranks[i]);
    const chosen = new Set();
    while (chosen.size < count) chosen.add(Math.floor(next() * linkCount));
    return [...chosen];
  });

  const parts = ['{'];
  words.forEach((word, i) => {
    const items = lists[i].map((l) => `    ${JSON.stringify(links[l])}`).join(',\n');
    parts.push(`${i === 0 ? '' : ','}\n  ${JSON.stringify(word)}: [\n${items}\n  ]`);
  });
  parts.push('\n}');
  return { words, links, lists, json: parts.join(''), wordList: `${words.join('\n')}\n` };
}

export function writeSyntheticIndex(dir, options) {
  const data = makeSyntheticIndex(options);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'index.json'), data.json);
  fs.writeFileSync(path.join(dir, 'wordlist.txt'), data.wordList);
  return data;
}
