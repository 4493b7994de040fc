// sitedex search box: the one script a site owner includes (an ES module, no
// build step, no dependencies). It builds the search box into every element
// that carries the attribute data-sitedex-search; the search itself runs in
// sitedex-worker.js, a module worker beside it.
import { dateFromBundle, dateFromLink, highlightRanges, hitHref, titleFromLink } from './sitedex-hit.js';
import { fetchManifest } from './sitedex-manifest.js';
import { lastTerm, splitWhiteSpace } from './sitedex-query.js';

export const PAGE_SIZE = 20;
const WORKER_URL = new URL('sitedex-worker.js', import.meta.url).href;
const URL_DELAY_MS = 300;
let boxCount = 0;

function element(tag, attributes = {}, text = '') {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  if (text) node.textContent = text;
  return node;
}

function formatBytes(bytes) {
  const mb = bytes / 1e6;
  return mb >= 10 ? `${Math.round(mb)} MB` : `${mb.toFixed(1).replace('.', ',')} MB`;
}

function quoteTerms(list) {
  return list.map((term) => `»${term}«`).join(', ');
}

// Appends `text` to `node`, each place where a term begins a word in a mark.
function appendMarked(node, text, terms) {
  let at = 0;
  for (const [start, end] of highlightRanges(text, terms)) {
    if (start > at) node.append(text.slice(at, start));
    node.append(element('mark', {}, text.slice(start, end)));
    at = end;
  }
  if (at < text.length) node.append(text.slice(at));
}

class SearchBox {
  constructor(host) {
    const suffix = boxCount++ === 0 ? '' : `-${boxCount}`;
    this.host = host;
    this.indexUrl = new URL(host.dataset.index || 'index.json', document.baseURI).href;
    this.wordListUrl = new URL(host.dataset.wordlist || 'wordlist.txt', document.baseURI).href;
    this.prefix = host.dataset.prefix || '';
    this.worker = null;
    this.started = false;
    this.ready = false;
    this.indexError = '';
    this.wordListError = '';
    this.progress = null;
    this.startLink = null;
    this.queryId = 0;
    this.dismissedQuery = -1;  // the query whose suggestions Escape closed
    this.answer = null;     // the latest answered query's result
    this.languages = null;  // [{tag, pages}] on a site of several languages
    this.lang = -1;         // the language searched (an index into them), -1: all
    this.pageSize = PAGE_SIZE;  // hits shown at a time; the bundle asks for fewer
    this.shown = 0;
    this.suggestions = [];
    this.active = -1;
    this.urlTimer = 0;
    this.typingEntry = false;
    this.build(suffix);
    this.bind();
    const q = new URLSearchParams(location.search).get('q') || '';
    if (q) this.input.value = q;
    if (q || host.dataset.load === 'eager') this.start();
    this.query(this.input.value, false);
  }

  build(suffix) {
    const host = this.host;
    host.classList.add('sitedex');
    host.replaceChildren();
    const form = element('form', { class: 'sitedex-form', role: 'search', action: '', method: 'get' });
    const label = element('label', { class: 'sitedex-label', for: `sitedex-q${suffix}` },
      host.dataset.label || 'Suche auf dieser Website');
    const field = element('div', { class: 'sitedex-field' });
    this.input = element('input', {
      type: 'search', id: `sitedex-q${suffix}`, name: 'q', class: 'sitedex-input',
      role: 'combobox', 'aria-autocomplete': 'list', 'aria-expanded': 'false',
      'aria-controls': `sitedex-suggestions${suffix}`, autocomplete: 'off', autocapitalize: 'off',
      spellcheck: 'false', enterkeyhint: 'search', placeholder: host.dataset.placeholder || 'Suchbegriff … (Taste /)',
    });
    this.listbox = element('ul', {
      id: `sitedex-suggestions${suffix}`, class: 'sitedex-suggestions', role: 'listbox', 'aria-label': 'Vorschläge',
    });
    this.listbox.hidden = true;
    this.optionPrefix = `sitedex-suggestion${suffix}-`;
    field.append(this.input, this.listbox);
    form.append(label, field);
    this.form = form;
    this.status = element('p', { class: 'sitedex-status', role: 'status' });
    this.results = element('ol', { id: `sitedex-results${suffix}`, class: 'sitedex-results', 'aria-label': 'Suchergebnisse' });
    this.more = element('button', { type: 'button', class: 'sitedex-more' });
    this.more.hidden = true;
    host.append(form, this.status, this.results, this.more);
  }

  bind() {
    const input = this.input;
    const start = () => this.start();
    input.addEventListener('focus', start);
    input.addEventListener('pointerdown', start);
    input.addEventListener('input', () => {
      this.start();
      this.query(input.value, true);
      this.scheduleUrl();
    });
    input.addEventListener('keydown', (event) => this.onInputKey(event));
    input.addEventListener('blur', () => {
      this.closeSuggestions();
      this.commitUrl();
    });
    this.form.addEventListener('submit', (event) => {
      event.preventDefault();
      this.commitUrl();
    });
    this.listbox.addEventListener('mousedown', (event) => event.preventDefault());
    this.listbox.addEventListener('click', (event) => {
      const option = event.target.closest('[role="option"]');
      if (option) this.accept(Number(option.dataset.index));
    });
    this.results.addEventListener('keydown', (event) => this.onResultKey(event));
    this.more.addEventListener('click', () => this.showMore());
    this.more.addEventListener('keydown', (event) => {
      if (event.key !== 'ArrowUp') return;
      event.preventDefault();
      this.focusHit(this.hitLinks().length - 1);
    });
    window.addEventListener('popstate', () => {
      clearTimeout(this.urlTimer);
      this.urlTimer = 0;
      this.typingEntry = false;
      const q = new URLSearchParams(location.search).get('q') || '';
      if (q === this.input.value) return;
      this.input.value = q;
      if (q) this.start();
      this.query(q, false);
    });
  }

  start() {
    if (this.started) return;
    this.started = true;
    this.renderStatus();
    try {
      try {
        this.worker = new Worker(WORKER_URL, { type: 'module', name: 'sitedex-search' });
      } catch {
        // A module from another origin cannot be a worker directly.
        const source = `import ${JSON.stringify(WORKER_URL)};`;
        const blob = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
        this.worker = new Worker(blob, { type: 'module', name: 'sitedex-search' });
      }
    } catch {
      this.fail('Die Suche konnte nicht gestartet werden: dieser Browser kann keine Web Worker starten.');
      return;
    }
    this.worker.addEventListener('message', (event) => this.onMessage(event.data));
    this.worker.addEventListener('error', (event) => {
      event.preventDefault();
      this.fail('Die Suche konnte nicht gestartet werden: sitedex-worker.js ließ sich nicht als Worker laden.');
    });
    const load = { type: 'load', index: this.indexUrl, wordList: this.wordListUrl };
    fetchManifest(this.indexUrl).then((manifest) => {
      if (manifest) this.worker.postMessage({ ...load, manifest }, [manifest]);
      else this.worker.postMessage(load);
    });
  }

  fail(message) {
    this.indexError = message;
    this.renderStatus();
    this.emit('sitedex-error', { message });
  }

  // Sends a query to the worker; `suggest` asks for suggestions as well.
  query(text, suggest = true) {
    this.current = text;
    const id = ++this.queryId;
    if (!suggest) this.closeSuggestions();
    if (!this.worker) {
      this.renderStatus();
      return;
    }
    this.worker.postMessage({ type: 'query', id, text, suggest, count: this.pageSize, lang: this.lang });
  }

  onMessage(message) {
    switch (message.type) {
      case 'progress':
        this.progress = message;
        if (!this.ready && !this.indexError) this.renderStatus();
        this.emit('sitedex-progress', { loaded: message.loaded, total: message.total });
        break;
      case 'wordlist':
        this.emit('sitedex-wordlist', { words: message.words });
        break;
      case 'wordlist-error':
        this.wordListError = message.message;
        this.renderStatus();
        this.emit('sitedex-error', { message: message.message });
        break;
      case 'ready':
        this.ready = true;
        this.startLink = message.startLink;
        if (message.pageSize) this.pageSize = message.pageSize;
        // Without the choice (its module failed to load) every language is searched.
        if (message.languages) this.offerLanguages(message.languages).catch(() => {});
        if (!this.current) this.renderStatus();  // else the answer follows
        this.emit('sitedex-ready', { words: message.words, links: message.links });
        break;
      case 'index-error':
        this.fail(message.message);
        break;
      case 'fault':
        this.fail(message.message);
        break;
      case 'result':
        if (message.id === this.queryId) this.onResult(message);
        break;
      case 'more':
        if (this.answer && message.id === this.answer.id && message.from === this.shown) {
          this.appendHits(message.links, true, message.details);
        }
        break;
      default:
        break;
    }
  }

  onResult(result) {
    if (result.suggest && result.id !== this.dismissedQuery && document.activeElement === this.input) {
      this.showSuggestions(result.suggestions);
    }
    if (!result.ready) {
      this.renderStatus();
      return;
    }
    this.answer = result;
    // Typing on often leaves the hits as they are: then the list stays.
    const shape = `${result.total}\u0001${result.terms.join('\u0000')}\u0001${result.links.join('\u0000')}`;
    if (shape !== this.shownShape || this.shown !== result.links.length) {
      this.shownShape = shape;
      this.results.replaceChildren();
      this.shown = 0;
      this.appendHits(result.links, false, result.details);
    }
    this.renderStatus();
    this.emit('sitedex-results', { query: result.text, total: result.total, shown: this.shown });
  }

  // The choice of language, on a site with pages in several: it starts at
  // the language of the page holding the box where the site has pages in it.
  async offerLanguages(languages) {
    if (this.languages) return;
    this.languages = languages;
    // Only a site of several languages needs the module.
    const { defaultLanguage, languageName } = await import('./sitedex-language.js');
    this.languageName = languageName;
    this.lang = defaultLanguage(languages.map((l) => l.tag), document.documentElement.lang);
    const id = `${this.input.id}-sprache`;
    const choice = element('div', { class: 'sitedex-language' });
    const select = element('select', { id, class: 'sitedex-language-select' });
    const pages = (n) => (n === 1 ? '1 Seite' : `${n} Seiten`);
    const total = languages.reduce((sum, l) => sum + l.pages, 0);
    select.append(element('option', { value: '-1' }, `Alle Sprachen (${pages(total)})`));
    languages.forEach(({ tag, pages: n }, i) => {
      select.append(element('option', { value: String(i) }, `${languageName(tag)} (${pages(n)})`));
    });
    select.value = String(this.lang);
    select.addEventListener('change', () => {
      this.lang = Number(select.value);
      this.query(this.input.value, false);
    });
    choice.append(element('label', { class: 'sitedex-language-label', for: id }, 'Sprache'), select);
    this.form.append(choice);
    this.languageSelect = select;
    // A query sent before the choice existed searched every language.
    if (this.current) this.query(this.current, false);
    else this.renderStatus();
  }

  // Which pages the status line speaks of; nothing on a site of one language.
  languageNote(lang) {
    if (!this.languageName) return '';
    return lang >= 0 && lang < this.languages.length
      ? ` (Sprache: ${this.languageName(this.languages[lang].tag)})` : ' (alle Sprachen)';
  }

  emit(type, detail) {
    this.host.dispatchEvent(new CustomEvent(type, { detail, bubbles: true }));
  }

  // ----- status

  renderStatus() {
    this.status.textContent = this.statusText();
    this.status.classList.toggle('sitedex-status-error', Boolean(this.indexError));
  }

  statusText() {
    const text = this.current || '';
    if (this.indexError) return this.indexError;
    if (!this.started) return '';
    if (!this.ready) {
      let line = 'Suchindex wird geladen …';
      const p = this.progress;
      if (p && p.total > 0 && p.loaded <= p.total) line += ` ${Math.min(99, Math.floor((p.loaded / p.total) * 100))} %`;
      else if (p) line += ` ${formatBytes(p.loaded)}`;
      if (this.wordListError) line += ` ${this.wordListError} Vorschläge gibt es erst mit dem Suchindex.`;
      return line;
    }
    const answer = this.answer;
    if (splitWhiteSpace(text).length === 0) return `Suchindex bereit. Suchbegriffe eingeben${this.languageNote(this.lang)}.`;
    if (!answer || answer.text !== text || (answer.lang ?? -1) !== this.lang) return 'Suche läuft …';
    // The query as typed, and the language searched where the site has several.
    const about = `»${splitWhiteSpace(text).join(' ')}«${this.languageNote(this.lang)}`;
    const tooShort = answer.short.length > 0
      ? ` ${quoteTerms(answer.short)} ${answer.short.length === 1 ? 'ist' : 'sind'} zu kurz und ${answer.short.length === 1 ? 'wird' : 'werden'} nicht gesucht.`
      : '';
    if (answer.terms.length === 0) {
      return `Keine Treffer (0) für ${about}: Suchbegriffe brauchen mindestens drei Zeichen.`;
    }
    if (answer.missing.length > 0) {
      const verb = answer.missing.length === 1 ? 'kommt' : 'kommen';
      return `Keine Treffer (0) für ${about}: ${quoteTerms(answer.missing)} ${verb} auf keiner Seite vor.${tooShort}`;
    }
    if (answer.total === 0) {
      return `Keine Treffer (0) für ${about}: keine Seite enthält alle Suchbegriffe.${tooShort}`;
    }
    return `${answer.total} Treffer für ${about}${tooShort ? `.${tooShort}` : ''}`;
  }

  // ----- hits

  appendHits(links, focusFirst, details = null) {
    const fragment = document.createDocumentFragment();
    const terms = this.answer ? this.answer.terms : [];
    let first = null;
    for (const [i, link] of links.entries()) {
      const item = this.renderHit(link, terms, details ? details[i] : null);
      if (!first) first = item;
      fragment.append(item);
    }
    this.results.append(fragment);
    this.shown += links.length;
    const rest = this.answer ? this.answer.total - this.shown : 0;
    this.more.hidden = rest <= 0;
    if (rest > 0) this.more.textContent = `Weitere ${Math.min(this.pageSize, rest)} Treffer anzeigen (${this.shown} von ${this.answer.total} angezeigt)`;
    if (focusFirst && first) {
      const anchor = first.querySelector('a');
      if (anchor) anchor.focus();
    }
  }

  // `detail` (from the bundle): the page's title, date and excerpt, and the
  // words there that the terms found by another form (marked too).
  renderHit(link, queryTerms, detail = null) {
    const terms = detail && detail.marks ? queryTerms.concat(detail.marks) : queryTerms;
    const item = element('li', { class: 'sitedex-hit' });
    const anchor = element('a', { class: 'sitedex-hit-title' });
    const href = hitHref(link, document.baseURI, location.href);
    if (href !== null) anchor.setAttribute('href', href);
    appendMarked(anchor, detail ? detail.title : titleFromLink(link, this.startLink, this.prefix), terms);
    const meta = element('p', { class: 'sitedex-hit-meta' });
    const date = detail ? dateFromBundle(detail.date) : dateFromLink(link);
    if (date) meta.append(element('time', { class: 'sitedex-hit-date', datetime: date.datetime }, date.text), ' ');
    meta.append(element('span', { class: 'sitedex-hit-url' }, link));
    item.append(anchor, meta);
    if (detail && detail.excerpt) {
      const text = element('p', { class: 'sitedex-excerpt' });
      appendMarked(text, detail.excerpt, terms);
      item.append(text);
    }
    return item;
  }

  showMore() {
    if (!this.answer || !this.worker) return;
    this.worker.postMessage({ type: 'more', id: this.answer.id, from: this.shown, count: this.pageSize });
  }

  // ----- suggestions (ARIA combobox)

  showSuggestions(list) {
    const { prefix } = lastTerm(this.input.value);
    const shape = `${prefix}\u0001${list.map(({ word, pages }) => `${word}\u0000${pages}`).join('\u0001')}`;
    if (shape === this.suggestionShape && this.active < 0) {
      this.suggestions = list;
      this.setExpanded(list.length > 0);
      return;
    }
    this.suggestionShape = shape;
    this.suggestions = list;
    this.active = -1;
    this.input.removeAttribute('aria-activedescendant');
    const options = list.map(({ word, pages }, i) => {
      const option = element('li', {
        role: 'option', id: `${this.optionPrefix}${i}`, class: 'sitedex-suggestion', 'aria-selected': 'false',
      });
      option.dataset.index = String(i);
      const label = element('span', { class: 'sitedex-suggestion-word' });
      if (word.startsWith(prefix)) label.append(prefix, element('b', {}, word.slice(prefix.length)));
      else label.append(word);
      option.append(label);
      if (pages > 0) {
        option.append(element('span', { class: 'sitedex-suggestion-pages' }, pages === 1 ? '1 Seite' : `${pages} Seiten`));
      }
      return option;
    });
    this.listbox.replaceChildren(...options);
    this.setExpanded(options.length > 0);
  }

  setExpanded(open) {
    this.listbox.hidden = !open;
    this.input.setAttribute('aria-expanded', open ? 'true' : 'false');
    if (!open) {
      this.active = -1;
      this.input.removeAttribute('aria-activedescendant');
    }
  }

  closeSuggestions() {
    this.setExpanded(false);
  }

  isOpen() {
    return !this.listbox.hidden && this.suggestions.length > 0;
  }

  setActive(index) {
    const options = this.listbox.children;
    if (this.active >= 0 && options[this.active]) options[this.active].setAttribute('aria-selected', 'false');
    this.active = index;
    if (index < 0) {
      this.input.removeAttribute('aria-activedescendant');
      return;
    }
    const option = options[index];
    option.setAttribute('aria-selected', 'true');
    this.input.setAttribute('aria-activedescendant', option.id);
    option.scrollIntoView({ block: 'nearest' });
  }

  accept(index) {
    const choice = this.suggestions[index];
    if (!choice) return;
    const value = this.input.value;
    const { start } = lastTerm(value);
    this.input.value = value.slice(0, start) + choice.word;
    this.input.focus();
    this.query(this.input.value, false);
    this.commitUrl();
  }

  hitLinks() {
    return [...this.results.querySelectorAll('a[href]')];
  }

  focusHit(index) {
    const links = this.hitLinks();
    if (index >= 0 && index < links.length) {
      links[index].focus();
      return true;
    }
    if (index >= links.length && !this.more.hidden) {
      this.more.focus();
      return true;
    }
    return false;
  }

  onInputKey(event) {
    if (event.isComposing) return;
    const open = this.isOpen();
    switch (event.key) {
      case 'ArrowDown':
        event.preventDefault();
        if (open && this.active < this.suggestions.length - 1) this.setActive(this.active + 1);
        else if (this.focusHit(0)) this.closeSuggestions();
        else if (!open && this.suggestions.length > 0) this.setExpanded(true);
        break;
      case 'ArrowUp':
        if (open) {
          event.preventDefault();
          this.setActive(this.active > 0 ? this.active - 1 : -1);
        }
        break;
      case 'Enter':
        event.preventDefault();
        if (open && this.active >= 0) {
          this.accept(this.active);
        } else {
          this.closeSuggestions();
          this.commitUrl();
        }
        break;
      case 'Escape':
        event.preventDefault();
        if (open) {
          this.closeSuggestions();
          // The answer to the text as it stands may still be on its way:
          // it must not open them again.
          this.dismissedQuery = this.queryId;
        } else if (this.input.value !== '') {
          this.input.value = '';
          this.query('', false);
          this.commitUrl();
        }
        break;
      default:
        break;
    }
  }

  onResultKey(event) {
    const links = this.hitLinks();
    const at = links.indexOf(document.activeElement);
    if (at < 0) return;
    switch (event.key) {
      case 'ArrowDown':
        event.preventDefault();
        this.focusHit(at + 1);
        break;
      case 'ArrowUp':
        event.preventDefault();
        if (at > 0) this.focusHit(at - 1);
        else this.input.focus();
        break;
      case 'Escape':
        event.preventDefault();
        this.input.focus();
        break;
      default:
        break;
    }
  }

  // ----- the q parameter

  scheduleUrl() {
    clearTimeout(this.urlTimer);
    this.urlTimer = setTimeout(() => {
      this.urlTimer = 0;
      this.writeUrl(this.typingEntry ? 'replace' : 'push');
      this.typingEntry = true;
    }, URL_DELAY_MS);
  }

  // Ends a query's history entry: the next query typed gets a new one.
  commitUrl() {
    if (this.urlTimer) {
      clearTimeout(this.urlTimer);
      this.urlTimer = 0;
      this.writeUrl(this.typingEntry ? 'replace' : 'push');
    } else if (!this.typingEntry) {
      this.writeUrl('push');
    }
    this.typingEntry = false;
  }

  writeUrl(mode) {
    const q = this.input.value.trim();
    const url = new URL(location.href);
    if ((url.searchParams.get('q') || '') === q) return;
    if (q) url.searchParams.set('q', q);
    else url.searchParams.delete('q');
    const state = { sitedexQuery: q };
    if (mode === 'push') history.pushState(state, '', url);
    else history.replaceState(state, '', url);
  }
}

function stylesheetLoaded() {
  return [...document.querySelectorAll('link[rel~="stylesheet"]')].some((link) => /sitedex-search\.css(\?|#|$)/.test(link.href));
}

// Builds the box into every element with data-sitedex-search, and adds the
// stylesheet beside this module unless the page has it (or opts out with
// data-stylesheet="none").
export function init(root = document) {
  const hosts = [...root.querySelectorAll('[data-sitedex-search]')].filter((host) => !host.sitedexBox);
  if (hosts.length === 0) return [];
  if (!stylesheetLoaded() && hosts.every((host) => host.dataset.stylesheet !== 'none')) {
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = new URL('sitedex-search.css', import.meta.url).href;
    document.head.append(link);
  }
  const boxes = hosts.map((host) => {
    host.sitedexBox = new SearchBox(host);
    return host.sitedexBox;
  });
  if (boxes.length > 0) {
    document.addEventListener('keydown', (event) => {
      if (event.key !== '/' || event.ctrlKey || event.metaKey || event.altKey || event.defaultPrevented) return;
      const target = event.target;
      if (target instanceof Element &&
          (target.closest('input, textarea, select, [contenteditable]:not([contenteditable="false"])'))) return;
      event.preventDefault();
      boxes[0].input.focus();
    });
  }
  return boxes;
}


if (typeof document !== 'undefined') {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => init());
  else init();
}
