// The worker: loads the search data (the bundle where there is one, else
// index.json and wordlist.txt) and answers the page's queries, so that the
// page never waits for a download or a parse. Started by sitedex-search.js as
// a module worker.
import { Bundle, FAR_PLACE, MANIFEST, excerpt, matchedWords } from './sitedex-bundle.js';
import { FetchError, fetchRetry } from './sitedex-fetch.js';
import { passage, subResults, textFragment } from './sitedex-passage.js';
import * as msg from './sitedex-protocol.js';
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
const readerModule = () => import('./sitedex-index-reader.js');

// A problem (see sitedex-protocol.js) thrown as it is posted.
class DataError extends Error {
  constructor(kind, what, url, detail, status = 0) {
    super(detail);
    this.problem = { kind, what, file: fileName(url), status, detail };
  }
}

function fileName(url) {
  try {
    const path = new URL(url).pathname;
    return decodeURIComponent(path.slice(path.lastIndexOf('/') + 1)) || url;
  } catch {
    return url;
  }
}

// The response for one of the data files (`what`: msg.INDEX, msg.WORD_LIST).
async function fetchData(url, what) {
  try {
    return await fetchRetry(url);
  } catch (error) {
    const gone = error.status === 404 || error.status === 410;
    throw new DataError(gone ? msg.MISSING : msg.UNREACHABLE, what, url, error.message, error.status);
  }
}

async function loadIndex(url, onProgress) {
  const what = msg.INDEX;
  const response = await fetchData(url, what);
  const encoding = response.headers.get('content-encoding');
  const length = Number(response.headers.get('content-length'));
  // A compressed response's length is not the length of the bytes read.
  const total = length > 0 && (!encoding || encoding === 'identity') ? length : 0;
  const [{ SearchIndex }, { IndexFormatError, StreamError, readIndex }] = await Promise.all([indexModule(), readerModule()]);
  try {
    const data = await readIndex(response, (loaded) => onProgress(loaded, total));
    if (data.words.length === 0) throw new DataError(msg.DAMAGED, what, url, `${url}: no words`);
    return new SearchIndex(data);
  } catch (error) {
    if (error instanceof IndexFormatError) throw new DataError(msg.DAMAGED, what, url, `${url}: ${error.message}`);
    if (error instanceof StreamError) throw new DataError(msg.UNREACHABLE, what, url, `${url}: ${error.message}`);
    throw error;
  }
}

async function loadWordList(url) {
  const what = msg.WORD_LIST;
  const response = await fetchData(url, what);
  let text;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(await response.arrayBuffer());
  } catch {
    throw new DataError(msg.DAMAGED, what, url, `${url}: not valid UTF-8`);
  }
  // Words never begin with "<" (the indexer trims it): this is a web page.
  if (/^\s*</.test(text)) throw new DataError(msg.DAMAGED, what, url, `${url}: a web page, not a word list`);
  const { WordList } = await indexModule();
  return new WordList(text);
}

// The bytes of a bundle file, or of `range` ([first, last]) of it when the
// server honours ranges (`partial`); a server that ignores them sends it whole.
// A failure is tried once more (fetchRetry) and then thrown as a FetchError.
// A range passes the browser's cache, which lets one request at a time
// through to the same file: the first hits' records in one group would
// come one round trip after another (the worker keeps what it fetched).
async function fetchBundleBytes(url, range) {
  const init = range ? { headers: { Range: `bytes=${range[0]}-${range[1]}` }, cache: 'no-store' } : {};
  const response = await fetchRetry(url, init);
  return { bytes: new Uint8Array(await response.arrayBuffer()), partial: response.status === 206 };
}

// The bundle, or {absent} where there is none (index.json and wordlist.txt
// answer then); throws a DataError where it could not be had for now.
// `manifest`: its bytes where the page fetched them, else undefined.
async function openBundle(indexUrl, manifest) {
  try {
    return { bundle: await Bundle.open(indexUrl, fetchBundleBytes, manifest && new Uint8Array(manifest)) };
  } catch (error) {
    const manifestUrl = new URL(MANIFEST, indexUrl).href;
    if (error instanceof FetchError && error.passing) {
      throw new DataError(msg.UNREACHABLE, msg.BUNDLE, manifestUrl, error.message, error.status);
    }
    return { absent: { manifest: manifestUrl, detail: error instanceof FetchError ? `HTTP ${error.status}` : String(error.message || error) } };
  }
}

function startWorker(scope) {
  let bundle = null;
  let index = null;
  let wordList = null;
  // idle, loading, ready, failed (for good), again (loads again on the next query)
  let indexState = 'idle';
  let urls = null;          // the data's URLs, as the page sent them
  let pageLang = '';        // the lang of the page holding the box
  let pending = null;       // the latest query while the index loads
  let lastIds = null;
  let lastQueryId = -1;
  let newestQueryId = -1;   // of the queries received: the page shows no older one's answer
  let lastTerms = [];
  let lastPlace = () => FAR_PLACE;

  const post = (message) => scope.postMessage(message);

  // `place(id)`: where the terms first stand on page id (the search's).
  async function bundleDetails(ids, terms, place) {
    // A record's first bytes serve where the excerpt lies in them.
    const enough = (head) => excerpt(head.blocks, terms, lowerCase, true) !== null;
    const pages = await Promise.all(Array.from(ids, (p) => bundle.page(p, enough, place(p))));
    return pages.map((page) => {
      const text = excerpt(page.blocks, terms);
      const found = typeof terms === 'function';
      const marks = found ? matchedWords(`${page.title} ${text}`, terms) : [];
      // Where the hit leads: its passage, and the headings the terms are under.
      const fragment = found ? textFragment(passage(page.blocks, terms)) : '';
      const subs = found ? subResults(page, terms) : [];
      return { link: page.link, title: page.title, date: page.date, excerpt: text, marks, fragment, subs };
    });
  }

  async function answerFromBundle(query) {
    const { id, text, count, suggest } = query;
    const { terms, short } = parseQuery(text);
    bundle.prefetch(terms);
    const suggestions = suggest ? await bundle.suggest(lastTerm(text).prefix, MAX_SUGGESTIONS) : [];
    const lang = query.lang === msg.START_LANGUAGE ? await bundle.startLanguage(pageLang) : query.lang ?? -1;
    const { ids, missing, matcher, place } = terms.length > 0
      ? await bundle.search(terms, lang) : { ids: [], missing: [], matcher: terms, place: () => FAR_PLACE };
    // A newer query came while this one's shards loaded (the language
    // choice asks again as soon as it knows the page's language): its
    // records would only take the newer one's bandwidth.
    if (id < newestQueryId) return;
    const hits = await bundleDetails(ids.slice(0, Math.min(count, BUNDLE_PAGE_SIZE)), matcher, place);
    lastIds = ids;
    lastQueryId = id;
    lastTerms = matcher;
    lastPlace = place;
    post({
      type: msg.RESULT, id, text, suggest, ready: true, terms, short, missing, total: ids.length,
      links: hits.map((h) => h.link), details: hits, suggestions, lang,
    });
  }

  function answer(query) {
    if (bundle) {
      answerFromBundle(query).catch((error) => post({ type: msg.FAULT, id: query.id, problem: problemOf(error) }));
      return;
    }
    // The data could not be had for now: a new query tries again.
    if (indexState === 'again') load(urls.index, urls.wordList);
    const { id, text, count, suggest } = query;
    const source = index || wordList;
    const suggestions = suggest && source ? source.suggest(lastTerm(text).prefix) : [];
    const { terms, short } = parseQuery(text);
    if (!index) {
      pending = query;
      post({ type: msg.RESULT, id, text, suggest, ready: false, terms, short, suggestions });
      return;
    }
    const { ids, missing } = terms.length > 0 ? index.search(terms) : { ids: [], missing: [] };
    lastIds = ids;
    lastQueryId = id;
    const links = Array.from(ids.subarray ? ids.subarray(0, count) : ids.slice(0, count), (l) => index.links[l]);
    post({ type: msg.RESULT, id, text, suggest, ready: true, terms, short, missing, total: ids.length, links, suggestions });
  }

  async function load(indexUrl, wordListUrl, manifest) {
    indexState = 'loading';
    let opened;
    try {
      opened = await openBundle(indexUrl, manifest);
    } catch (error) {
      indexState = 'again';
      post({ type: msg.LOAD_ERROR, problem: problemOf(error) });
      return;
    }
    if (opened.bundle) {
      bundle = opened.bundle;
      indexState = 'ready';
      bundle.prepare(pageLang);
      // READY names the site's languages once their module is in. It goes
      // out before any answer: an answer waits for the same module (in
      // startLanguage and analyzers) and for its shards besides, and this
      // reaction is registered first.
      bundle.languagesLoaded.then(() => {
        const { languages } = bundle;
        post({
          type: msg.READY, words: bundle.manifest.words, links: bundle.manifest.pages, startLink: null,
          pageSize: BUNDLE_PAGE_SIZE,
          languages: languages && languages.names.map((tag) => ({ tag, pages: bundle.manifest.languages[tag] })),
        });
      });
      if (pending) {
        const query = pending;
        pending = null;
        answer(query);
      }
      return;
    }
    post({ type: msg.FALLBACK, ...opened.absent });
    if (!wordList) {
      loadWordList(wordListUrl).then((list) => {
        wordList = list;
        post({ type: msg.WORDLIST, words: list.words.length });
        if (!index && pending) answer(pending);
      }, (error) => {
        post({ type: msg.WORDLIST_ERROR, problem: problemOf(error) });
      });
    }
    // At most one progress message per interval, the last one never dropped.
    let lastPost = 0;
    let timer = 0;
    let latest = null;
    const postProgress = () => {
      timer = 0;
      lastPost = Date.now();
      post({ type: msg.PROGRESS, ...latest });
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
      post({ type: msg.READY, words: index.words.length, links: index.links.length, startLink: index.startLink });
      if (pending) {
        const query = pending;
        pending = null;
        answer(query);
      }
    } catch (error) {
      clearTimeout(timer);
      const problem = problemOf(error);
      indexState = problem.kind === msg.UNREACHABLE ? 'again' : 'failed';
      post({ type: msg.LOAD_ERROR, problem });
    }
  }

  scope.addEventListener('message', (event) => {
    const message = event.data || {};
    try {
      if (message.type === msg.LOAD && indexState === 'idle') {
        urls = { index: message.index, wordList: message.wordList };
        pageLang = typeof message.lang === 'string' ? message.lang : '';
        load(urls.index, urls.wordList, message.manifest);
      } else if (message.type === msg.QUERY) {
        newestQueryId = Math.max(newestQueryId, message.id);
        answer(message);
      } else if (message.type === msg.MORE && bundle && message.id === lastQueryId) {
        const { id, from, count } = message;
        bundleDetails(lastIds.slice(from, from + Math.min(count, BUNDLE_PAGE_SIZE)), lastTerms, lastPlace).then((hits) => {
          post({ type: msg.MORE_HITS, id, from, links: hits.map((h) => h.link), details: hits });
        }, (error) => post({ type: msg.FAULT, id, problem: problemOf(error) }));
      } else if (message.type === msg.MORE && index && message.id === lastQueryId) {
        const slice = lastIds.slice(message.from, message.from + message.count);
        post({ type: msg.MORE_HITS, id: message.id, from: message.from, links: Array.from(slice, (l) => index.links[l]) });
      }
    } catch (error) {
      post({ type: msg.FAULT, id: message.id ?? -1, problem: problemOf(error) });
    }
  });
}

// The problem to post for an error: a DataError's own; a bundle file that
// could not be fetched may come on the next query; anything else is a fault
// of the search.
function problemOf(error) {
  if (error instanceof DataError) return error.problem;
  if (error instanceof FetchError) {
    return { kind: msg.UNREACHABLE, what: msg.BUNDLE, file: fileName(error.url), status: error.status, detail: error.message };
  }
  const detail = error && error.message ? error.message : String(error);
  return { kind: msg.INTERNAL, what: msg.BUNDLE, file: '', status: 0, detail };
}

const inWorker = typeof WorkerGlobalScope !== 'undefined' && globalThis instanceof WorkerGlobalScope;
if (inWorker) startWorker(globalThis);
