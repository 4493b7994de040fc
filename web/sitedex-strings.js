// Every text the search box shows, one table per language, and how a site
// owner replaces any of them. A box speaks the language of the page that
// holds it (the primary subtag of its lang), English where there is no table
// for that; `{name}` in a text stands for a value the box fills in. Texts
// only ever become text nodes, never markup.

// The languages with a table, each in a module of its own
// (sitedex-strings-de.js), so that a page loads only its own.
export const LANGUAGES = ['de', 'en'];
export const FALLBACK_LANGUAGE = 'en';

// The language of the table for a language tag, by its primary subtag
// ("de-AT": de).
export function tableLanguage(langTag) {
  const primary = String(langTag || '').trim().toLowerCase().split(/[-_]/)[0];
  return LANGUAGES.includes(primary) ? primary : FALLBACK_LANGUAGE;
}

const tables = new Map();  // language -> promise of its table

// The table for a language tag, fetched once.
export function tableFor(langTag) {
  const lang = tableLanguage(langTag);
  if (!tables.has(lang)) tables.set(lang, import(`./sitedex-strings-${lang}.js`).then((module) => module.default));
  return tables.get(lang);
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
// data-label and data-placeholder, the older names of two. `table`: the
// keys there are.
export function attributeOverrides(element, table) {
  const found = {};
  for (const key of Object.keys(table)) {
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

// The texts of a box held by `element`: `table`, then `fileTexts` (the JSON
// file that data-strings names, as fetchTexts read it), then the element's
// data-text-* attributes.
export function textsFor(element, table, fileTexts = null) {
  return withOverrides(withOverrides(table, fileTexts), attributeOverrides(element, table));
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
