// The query sets of make bench-search, drawn by fixed rules from a site's
// facts (sites.mjs): never chosen by looking at results. Each item is
// {query, right: [normal links]}; a hit is right when its link is one of them.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { POSTINGS_CAP, normalLink, words } from './sites.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const KNOWN_ITEMS = 200;
export const FOLDED_ITEMS = 100;
export const WORD_FORMS = 25;
// Words shorter than this are ones a search drops or matches everywhere.
const MIN_WORD = 3;

// A fixed order that has nothing to do with the content: by a hash.
const hashed = (list, key) => list.map((x) => [crypto.createHash('sha1').update(key(x)).digest('hex'), x])
  .sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0)).map((pair) => pair[1]);

function readStopWords(file) {
  if (!file || !fs.existsSync(file)) return new Set();
  return new Set(fs.readFileSync(file, 'utf8').split('\n').map((l) => l.trim().toLowerCase())
    .filter((l) => l && !l.startsWith('#') && !/\s|</.test(l)));
}

// The posts and pages of a WordPress mirror, with the title less the site
// name that every title ends with. A post is the page at its permalink: the
// copies the mirror saves under query strings (`index.html?p=17.html`,
// `?replytocom=N`) are not. (The canonical link cannot tell: wget's link
// conversion points it at the `?p=` copy.)
function articles(facts) {
  const own = facts.pages.filter((p) => /(^|\s)(single-post|page)(\s|$)/.test(p.bodyClass) && !p.file.includes('?'));
  const suffix = new Map();
  for (const p of own) {
    const m = / [–—|-] ([^–—|]+)$/.exec(p.title);
    if (m) suffix.set(m[0], (suffix.get(m[0]) || 0) + 1);
  }
  const [siteName] = [...suffix.entries()].sort((a, b) => b[1] - a[1])[0] || [''];
  return own.map((p) => ({ ...p, post: /(^|\s)single-post(\s|$)/.test(p.bodyClass),
    title: siteName && p.title.endsWith(siteName) ? p.title.slice(0, -siteName.length) : p.title }));
}

// Known item: for each sampled post, the two (else three) rarest words of its
// title (fewest titles, then fewest pages, then byte order) that no other
// title holds together, typed in the title's order. Posts whose title has
// no such words are passed over.
export function knownItems(facts, stopWordFile) {
  const stop = readStopWords(stopWordFile);
  const all = articles(facts);
  const titleWords = all.map((a) => [...new Set(words(a.title))].filter((w) => w.length >= MIN_WORD && !stop.has(w)));
  const titleDf = new Map();
  for (const list of titleWords) for (const w of list) titleDf.set(w, (titleDf.get(w) || 0) + 1);
  const siteDf = (w) => facts.words[w]?.[0] ?? 0;
  const rarity = (a, b) => titleDf.get(a) - titleDf.get(b) || siteDf(a) - siteDf(b) || (a < b ? -1 : a > b ? 1 : 0);
  const items = [];
  all.forEach((article, i) => {
    if (!article.post) return;
    const list = titleWords[i];
    const rare = [...list].sort(rarity);
    for (let k = Math.min(2, list.length); k >= 1 && k <= Math.min(3, list.length); k++) {
      const chosen = new Set(rare.slice(0, k));
      const others = titleWords.some((l, j) => j !== i && [...chosen].every((w) => l.includes(w)));
      if (others) continue;
      items.push({ query: list.filter((w) => chosen.has(w)).join(' '), right: [article.link], key: article.link });
      return;
    }
  });
  return hashed(items, (x) => x.key);
}

const UMLAUT = /[äöüß]/;
const TYPED = { ä: 'ae', ö: 'oe', ü: 'ue', ß: 'ss' };
const UNDOTTED = { ä: 'a', ö: 'o', ü: 'u', ß: 'ss' };
const fold = (text, table) => text.normalize('NFC').replace(/[äöüß]/g, (c) => table[c])
  .normalize('NFD').replace(/\p{M}/gu, '');

// The known items whose query holds an umlaut or ß, typed as ae/oe/ue/ss
// (`typed`) or without the dots (ß as ss), as on a keyboard without them.
export function foldedItems(items, how) {
  return items.filter((x) => UMLAUT.test(x.query)).slice(0, FOLDED_ITEMS)
    .map((x) => ({ ...x, query: fold(x.query, how === 'typed' ? TYPED : UNDOTTED) }));
}

// Other forms of a word by the common rules of its language, lower-case,
// each as [form, kind of rule].
const FORMS = {
  de(w) {
    const out = ['e', 'en', 'n', 'er', 's', 'es', 'ern'].map((s) => [w + s, 'ending']);
    const umlaut = w.replace(/(au|a|o|u)([^aeiouäöü]*)$/, (m, v, rest) => `${{ au: 'äu', a: 'ä', o: 'ö', u: 'ü' }[v]}${rest}`);
    if (umlaut !== w) for (const s of ['', 'e', 'er', 'en']) out.push([umlaut + s, 'umlaut']);
    // A plural with umlaut (Gärten, Bäume, Bücher) and its singular.
    const plural = /^(.*)(äu|ä|ö|ü)([^aeiouäöü]*)(e|er|en)$/.exec(w);
    if (plural) {
      const plain = `${plural[1]}${{ äu: 'au', ä: 'a', ö: 'o', ü: 'u' }[plural[2]]}${plural[3]}`;
      out.push([plain, 'no umlaut'], [`${plain}e`, 'no umlaut']);
    }
    return out;
  },
  en(w) {
    const out = [[`${w}s`, 'ending'], [`${w}es`, 'ending'], [`${w}ing`, 'verb'], [`${w}ed`, 'verb']];
    if (/[^aeiou]y$/.test(w)) out.push([`${w.slice(0, -1)}ies`, 'y/ies']);
    if (/ies$/.test(w)) out.push([`${w.slice(0, -3)}y`, 'y/ies']);
    if (/e$/.test(w)) out.push([`${w.slice(0, -1)}ing`, 'verb']);
    if (/ing$/.test(w)) out.push([`${w.slice(0, -3)}e`, 'verb']);
    return out;
  },
};
const DICTIONARY = { de: '/usr/share/dict/ngerman', en: '/usr/share/dict/american-english' };

// Word forms: a form `q` of a site's word `f` by the rules above, where `q`
// is a word of the language's dictionary (Debian's wngerman or wamerican)
// that no page of the site holds, and not a beginning of `f` (a prefix
// search finds those without knowing word forms). Query `q`; right: the
// pages holding `f` (words of 2 to POSTINGS_CAP pages, so the list is
// whole). One item per `f`, in hash order, the kinds of rule taking turns.
export function wordForms(facts, lang) {
  // German nouns are capitalised; in the English list a capital marks a name.
  const entries = fs.readFileSync(DICTIONARY[lang], 'utf8').split('\n').filter((w) => !w.includes("'"));
  const dictionary = new Set(lang === 'de' ? entries.map((w) => w.toLowerCase()) : entries);
  const items = [];
  for (const [f, [df, pages]] of Object.entries(facts.words)) {
    if (df < 2 || df > POSTINGS_CAP || f.length < 4 || !/^\p{Ll}+$/u.test(f) || !dictionary.has(f)) continue;
    for (const [q, kind] of FORMS[lang](f)) {
      if (q === f || f.startsWith(q) || !dictionary.has(q) || facts.words[q]) continue;
      items.push({ query: q, right: pages.map((p) => facts.pages[p].link), key: `${q} ${f}`, form: f, kind });
    }
  }
  // The kinds of rule in turn, so that the rarer ones (umlauts) have their share.
  const byKind = new Map();
  const seen = new Set();
  for (const item of hashed(items, (x) => x.key)) {
    if (seen.has(item.form) || seen.has(item.query)) continue;
    seen.add(item.form).add(item.query);
    if (!byKind.has(item.kind)) byKind.set(item.kind, []);
    byKind.get(item.kind).push(item);
  }
  const kinds = [...byKind.keys()].sort();
  const out = [];
  for (let i = 0; out.length < WORD_FORMS && kinds.some((k) => byKind.get(k).length > i); i++) {
    for (const k of kinds) if (byKind.get(k)[i] && out.length < WORD_FORMS) out.push(byKind.get(k)[i]);
  }
  return out;
}

// The docs' navigational queries (docs-queries.tsv).
export function navigational() {
  return fs.readFileSync(path.join(here, 'docs-queries.tsv'), 'utf8').split('\n')
    .filter((l) => l && !l.startsWith('#'))
    .map((l) => {
      const [query, right] = l.split('\t');
      return { query, right: right.split(' ').map(normalLink) };
    });
}
