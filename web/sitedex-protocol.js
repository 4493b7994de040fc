// The messages between the page (sitedex-search.js) and its worker
// (sitedex-worker.js): each type named here once, both sides import it.
// The fields each carries are listed beside it.

// The page to the worker.
export const LOAD = 'load';              // index, wordList: the data's URLs; manifest: its bytes where the page has them; lang: the page's
export const QUERY = 'query';            // id, text, suggest, count, lang (an index into READY's languages, -1: all, or START_LANGUAGE)
export const MORE = 'more';              // id, from, count: the next hits of query id

// The worker to the page.
export const PROGRESS = 'progress';      // loaded, total (0: unknown): bytes of index.json
export const FALLBACK = 'fallback';      // manifest, detail: no bundle there, index.json loads instead
export const WORDLIST = 'wordlist';      // words
export const WORDLIST_ERROR = 'wordlist-error';  // problem
export const READY = 'ready';            // words, links, startLink, pageSize, languages
export const LOAD_ERROR = 'load-error';  // problem: the data could not be had (again where problem.kind is 'unreachable')
export const RESULT = 'result';          // id, text, lang, suggest, ready, terms, short, missing, total, links, details, suggestions
export const MORE_HITS = 'more-hits';    // id, from, links, details
export const FAULT = 'fault';            // id, problem: query id failed; the next query tries again

// The lang of a query sent before the page offers a language choice: the
// language the choice would start at (the page's, where the site has pages
// in it), which RESULT's lang names; so the first query of a page opened
// with one is the one the choice would ask, and it is not asked twice.
export const START_LANGUAGE = -2;

// What went wrong, in a problem {kind, what, file, status, detail}: the
// page says it in the visitor's words and writes the detail to the console.
export const UNREACHABLE = 'unreachable';  // no connection or a server error, after one retry
export const MISSING = 'missing';          // the server has no such file (HTTP 404 or 410)
export const DAMAGED = 'damaged';          // the file is not what it should be
export const INTERNAL = 'internal';        // a fault of the search itself

// Which file a problem is about.
export const INDEX = 'index';
export const WORD_LIST = 'word-list';
export const BUNDLE = 'bundle';
