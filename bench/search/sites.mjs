// The sites of make bench-search as the bench sees them: a copy of each
// site's HTML pages in which the content blocks also carry
// data-pagefind-body (so that the peer indexes the same elements as sitedex),
// and the facts the query sets are drawn from: each page's link, language,
// canonical link, <title>, body class and the words of its content blocks.
// Read with htmlparser2, never with sitedex: the bench judges sitedex, so
// its ground truth must not come from it.
import fs from 'node:fs';
import path from 'node:path';
import { Parser } from 'htmlparser2';

// sitedex's content blocks: elements whose class holds one of these.
const BLOCK_CLASSES = ['entry-header', 'entry-info', 'entry-content'];
// A word's page list is kept up to this length: word-form items use words
// of fewer pages, and a full list for every word of 48,000 pages would not fit.
export const POSTINGS_CAP = 60;

// Words as a visitor sees them: split at white space, trimmed of punctuation
// and symbols at the edges, lower-cased; only those with a letter.
export function words(text) {
  const out = [];
  for (const raw of text.split(/\s+/u)) {
    const word = raw.replace(/^[\p{P}\p{S}]+|[\p{P}\p{S}]+$/gu, '').toLowerCase();
    if (/\p{L}/u.test(word)) out.push(word);
  }
  return out;
}

// A page's link as both engines give it: the path below the site root,
// decoded, without a trailing index.html or slash ("/" for the root).
export function normalLink(link) {
  let p = link;
  try {
    p = decodeURIComponent(p);
  } catch {
    // keep it as it is
  }
  p = p.replace(/^[a-z]+:\/\/[^/]+/i, '').replace(/(^|\/)index\.html$/, '$1').replace(/\/+$/, '');
  if (!p.startsWith('/')) p = `/${p}`;
  return p;
}

function htmlFiles(root) {
  const out = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile() && /\.html$/i.test(entry.name)) out.push(path.relative(root, full));
    }
  };
  walk(root);
  return out;
}

// Reads one page: its facts, and its source with `mark(tag)` inserted before
// the '>' of each marked element. `markElement(name, attribs, inBlock)`
// chooses the elements to mark; a marked element also becomes a content
// block where it is not one already.
function readPage(source, markElement) {
  const facts = { lang: '', canonical: null, title: '', bodyClass: '', blockText: '' };
  const inserts = [];
  const stack = [];
  let blockDepth = -1;  // stack depth of the open content block, -1: none
  let skip = 0;         // inside script or style
  let inTitle = false;
  let text = [];
  const flush = () => {
    if (text.length) facts.blockText += `${text.join('')} `;
    text = [];
  };
  const parser = new Parser({
    onopentag(name, attribs) {
      flush();
      stack.push(name);
      if (name === 'html') facts.lang = attribs.lang || '';
      if (name === 'body') facts.bodyClass = attribs.class || '';
      if (name === 'title' && blockDepth < 0) inTitle = true;
      if (name === 'link' && /(^|\s)canonical(\s|$)/i.test(attribs.rel || '') && facts.canonical === null) {
        facts.canonical = attribs.href || '';
      }
      if (name === 'script' || name === 'style') skip++;
      const inBlock = blockDepth >= 0;
      const isBlock = BLOCK_CLASSES.some((c) => (attribs.class || '').includes(c));
      const mark = markElement(name, attribs, inBlock, isBlock);
      if (mark) inserts.push([parser.endIndex - (source[parser.endIndex - 1] === '/' ? 1 : 0), mark]);
      if (!inBlock && (isBlock || mark)) blockDepth = stack.length;
    },
    ontext(chunk) {
      if (inTitle) facts.title += chunk;
      else if (blockDepth >= 0 && !skip) text.push(chunk);
    },
    onclosetag(name) {
      flush();
      if (name === 'title') inTitle = false;
      if (name === 'script' || name === 'style') skip = Math.max(0, skip - 1);
      if (stack.length === blockDepth) blockDepth = -1;
      stack.pop();
    },
  }, { decodeEntities: true, lowerCaseTags: true, lowerCaseAttributeNames: true });
  parser.end(source);
  inserts.sort((a, b) => a[0] - b[0]);
  let out = '';
  let at = 0;
  for (const [pos, what] of inserts) {
    out += source.slice(at, pos) + what;
    at = pos;
  }
  out += source.slice(at);
  facts.title = facts.title.replace(/\s+/g, ' ').trim();
  return { facts, html: out };
}

// The WordPress mirrors: their own blocks, each outermost one marked for the peer.
export const markBlocks = (name, attribs, inBlock, isBlock) => (isBlock && !inBlock ? ' data-pagefind-body' : '');

// The Rust docs have no such classes: the main content element becomes the
// one block, rustdoc's <section id="main-content"> where the page has one,
// else mdBook's <main>. The added class attribute comes last in the tag, so
// it is the one sitedex reads.
export function markDocs(source) {
  const rustdoc = /id="main-content"/.test(source);
  let done = false;
  return (name, attribs) => {
    if (done) return '';
    if (rustdoc ? attribs.id === 'main-content' : name === 'main') {
      done = true;
      return ` class="${attribs.class ? `${attribs.class} ` : ''}entry-content" data-pagefind-body`;
    }
    return '';
  };
}

// Copies the pages of `source` into `dir/site` (marked) and writes
// dir/facts.json: {pages: [{file, link, lang, canonical, title, bodyClass}],
// words: {word: [document frequency, page indexes up to POSTINGS_CAP]}}.
// Done once; `dir/.done` marks a finished copy.
export function prepareSite(source, dir, marker) {
  const done = path.join(dir, '.done');
  if (fs.existsSync(done)) return JSON.parse(fs.readFileSync(path.join(dir, 'facts.json'), 'utf8'));
  fs.rmSync(dir, { recursive: true, force: true });
  const site = path.join(dir, 'site');
  const pages = [];
  const vocabulary = new Map();
  for (const file of htmlFiles(source)) {
    const html = fs.readFileSync(path.join(source, file), 'utf8');
    const { facts, html: marked } = readPage(html, marker === 'docs' ? markDocs(html) : markBlocks);
    const out = path.join(site, file);
    fs.mkdirSync(path.dirname(out), { recursive: true });
    fs.writeFileSync(out, marked);
    const id = pages.length;
    const { blockText, ...rest } = facts;
    pages.push({ file, link: normalLink(file), ...rest });
    for (const word of new Set(words(blockText))) {
      let entry = vocabulary.get(word);
      if (!entry) vocabulary.set(word, entry = [0, []]);
      entry[0]++;
      if (entry[1].length < POSTINGS_CAP) entry[1].push(id);
    }
  }
  const facts = { pages, words: Object.fromEntries(vocabulary) };
  fs.writeFileSync(path.join(dir, 'facts.json'), JSON.stringify(facts));
  fs.writeFileSync(done, '');
  return facts;
}
