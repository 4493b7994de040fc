// Languages of a bundle's pages: which page is in which language (from the
// manifest's runs, so that no page record is needed to filter the hits),
// the language a search starts with, and how a language is named.

// The languages of a site with more than one, in the manifest's order, and
// each page's language as an index into them; null for a site of one
// language, or where the manifest does not say which page has which.
export function pageLanguages(manifest) {
  const names = Object.keys(manifest.languages || {});
  const runs = manifest.languageRuns;
  if (names.length < 2 || !Array.isArray(runs)) return null;
  // By page id: the runs cover the ids, free ones included.
  const of = new Uint16Array(manifest.ids ?? manifest.pages);
  let page = 0;
  for (let i = 0; i + 1 < runs.length; i += 2) {
    const lang = names.indexOf(runs[i]);
    const count = runs[i + 1];
    if (lang < 0 || !Number.isInteger(count) || count < 0 || page + count > of.length) return null;
    of.fill(lang, page, page + count);
    page += count;
  }
  // Runs that do not cover every page cannot filter exactly: no choice then.
  return page === of.length ? { names, of } : null;
}

// The hits (page ids, ranked) of pages in language `lang` (an index into
// the names), in the same order; all of them for lang < 0.
export function inLanguage(ids, languages, lang) {
  if (!languages || lang < 0) return ids;
  return ids.filter((p) => languages.of[p] === lang);
}

// The language a search starts with: the one the page holding the box is
// written in (`pageLang`, as document.documentElement.lang), matched without
// regard to case, else by its first subtag ("de" and "de-DE") when that names
// one language of the site; -1 (all pages) where the site has none in it.
export function defaultLanguage(names, pageLang) {
  const want = (pageLang || '').trim().toLowerCase();
  if (want === '') return -1;
  const exact = names.findIndex((name) => name.toLowerCase() === want);
  if (exact >= 0) return exact;
  const primary = (tag) => tag.toLowerCase().split(/[-_]/)[0];
  const near = names.flatMap((name, i) => (name !== '' && primary(name) === primary(want) ? [i] : []));
  return near.length === 1 ? near[0] : -1;
}

const displayNames = new Map();  // locale -> its Intl.DisplayNames, or null

// A language tag as a reader of language `locale` knows it ("Deutsch",
// "Englisch (USA)" in German), the tag itself where the browser has no name
// for it, and `untagged` for pages that name no language.
export function languageName(tag, locale = 'de', untagged = 'ohne Sprachangabe') {
  if (tag === '') return untagged;
  if (!displayNames.has(locale)) {
    let names = null;
    try {
      names = new Intl.DisplayNames([locale], { type: 'language', fallback: 'none' });
    } catch {
      // no such locale, or no Intl.DisplayNames: tags are shown as written
    }
    displayNames.set(locale, names);
  }
  try {
    const name = displayNames.get(locale)?.of(tag);
    if (name) return name;
  } catch {
    // not a well-formed tag: shown as written
  }
  return tag;
}
