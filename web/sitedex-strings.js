// Every text the search box shows, one table per language, and how a site
// owner replaces any of them. A box speaks the language of the page that
// holds it (the primary subtag of its lang), English where there is no table
// for that; `{name}` in a text stands for a value the box fills in. Texts
// only ever become text nodes, never markup.

export const TABLES = {
  de: {
    locale: 'de',
    heading: 'Suche',
    noScript: 'Die Suche braucht JavaScript. Bitte JavaScript einschalten.',
    label: 'Suche auf dieser Website',
    placeholder: 'Suchbegriff … (Taste /)',
    suggestionsLabel: 'Vorschläge',
    resultsLabel: 'Suchergebnisse',
    languageLabel: 'Sprache',
    allLanguages: 'Alle Sprachen ({pages})',
    languageOption: '{language} ({pages})',
    untagged: 'ohne Sprachangabe',
    pagesOne: '1 Seite',
    pagesMany: '{count} Seiten',
    noteLanguage: ' (Sprache: {language})',
    noteAllLanguages: ' (alle Sprachen)',
    loading: 'Suchindex wird geladen …',
    loadingOf: 'Suchindex wird geladen … {loaded} von {total} MB ({percent} %)',
    loadingBytes: 'Suchindex wird geladen … {loaded} MB',
    noSuggestionsYet: '{problem} Vorschläge gibt es erst mit dem Suchindex.',
    ready: 'Suchindex bereit. Suchbegriffe eingeben{note}.',
    searching: 'Suche läuft …',
    term: '»{term}«',
    termSeparator: ', ',
    shortOne: '{terms} ist zu kurz und wird nicht gesucht.',
    shortMany: '{terms} sind zu kurz und werden nicht gesucht.',
    allTooShort: 'Keine Treffer (0) für {query}: Suchbegriffe brauchen mindestens drei Zeichen.',
    missingOne: 'Keine Treffer (0) für {query}: {terms} kommt auf keiner Seite vor.',
    missingMany: 'Keine Treffer (0) für {query}: {terms} kommen auf keiner Seite vor.',
    noPageHasAll: 'Keine Treffer (0) für {query}: keine Seite enthält alle Suchbegriffe.',
    hitsOne: '1 Treffer für {query}',
    hitsMany: '{total} Treffer für {query}',
    moreOne: 'Einen weiteren Treffer anzeigen ({shown} von {total} angezeigt)',
    moreMany: 'Weitere {count} Treffer anzeigen ({shown} von {total} angezeigt)',
    home: 'Startseite',
    unreachable: 'Die Suche ist gerade nicht erreichbar. Bitte später erneut versuchen.',
    internal: 'Bei der Suche ist ein Fehler aufgetreten. Bitte später erneut versuchen.',
    indexMissing: 'Der Suchindex ({file}) wurde nicht gefunden (HTTP {status}).',
    indexDamaged: 'Der Suchindex ({file}) ist beschädigt.',
    wordListMissing: 'Die Wortliste ({file}) wurde nicht gefunden (HTTP {status}).',
    wordListDamaged: 'Die Wortliste ({file}) ist beschädigt.',
    wordListUnreachable: 'Die Wortliste ({file}) ist gerade nicht erreichbar.',
    noWorker: 'Die Suche konnte nicht gestartet werden: dieser Browser kann keine Web Worker starten.',
    workerFailed: 'Die Suche konnte nicht gestartet werden: sitedex-worker.js ließ sich nicht als Worker laden.',
    consoleFallback: 'sitedex: kein Suchbündel ({manifest}: {detail}). Die Suche lädt stattdessen den ganzen '
      + 'Suchindex index.json; sitedex -bundle schreibt das Bündel.',
    consoleStrings: 'sitedex: die Texte aus {file} fehlen ({detail}); es gelten die eingebauten.',
  },
  en: {
    locale: 'en',
    heading: 'Search',
    noScript: 'Search needs JavaScript. Please turn JavaScript on.',
    label: 'Search this site',
    placeholder: 'Search term … (press /)',
    suggestionsLabel: 'Suggestions',
    resultsLabel: 'Search results',
    languageLabel: 'Language',
    allLanguages: 'All languages ({pages})',
    languageOption: '{language} ({pages})',
    untagged: 'no language given',
    pagesOne: '1 page',
    pagesMany: '{count} pages',
    noteLanguage: ' (language: {language})',
    noteAllLanguages: ' (all languages)',
    loading: 'Loading the search index …',
    loadingOf: 'Loading the search index … {loaded} of {total} MB ({percent} %)',
    loadingBytes: 'Loading the search index … {loaded} MB',
    noSuggestionsYet: '{problem} Suggestions come with the search index.',
    ready: 'Search index ready. Type your search terms{note}.',
    searching: 'Searching …',
    term: '“{term}”',
    termSeparator: ', ',
    shortOne: '{terms} is too short and is not searched for.',
    shortMany: '{terms} are too short and are not searched for.',
    allTooShort: 'No hits (0) for {query}: search terms need at least three characters.',
    missingOne: 'No hits (0) for {query}: {terms} occurs on no page.',
    missingMany: 'No hits (0) for {query}: {terms} occur on no page.',
    noPageHasAll: 'No hits (0) for {query}: no page holds all the search terms.',
    hitsOne: '1 hit for {query}',
    hitsMany: '{total} hits for {query}',
    moreOne: 'Show 1 more hit ({shown} of {total} shown)',
    moreMany: 'Show {count} more hits ({shown} of {total} shown)',
    home: 'Home',
    unreachable: 'Search is not available right now. Please try again later.',
    internal: 'Search ran into an error. Please try again later.',
    indexMissing: 'The search index ({file}) was not found (HTTP {status}).',
    indexDamaged: 'The search index ({file}) is damaged.',
    wordListMissing: 'The word list ({file}) was not found (HTTP {status}).',
    wordListDamaged: 'The word list ({file}) is damaged.',
    wordListUnreachable: 'The word list ({file}) cannot be reached right now.',
    noWorker: 'Search could not start: this browser cannot run Web Workers.',
    workerFailed: 'Search could not start: sitedex-worker.js would not load as a worker.',
    consoleFallback: 'sitedex: no search bundle ({manifest}: {detail}). Search loads the whole search index '
      + 'index.json instead; sitedex -bundle writes the bundle.',
    consoleStrings: 'sitedex: the texts of {file} are missing ({detail}); the built-in ones apply.',
  },
};

export const FALLBACK_LANGUAGE = 'en';

// The table for a language tag, by its primary subtag ("de-AT": de).
export function tableFor(langTag) {
  const primary = String(langTag || '').trim().toLowerCase().split(/[-_]/)[0];
  return Object.hasOwn(TABLES, primary) ? TABLES[primary] : TABLES[FALLBACK_LANGUAGE];
}

// The attribute that overrides a text: data-text- and the key in kebab case
// (data-text-hits-many for hitsMany).
export function attributeFor(key) {
  return `data-text-${key.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`)}`;
}

// Texts of `base` replaced by those of `overrides` (an object, as a JSON
// file holds it) where they are strings for a known key.
export function withOverrides(base, overrides) {
  const texts = { ...base };
  if (!overrides || typeof overrides !== 'object') return texts;
  for (const [key, value] of Object.entries(overrides)) {
    if (Object.hasOwn(base, key) && typeof value === 'string') texts[key] = value;
  }
  return texts;
}

// The overrides an element's attributes give: data-text-* for any key, and
// data-label and data-placeholder, the older names of two.
export function attributeOverrides(element) {
  const found = {};
  for (const key of Object.keys(TABLES[FALLBACK_LANGUAGE])) {
    const value = element.getAttribute(attributeFor(key));
    if (value !== null) found[key] = value;
  }
  for (const key of ['label', 'placeholder']) {
    const value = element.getAttribute(`data-${key}`);
    if (value !== null && !(key in found)) found[key] = value;
  }
  return found;
}

// `template` with each {name} replaced by params[name]; a name without a
// value stays as written.
export function format(template, params = {}) {
  return template.replace(/\{(\w+)\}/g, (whole, name) => (Object.hasOwn(params, name) ? String(params[name]) : whole));
}

// The texts of a box held by `element` in a page of language `langTag`:
// the table, then `fileTexts` (the JSON file that data-strings names, as
// fetchTexts read it), then the element's data-text-* attributes.
export function textsFor(element, langTag, fileTexts = null) {
  return withOverrides(withOverrides(tableFor(langTag), fileTexts), attributeOverrides(element));
}

// The object in the JSON file at `url`, or null, with a word on the
// console (in `table`'s language), where it cannot be had.
export async function fetchTexts(url, table, fetchImpl = globalThis.fetch) {
  try {
    const response = await fetchImpl(url);
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    const texts = await response.json();
    if (!texts || typeof texts !== 'object' || Array.isArray(texts)) throw new Error('not a JSON object');
    return texts;
  } catch (error) {
    console.warn(format(table.consoleStrings, { file: url, detail: error && error.message ? error.message : String(error) }));
    return null;
  }
}
