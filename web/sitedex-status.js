// The status line of a search box in words, from its state: loading (with
// the bytes of index.json), ready, searching, the answer to a query, or what
// went wrong. Pure: the texts come from sitedex-strings.js.
import { INDEX, MISSING, UNREACHABLE, WORD_LIST, DAMAGED } from './sitedex-protocol.js';
import { format } from './sitedex-strings.js';
import { splitWhiteSpace } from './sitedex-text.js';

export function pagesText(count, t) {
  return count === 1 ? t.pagesOne : format(t.pagesMany, { count });
}

// Megabytes as the page's language writes them: one decimal below 10, two
// below 1, so that a small index.json shows its progress too.
export function megabytes(bytes, locale) {
  const mb = bytes / 1e6;
  const digits = mb >= 10 ? 0 : mb >= 1 ? 1 : 2;
  return new Intl.NumberFormat(locale, { minimumFractionDigits: digits, maximumFractionDigits: digits, useGrouping: false })
    .format(mb);
}

export function quoteTerms(list, t) {
  return list.map((term) => format(t.term, { term })).join(t.termSeparator);
}

// What the visitor reads of a problem (see sitedex-protocol.js): a file
// that is missing or damaged is named, anything that may pass is not.
export function problemText(problem, t) {
  const { kind, what, file, status } = problem;
  if (kind === MISSING && what === INDEX) return format(t.indexMissing, { file, status });
  if (kind === MISSING && what === WORD_LIST) return format(t.wordListMissing, { file, status });
  if (kind === DAMAGED && what === INDEX) return format(t.indexDamaged, { file });
  if (kind === DAMAGED && what === WORD_LIST) return format(t.wordListDamaged, { file });
  if (kind === UNREACHABLE && what === WORD_LIST) return format(t.wordListUnreachable, { file });
  if (kind === UNREACHABLE) return t.unreachable;
  return t.internal;
}

// The line for `state`:
//   text       the query as typed
//   started    whether the data began to load
//   ready      whether the data is there
//   failure    what the visitor reads of the last failure, '' for none
//   wordListProblem  why suggestions wait for the index, '' for none
//   progress   {loaded, total} bytes of index.json, or null
//   answer     the latest answer of the worker, or null
//   lang       the language searched (an index into the site's), -1: all
//   language   the name of the language searched, '' for all, null where
//              the box offers no choice
export function statusLine(state, t) {
  const { text = '', started, ready, failure, wordListProblem, progress: p, answer, lang, language } = state;
  if (failure) return failure;
  if (!started) return '';
  if (!ready) {
    let line = t.loading;
    if (p && p.total > 0 && p.loaded <= p.total) {
      line = format(t.loadingOf, {
        loaded: megabytes(p.loaded, t.locale), total: megabytes(p.total, t.locale),
        percent: Math.min(99, Math.floor((p.loaded / p.total) * 100)),
      });
    } else if (p) {
      line = format(t.loadingBytes, { loaded: megabytes(p.loaded, t.locale) });
    }
    if (wordListProblem) line += ` ${format(t.noSuggestionsYet, { problem: wordListProblem })}`;
    return line;
  }
  const note = language === null || language === undefined ? ''
    : language === '' ? t.noteAllLanguages : format(t.noteLanguage, { language });
  const words = splitWhiteSpace(text);
  if (words.length === 0) return format(t.ready, { note });
  if (!answer || answer.text !== text || (answer.lang ?? -1) !== lang) return t.searching;
  // The query as typed, and the language searched where the site has several.
  const query = `${format(t.term, { term: words.join(' ') })}${note}`;
  const short = answer.short.length === 0 ? ''
    : ` ${format(answer.short.length === 1 ? t.shortOne : t.shortMany, { terms: quoteTerms(answer.short, t) })}`;
  if (answer.terms.length === 0) return format(t.allTooShort, { query });
  if (answer.missing.length > 0) {
    const terms = quoteTerms(answer.missing, t);
    return format(answer.missing.length === 1 ? t.missingOne : t.missingMany, { query, terms }) + short;
  }
  if (answer.total === 0) return format(t.noPageHasAll, { query }) + short;
  const hits = format(answer.total === 1 ? t.hitsOne : t.hitsMany, { total: answer.total, query });
  return short ? `${hits}.${short}` : hits;
}

// The label of the button for the next hits; '' where none are left.
export function moreText(shown, total, pageSize, t) {
  const rest = total - shown;
  if (rest <= 0) return '';
  const count = Math.min(pageSize, rest);
  return format(count === 1 ? t.moreOne : t.moreMany, { count, shown, total });
}
