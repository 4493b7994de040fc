// make bench-search: does the search find what a visitor means, on real
// sites? For each site and query set, success@1 and @5 (the share of
// queries whose first hit, or one of the first five, is right) and MRR@10
// (the mean of 1/rank of the first right hit, 0 beyond rank 10), for sitedex
// and for the peer (pagefind) on the same pages and content blocks, and the
// bytes each moves before a query's first 10 hits are there.
//
//   node bench/search/bench-search.mjs [--sitedex BIN] [--web DIR] [--sites wp-tt23,wp-tt21,rust-docs]
//
// Sites: the WordPress mirrors that ../shared/corpora/make-wordpress-site
// builds into $BENCH_CORPORA (default /work/corpora): wp-tt23
// (twentytwentythree) and wp-tt21 (twentytwentyone); and the Rust docs that
// rustup installs. The copies, facts and indexes wait in bench/cache/search.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { launchBrowser, repo } from '../../tests/web/support.mjs';
import { TOP, indexWithPeer, indexWithSitedex, peerEngine, sitedexEngine } from './engines.mjs';
import { foldedItems, knownItems, navigational, wordForms } from './queries.mjs';
import { normalLink, prepareSite } from './sites.mjs';

const { values: options } = parseArgs({
  options: {
    sitedex: { type: 'string', default: process.env.SITEDEX_BIN || path.join(repo, 'build/sitedex') },
    web: { type: 'string', default: process.env.SITEDEX_WEB || path.join(repo, 'web') },
    sites: { type: 'string', default: process.env.BENCH_SITES || 'wp-tt23,wp-tt21,rust-docs' },
    cache: { type: 'string', default: path.join(repo, 'bench/cache/search') },
  },
});
const corpora = process.env.BENCH_CORPORA || '/work/corpora';
// Byte counts on a few queries of each site's first set: a fresh page each.
const BYTE_QUERIES = 5;

function rustDocs() {
  const sysroot = spawnSync('rustc', ['--print', 'sysroot'], { encoding: 'utf8' });
  return sysroot.status === 0 ? path.join(sysroot.stdout.trim(), 'share/doc/rust/html') : '';
}

const SITES = {
  'wp-tt23': () => ({ source: path.join(corpora, 'wp-tt23/site'), stopWords: path.join(corpora, 'wp-tt23/stop-words.txt'), marker: 'blocks', lang: 'de-DE' }),
  'wp-tt21': () => ({ source: path.join(corpora, 'wp-tt21/site'), stopWords: path.join(corpora, 'wp-tt21/stop-words.txt'), marker: 'blocks', lang: 'de-DE' }),
  'rust-docs': () => ({ source: rustDocs(), stopWords: null, marker: 'docs', lang: 'en' }),
};

function querySets(name, site, facts) {
  if (site.marker === 'docs') {
    return [['navigational', navigational()], ['word forms (en)', wordForms(facts, 'en')]];
  }
  const known = knownItems(facts, site.stopWords);
  return [
    ['known item (title words)', known.slice(0, 200)],
    ['  umlauts as ae/oe/ue/ss', foldedItems(known, 'typed')],
    ['  umlauts without dots', foldedItems(known, 'undotted')],
    ['word forms (de)', wordForms(facts, 'de')],
  ];
}

// Rank (1-based) of the first right link among `links`, 0 where none is.
function rankOf(links, right) {
  const want = new Set(right);
  const i = links.findIndex((l) => want.has(normalLink(l)));
  return i < 0 ? 0 : i + 1;
}

function scores(ranks) {
  const n = ranks.length || 1;
  return {
    s1: ranks.filter((r) => r === 1).length / n,
    s5: ranks.filter((r) => r >= 1 && r <= 5).length / n,
    mrr: ranks.reduce((sum, r) => sum + (r > 0 && r <= TOP ? 1 / r : 0), 0) / n,
  };
}

async function runSet(engine, context, items) {
  const page = await engine.open(context);
  await engine.ready(page);
  const ranks = [];
  for (const item of items) ranks.push(rankOf(await engine.search(page, item.query), item.right));
  await page.close();
  return ranks;
}

// Bytes a fresh page moves from navigation until `query`'s first hits are
// there: uncompressed, and gzipped per response as a server would send them.
async function bytesBefore(engine, context, query) {
  engine.server.sent.length = 0;
  const page = await engine.open(context, query);
  await engine.firstHits(page);
  await page.close();
  let raw = 0;
  for (const r of engine.server.sent) raw += r.bytes;
  return raw;
}

const pct = (x) => `${(100 * x).toFixed(0).padStart(3)} %`;
const kb = (b) => `${Math.round(b / 1000)} KB`;

async function benchSite(name, browser) {
  const site = SITES[name]();
  if (!site.source || !fs.existsSync(site.source)) {
    console.log(`${name}: ${site.source || 'rustc'} is missing, passed over`);
    return;
  }
  const dir = path.join(options.cache, name);
  const facts = prepareSite(site.source, dir, site.marker);
  const copy = path.join(dir, 'site');
  const sitedexOut = indexWithSitedex(path.resolve(options.sitedex), copy, site.stopWords, dir);
  const peerOut = indexWithPeer(copy, dir);
  const sets = querySets(name, site, facts);
  const engines = [await sitedexEngine(path.resolve(options.web), sitedexOut, site.lang), await peerEngine(peerOut, site.lang)];
  try {
    console.log(`\n${name}: ${facts.pages.length} pages (${site.source})`);
    console.log(`  ${'set'.padEnd(28)} ${'n'.padStart(4)}   sitedex s@1  s@5  MRR@10   pagefind s@1  s@5  MRR@10`);
    const details = {};
    for (const [label, items] of sets) {
      const row = [];
      for (const engine of engines) {
        const ranks = await runSet(engine, browser.context, items);
        details[`${label.trim()} ${engine.name}`] = items.map((x, i) => [x.query, ranks[i]]);
        const s = scores(ranks);
        row.push(`${pct(s.s1)} ${pct(s.s5)}  ${s.mrr.toFixed(2)}`);
      }
      console.log(`  ${label.padEnd(28)} ${String(items.length).padStart(4)}   ${row[0]}    ${row[1]}`);
    }
    const sample = sets[0][1].slice(0, BYTE_QUERIES).map((x) => x.query);
    const bytes = [];
    for (const engine of engines) {
      const each = [];
      for (const query of sample) each.push(await bytesBefore(engine, browser.context, query));
      each.sort((a, b) => a - b);
      bytes.push(`${engine.name} median ${kb(each[Math.floor(each.length / 2)])} (${kb(each[0])} to ${kb(each[each.length - 1])})`);
    }
    console.log(`  bytes before the first ${TOP} hits, uncompressed, ${sample.length} queries of the first set: ${bytes.join(', ')}`);
    // Every query with its rank (0: not in the first 10), for a closer look.
    fs.writeFileSync(path.join(dir, 'ranks.json'), JSON.stringify(details, null, 1));
  } finally {
    for (const engine of engines) await engine.server.close();
  }
}

if (!fs.existsSync(options.sitedex)) throw new Error(`${options.sitedex} is missing: build sitedex first (make build)`);
console.log(`sitedex ${options.sitedex}, page ${options.web}; peer pagefind (bench/search/package.json)`);
const browser = await launchBrowser();
try {
  for (const name of options.sites.split(',')) await benchSite(name, browser);
} finally {
  await browser.close();
}
