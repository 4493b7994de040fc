// Where a hit leads: its passage as a text fragment (#:~:text=…, which
// browsers scroll to and mark with no script on the page), and the
// headings the terms are under. Of a page record and a word matcher.
import { lowerCase, splitWhiteSpace } from './sitedex-query.js';

export const MAX_SUB_RESULTS = 3;
// A passage: the first matched word to its sentence's end. A long one is
// named by its first and last words (start, end), which match where markup
// splits it into elements.
const PASSAGE_WORDS = 12;
const WHOLE_WORDS = 5;
const END_WORDS = 3;
const SUB_EXCERPT_WORDS = 14;

// Percent-encoded for a text directive: '-', '&' and ',' (its syntax) too.
export const directivePart = (text) => encodeURIComponent(text).replace(/-/g, '%2D');

// The fragment directive naming a passage (its words); '' for none.
export function textFragment(words) {
  if (words.length === 0) return '';
  const part = (w) => directivePart(w.join(' '));
  return `:~:text=${words.length <= WHOLE_WORDS ? part(words) : `${part(words.slice(0, END_WORDS))},${part(words.slice(-END_WORDS))}`}`;
}

// The words of the passage of the first word of `blocks` that `matches`
// accepts (lower-cased); [] where none does.
export function passage(blocks, matches, lower = lowerCase) {
  for (const block of blocks) {
    const words = splitWhiteSpace(block);
    const first = words.findIndex((w) => matches(lower(w)));
    if (first < 0) continue;
    let end = first;
    while (end + 1 < words.length && end + 1 - first < PASSAGE_WORDS && !/[.!?…]$/.test(words[end])) end++;
    return words.slice(first, end + 1);
  }
  return [];
}

// Up to MAX_SUB_RESULTS headings under which `matches` accepts a word, in
// page order: those whose heading holds a term first, then those whose
// text holds more; the page's title is none. Each {title, href ('#anchor',
// else its text fragment), excerpt}, of what has come of the record.
export function subResults(record, matches, lower = lowerCase) {
  const { blocks, headings } = record;
  const title = splitWhiteSpace(lower(record.title)).join(' ');
  const count = (words) => words.filter((w) => matches(lower(w))).length;
  const found = [];
  headings.forEach((h, k) => {
    const heading = splitWhiteSpace(h.text);
    if (heading.length === 0 || lower(heading.join(' ')) === title) return;
    // Its text runs to the next heading that has come.
    const next = headings[k + 1];
    const end = next && next.at >= 0 ? next : { block: blocks.length - 1 };
    const parts = [];
    for (let b = h.block; h.at >= 0 && b <= end.block; b++) {
      parts.push(blocks[b].slice(b === h.block ? h.at + h.text.length : 0, b === end.block ? end.at : undefined));
    }
    const words = splitWhiteSpace(parts.join(' '));
    const score = [count(heading), count(words)];
    if (score[0] + score[1] === 0) return;
    // From a little before the first match, the whole window where the text ends sooner.
    const from = Math.max(0, Math.min(words.findIndex((w) => matches(lower(w))) - 3, words.length - SUB_EXCERPT_WORDS));
    const to = Math.min(words.length, from + SUB_EXCERPT_WORDS);
    found.push({
      k, score, title: heading.join(' '),
      href: `#${h.anchor ? encodeURIComponent(h.anchor) : textFragment(heading)}`,
      excerpt: words.length === 0 ? '' : (from > 0 ? '… ' : '') + words.slice(from, to).join(' ') + (to < words.length ? ' …' : ''),
    });
  });
  found.sort((a, b) => b.score[0] - a.score[0] || b.score[1] - a.score[1] || a.k - b.k);
  return found.slice(0, MAX_SUB_RESULTS).sort((a, b) => a.k - b.k).map(({ title: t, href, excerpt }) => ({ title: t, href, excerpt }));
}
