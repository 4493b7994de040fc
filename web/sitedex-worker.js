// The worker: loads the search data (the bundle where there is one, else
// index.json and wordlist.txt) and answers the page's queries, so that the
// page never waits for a download or a parse. Started by sitedex-search.js as
// a module worker.
import { Bundle, excerpt, matchedWords } from './sitedex-bundle.js';
import { MAX_SUGGESTIONS, lastTerm, lowerCase, parseQuery } from './sitedex-query.js';
// The bundle reader's own modules, named here too so that the worker asks
// the cache for them with the reader, not after it: one step less before
// the worker runs.
import './sitedex-analysis.js';
import './sitedex-manifest.js';
import './sitedex-rank.js';

const PROGRESS_INTERVAL_MS = 100;
// Hits shown at a time from the bundle: each brings its record, so fewer
// than from index.json, where a hit is only its link.
const BUNDLE_PAGE_SIZE = 10;
// The index.json reader, loaded only where there is no bundle.
const indexModule = () => import('./sitedex-index.js');

class DataError extends Error {}

function fileName(url) {
  try {
    const path = new URL(url).pathname;
    return decodeURIComponent(path.slice(path.lastIndexOf('/') + 1)) || url;
  } catch {
    return url;
  }
}

async function fetchData(url, what) {
  let response;
  try {
    response = await fetch(url);
  } catch {
    throw new DataError(`${what} (${fileName(url)}) konnte nicht geladen werden: keine Verbindung zum Server.`);
  }
  if (response.status === 404 || response.status === 410) {
    throw new DataError(`${what} (${fileName(url)}) wurde nicht gefunden (HTTP ${response.status}).`);
  }
  if (!response.ok) {
    throw new DataError(`${what} (${fileName(url)}) konnte nicht geladen werden (HTTP ${response.status}).`);
  }
  return response;
}

async function loadIndex(url, onProgress) {
  const what = 'Der Suchindex';
  const response = await fetchData(url, what);
  const encoding = response.headers.get('content-encoding');
  const length = Number(response.headers.get('content-length'));
  // A compressed response's length is not the length of the bytes read.
  const total = length > 0 && (!encoding || encoding === 'identity') ? length : 0;
  const { IndexFormatError, IndexParser, SearchIndex } = await indexModule();
  const parser = new IndexParser();
  let loaded = 0;
  try {
    if (response.body && response.body.getReader) {
      const reader = response.body.getReader();
      for (;;) {
        let chunk;
        try {
          chunk = await reader.read();
        } catch {
          throw new DataError(`${what} (${fileName(url)}) konnte nicht vollständig geladen werden: die Verbindung brach ab.`);
        }
        if (chunk.done) break;
        try {
          parser.push(chunk.value);
        } catch (error) {
          reader.cancel().catch(() => {});
          throw error;
        }
        loaded += chunk.value.length;
        onProgress(loaded, total);
      }
    } else {
      const bytes = new Uint8Array(await response.arrayBuffer());
      loaded = bytes.length;
      parser.push(bytes);
      onProgress(loaded, total);
    }
    const data = parser.finish();
    if (data.words.length === 0) throw new DataError(`${what} (${fileName(url)}) enthält keine Wörter.`);
    return new SearchIndex(data);
  } catch (error) {
    if (error instanceof IndexFormatError) {
      throw new DataError(`${what} (${fileName(url)}) ist beschädigt: ${error.message}.`);
    }
    throw error;
  }
}

async function loadWordList(url) {
  const what = 'Die Wortliste';
  const response = await fetchData(url, what);
  let text;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(await response.arrayBuffer());
  } catch {
    throw new DataError(`${what} (${fileName(url)}) ist beschädigt: kein gültiger UTF-8-Text.`);
  }
  // Words never begin with "<" (the indexer trims it): this is a web page.
  if (/^\s*</.test(text)) throw new DataError(`${what} (${fileName(url)}) ist beschädigt: sie enthält eine Webseite.`);
  const { WordList } = await indexModule();
  return new WordList(text);
}

// The bytes of a bundle file, or of `range` ([first, last]) of it when the
// server honours ranges (`partial`); a server that ignores them sends it whole.
// A range passes the browser's cache, which lets one request at a time
// through to the same file: the first hits' records in one group would
// come one round trip after another (the worker keeps what it fetched).
async function fetchBundleBytes(url, range) {
  const response = await fetch(url, range ? { headers: { Range: `bytes=${range[0]}-${range[1]}` }, cache: 'no-store' } : {});
  if (!response.ok) throw new DataError(`Das Suchbündel (${fileName(url)}) konnte nicht geladen werden (HTTP ${response.status}).`);
  return { bytes: new Uint8Array(await response.arrayBuffer()), partial: response.status === 206 };
}

// `manifest`: its bytes where the page fetched them, else undefined.
async function openBundle(indexUrl, manifest) {
  try {
    return await Bundle.open(indexUrl, fetchBundleBytes, manifest && new Uint8Array(manifest));
  } catch {
    return null;  // no bundle here: index.json and wordlist.txt answer
  }
}

function startWorker(scope) {
  let bundle = null;
  let index = null;
  let wordList = null;
  let indexState = 'idle';  // idle, loading, ready, failed
  let pending = null;       // the latest query while the index loads
  let lastIds = null;
  let lastQueryId = -1;
  let newestQueryId = -1;   // of the queries received: the page shows no older one's answer
  let lastTerms = [];

  const post = (message) => scope.postMessage(message);

  async function bundleDetails(ids, terms) {
    // A record's first bytes serve where the excerpt lies in them.
    const enough = (head) => excerpt(head.blocks, terms, lowerCase, true) !== null;
    const pages = await Promise.all(Array.from(ids, (p) => bundle.page(p, enough)));
    return pages.map((page) => {
      const text = excerpt(page.blocks, terms);
      const marks = typeof terms === 'function' ? matchedWords(`${page.title} ${text}`, terms) : [];
      return { link: page.link, title: page.title, date: page.date, excerpt: text, marks };
    });
  }

  async function answerFromBundle(query) {
    const { id, text, count, suggest } = query;
    const { terms, short } = parseQuery(text);
    const suggestions = suggest ? await bundle.suggest(lastTerm(text).prefix, MAX_SUGGESTIONS) : [];
    const { ids, missing, matcher } = terms.length > 0
      ? await bundle.search(terms, query.lang ?? -1) : { ids: [], missing: [], matcher: terms };
    // A newer query came while this one's shards loaded (the language
    // choice asks again as soon as it knows the page's language): its
    // records would only take the newer one's bandwidth.
    if (id < newestQueryId) return;
    const hits = await bundleDetails(ids.slice(0, Math.min(count, BUNDLE_PAGE_SIZE)), matcher);
    lastIds = ids;
    lastQueryId = id;
    lastTerms = matcher;
    post({
      type: 'result', id, text, suggest, ready: true, terms, short, missing, total: ids.length,
      links: hits.map((h) => h.link), details: hits, suggestions, lang: query.lang ?? -1,
    });
  }

  function answer(query) {
    if (bundle) {
      answerFromBundle(query).catch((error) => post({ type: 'fault', message: messageOf(error) }));
      return;
    }
    const { id, text, count, suggest } = query;
    const source = index || wordList;
    const suggestions = suggest && source ? source.suggest(lastTerm(text).prefix) : [];
    const { terms, short } = parseQuery(text);
    if (!index) {
      pending = query;
      post({ type: 'result', id, text, suggest, ready: false, terms, short, suggestions });
      return;
    }
    const { ids, missing } = terms.length > 0 ? index.search(terms) : { ids: [], missing: [] };
    lastIds = ids;
    lastQueryId = id;
    const links = Array.from(ids.subarray ? ids.subarray(0, count) : ids.slice(0, count), (l) => index.links[l]);
    post({ type: 'result', id, text, suggest, ready: true, terms, short, missing, total: ids.length, links, suggestions });
  }

  async function load(indexUrl, wordListUrl, manifest) {
    indexState = 'loading';
    bundle = await openBundle(indexUrl, manifest);
    if (bundle) {
      indexState = 'ready';
      bundle.prepare();
      const { languages } = bundle;
      post({
        type: 'ready', words: bundle.manifest.words, links: bundle.manifest.pages, startLink: null, bundle: true,
        pageSize: BUNDLE_PAGE_SIZE,
        languages: languages && languages.names.map((tag) => ({ tag, pages: bundle.manifest.languages[tag] })),
      });
      if (pending) {
        const query = pending;
        pending = null;
        answer(query);
      }
      return;
    }
    loadWordList(wordListUrl).then((list) => {
      wordList = list;
      post({ type: 'wordlist', words: list.words.length });
      if (!index && pending) answer(pending);
    }, (error) => {
      post({ type: 'wordlist-error', message: messageOf(error) });
    });
    // At most one progress message per interval, the last one never dropped.
    let lastPost = 0;
    let timer = 0;
    let latest = null;
    const postProgress = () => {
      timer = 0;
      lastPost = Date.now();
      post({ type: 'progress', ...latest });
    };
    try {
      index = await loadIndex(indexUrl, (loaded, total) => {
        latest = { loaded, total };
        const wait = lastPost + PROGRESS_INTERVAL_MS - Date.now();
        if (wait <= 0) postProgress();
        else if (!timer) timer = setTimeout(postProgress, wait);
      });
      clearTimeout(timer);
      indexState = 'ready';
      post({ type: 'ready', words: index.words.length, links: index.links.length, startLink: index.startLink });
      if (pending) {
        const query = pending;
        pending = null;
        answer(query);
      }
    } catch (error) {
      clearTimeout(timer);
      indexState = 'failed';
      post({ type: 'index-error', message: messageOf(error) });
    }
  }

  scope.addEventListener('message', (event) => {
    const message = event.data || {};
    try {
      if (message.type === 'load' && indexState === 'idle') {
        load(message.index, message.wordList, message.manifest);
      } else if (message.type === 'query') {
        newestQueryId = Math.max(newestQueryId, message.id);
        answer(message);
      } else if (message.type === 'more' && bundle && message.id === lastQueryId) {
        const { id, from, count } = message;
        bundleDetails(lastIds.slice(from, from + Math.min(count, BUNDLE_PAGE_SIZE)), lastTerms).then((hits) => {
          post({ type: 'more', id, from, links: hits.map((h) => h.link), details: hits });
        }, (error) => post({ type: 'fault', message: messageOf(error) }));
      } else if (message.type === 'more' && index && message.id === lastQueryId) {
        const slice = lastIds.slice(message.from, message.from + message.count);
        post({ type: 'more', id: message.id, from: message.from, links: Array.from(slice, (l) => index.links[l]) });
      }
    } catch (error) {
      post({ type: 'fault', message: messageOf(error) });
    }
  });
}

function messageOf(error) {
  if (error instanceof DataError) return error.message;
  return `Interner Fehler der Suche: ${error && error.message ? error.message : String(error)}`;
}

const inWorker = typeof WorkerGlobalScope !== 'undefined' && globalThis instanceof WorkerGlobalScope;
if (inWorker) startWorker(globalThis);
