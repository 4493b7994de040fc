// sitedex search box: the one script a site owner includes (an ES module, no
// build step, no dependencies). It builds the search box into every element
// that carries the attribute data-sitedex-search; the search itself runs in
// sitedex-worker.js, a module worker beside it. This module is the box's
// controller: it ties the field, the suggestions, the status line, the hit
// list, the URL and the worker together.
import { element } from './sitedex-dom.js';
import { HitList } from './sitedex-hits.js';
import { fetchManifest } from './sitedex-manifest.js';
import * as msg from './sitedex-protocol.js';
import { lastTerm } from './sitedex-query.js';
import { problemText, statusLine } from './sitedex-status.js';
import { fetchTexts, format, tableFor, textsFor } from './sitedex-strings.js';
import { Suggestions } from './sitedex-suggestions.js';
import { UrlState, queryFromUrl } from './sitedex-url.js';

export const PAGE_SIZE = 20;
const WORKER_URL = new URL('sitedex-worker.js', import.meta.url).href;
let boxCount = 0;

// The language of the page around `node`: the nearest lang attribute.
function pageLanguage(node) {
  const holder = node.closest('[lang]');
  return holder ? holder.getAttribute('lang') : '';
}

// The texts of the box in `host`: its page's table, the JSON file that
// data-strings names, its data-text-* attributes.
async function loadTexts(host) {
  const table = await tableFor(pageLanguage(host));
  const file = host.getAttribute('data-strings');
  return textsFor(host, table, file ? await fetchTexts(new URL(file, document.baseURI).href, table) : null);
}

class SearchBox {
  // The worker starts at once where it is to, so that the texts' module
  // costs the search no round trip; what the worker says waits for them.
  constructor(host) {
    const suffix = boxCount++ === 0 ? '' : `-${boxCount}`;
    this.host = host;
    this.t = null;
    this.waiting = [];  // what waits for the texts
    this.pageLang = pageLanguage(host);
    this.indexUrl = new URL(host.dataset.index || 'index.json', document.baseURI).href;
    this.wordListUrl = new URL(host.dataset.wordlist || 'wordlist.txt', document.baseURI).href;
    this.worker = null;
    this.started = false;
    this.ready = false;
    this.failure = '';          // what the visitor reads of the last failure
    this.loadAgain = false;     // the data could not be had for now: the next query loads it again
    this.wordListProblem = '';
    this.progress = null;
    this.warnedFallback = false;
    this.pressing = false;        // a pointer is down in the box
    this.closeAfterPress = false; // the field lost the focus meanwhile
    this.queryId = 0;
    this.current = '';
    this.dismissedQuery = -1;  // the query whose suggestions Escape closed
    this.answer = null;     // the latest answered query's result
    this.choice = null;     // the language choice, on a site of several languages
    this.pageSize = PAGE_SIZE;  // hits shown at a time; the bundle asks for fewer
    const q = queryFromUrl();
    if (q || host.dataset.load === 'eager') this.start();
    // The box shows once its texts are there.
    this.built = loadTexts(host).then((texts) => {
      this.t = texts;
      this.build(suffix);
      this.bind();
      if (q) this.input.value = q;
      this.renderStatus();
      for (const job of this.waiting.splice(0)) job();
      this.query(this.input.value, false);
      return this;
    });
    // Without its table (the module did not load) the box cannot speak.
    this.built.catch((error) => console.warn(`sitedex: ${error && error.message}`));
  }

  // Runs `job` now where the texts are there, else once they are.
  withTexts(job) {
    if (this.t) job();
    else this.waiting.push(job);
  }

  get lang() {
    return this.choice ? this.choice.lang : -1;
  }

  build(suffix) {
    const { host, t } = this;
    host.classList.add('sitedex');
    host.replaceChildren();
    const form = element('form', { class: 'sitedex-form', role: 'search', action: '', method: 'get' });
    const label = element('label', { class: 'sitedex-label', for: `sitedex-q${suffix}` }, t.label);
    const field = element('div', { class: 'sitedex-field' });
    this.input = element('input', {
      type: 'search', id: `sitedex-q${suffix}`, name: 'q', class: 'sitedex-input',
      role: 'combobox', 'aria-autocomplete': 'list', 'aria-expanded': 'false',
      'aria-controls': `sitedex-suggestions${suffix}`, autocomplete: 'off', autocapitalize: 'off',
      spellcheck: 'false', enterkeyhint: 'search', placeholder: t.placeholder,
    });
    this.suggestions = new Suggestions(this.input, `sitedex-suggestions${suffix}`, t, (word) => this.accept(word));
    field.append(this.input, this.suggestions.listbox);
    form.append(label, field);
    this.form = form;
    this.status = element('p', { class: 'sitedex-status', role: 'status' });
    this.hits = new HitList(`sitedex-results${suffix}`, t, host.dataset.prefix || '');
    this.hits.onLeave = () => this.input.focus();
    this.url = new UrlState(this.input, (q) => {
      this.input.value = q;
      if (q) this.start();
      this.query(q, false);
    });
    host.append(form, this.status, this.hits.results, this.hits.more);
  }

  bind() {
    const input = this.input;
    const start = () => this.start();
    input.addEventListener('focus', start);
    input.addEventListener('pointerdown', start);
    input.addEventListener('input', () => {
      this.start();
      this.query(input.value, true);
      this.url.schedule();
    });
    input.addEventListener('keydown', (event) => this.onInputKey(event));
    input.addEventListener('blur', () => {
      this.url.commit();
      // A press on a hit moves the focus before the click: the list, which
      // lies above the hits, closes once the click has reached its target,
      // so that the hit does not move away under the pointer.
      if (this.pressing) this.closeAfterPress = true;
      else this.suggestions.close();
    });
    this.host.addEventListener('pointerdown', () => { this.pressing = true; }, true);
    const released = () => {
      this.pressing = false;
      if (!this.closeAfterPress) return;
      this.closeAfterPress = false;
      setTimeout(() => {
        if (document.activeElement !== this.input) this.suggestions.close();
      }, 0);
    };
    document.addEventListener('pointerup', released, true);
    document.addEventListener('pointercancel', released, true);
    this.form.addEventListener('submit', (event) => {
      event.preventDefault();
      this.url.commit();
    });
    this.hits.more.addEventListener('click', () => this.showMore());
  }

  start() {
    if (this.started) return;
    this.started = true;
    if (this.t) this.renderStatus();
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
      this.withTexts(() => this.fail(this.t.noWorker));
      return;
    }
    this.worker.addEventListener('message', (event) => this.withTexts(() => this.onMessage(event.data)));
    this.worker.addEventListener('error', (event) => {
      event.preventDefault();
      this.withTexts(() => this.fail(this.t.workerFailed));
    });
    const load = { type: msg.LOAD, index: this.indexUrl, wordList: this.wordListUrl, lang: this.pageLang };
    fetchManifest(this.indexUrl).then((manifest) => {
      if (manifest) this.worker.postMessage({ ...load, manifest }, [manifest]);
      else this.worker.postMessage(load);
    });
  }

  fail(message, problem = null) {
    this.failure = message;
    this.renderStatus();
    this.emit('sitedex-error', { message, problem });
  }

  // A problem the worker reported: the visitor's words in the status, the
  // technical detail on the console.
  report(problem) {
    if (problem.detail) console.warn(`sitedex: ${problem.detail}`);
    this.fail(problemText(problem, this.t), problem);
  }

  // Sends a query to the worker; `suggest` asks for suggestions as well.
  query(text, suggest = true) {
    this.current = text;
    const id = ++this.queryId;
    if (!suggest) this.suggestions.close();
    if (this.loadAgain) {
      // The worker loads the data again for this query.
      this.loadAgain = false;
      this.failure = '';
      this.progress = null;
    }
    if (!this.worker) {
      this.renderStatus();
      return;
    }
    const lang = this.choice ? this.choice.lang : msg.START_LANGUAGE;
    this.worker.postMessage({ type: msg.QUERY, id, text, suggest, count: this.pageSize, lang });
  }

  onMessage(message) {
    switch (message.type) {
      case msg.PROGRESS:
        this.progress = message;
        if (!this.ready && !this.failure) this.renderStatus();
        this.emit('sitedex-progress', { loaded: message.loaded, total: message.total });
        break;
      case msg.FALLBACK:
        if (!this.warnedFallback) console.warn(format(this.t.consoleFallback, message));
        this.warnedFallback = true;
        break;
      case msg.WORDLIST:
        this.emit('sitedex-wordlist', { words: message.words });
        break;
      case msg.WORDLIST_ERROR:
        if (message.problem.detail) console.warn(`sitedex: ${message.problem.detail}`);
        this.wordListProblem = problemText(message.problem, this.t);
        this.renderStatus();
        this.emit('sitedex-error', { message: this.wordListProblem, problem: message.problem });
        break;
      case msg.READY:
        this.ready = true;
        this.failure = '';
        this.hits.startLink = message.startLink;
        if (message.pageSize) this.pageSize = message.pageSize;
        // Without the choice (its module failed to load) every language is searched.
        if (message.languages) this.offerLanguages(message.languages).catch(() => {});
        if (!this.current) this.renderStatus();  // else the answer follows
        this.emit('sitedex-ready', { words: message.words, links: message.links });
        break;
      case msg.LOAD_ERROR:
        this.loadAgain = message.problem.kind === msg.UNREACHABLE;
        this.report(message.problem);
        break;
      case msg.FAULT:
        if (message.id === this.queryId || message.id === -1) this.report(message.problem);
        break;
      case msg.RESULT:
        if (message.id === this.queryId) this.onResult(message);
        break;
      case msg.MORE_HITS:
        if (this.answer && message.id === this.answer.id && message.from === this.hits.shown) {
          this.hits.append(this.answer, message.links, message.details, this.pageSize, true);
        }
        break;
      default:
        break;
    }
  }

  onResult(result) {
    if (result.suggest && result.id !== this.dismissedQuery && document.activeElement === this.input) {
      this.suggestions.show(result.suggestions, lastTerm(this.input.value).prefix);
    }
    if (!result.ready) {
      this.renderStatus();
      return;
    }
    // A search that succeeds ends the report of one that failed.
    this.failure = '';
    this.answer = result;
    this.askAgainIn(result);
    this.hits.show(result, this.pageSize);
    this.renderStatus();
    this.emit('sitedex-results', { query: result.text, total: result.total, shown: this.hits.shown });
  }

  // Only a site of several languages needs the choice's module.
  async offerLanguages(languages) {
    if (this.choice) return;
    const { LanguageChoice } = await import('./sitedex-language-choice.js');
    if (this.choice) return;
    this.choice = new LanguageChoice(languages, this.pageLang, `${this.input.id}-sprache`, this.t,
      () => this.query(this.input.value, false));
    this.form.append(this.choice.element);
    this.renderStatus();
    // A query sent before the choice existed searched the language the
    // choice starts at (START_LANGUAGE); one answered in another (the
    // worker did not know the languages' module) is asked again.
    if (this.answer && this.answer.id === this.queryId) this.askAgainIn(this.answer);
  }

  // Asks again for `result`'s query where it searched another language
  // than the choice shows.
  askAgainIn(result) {
    if (this.choice && (result.lang ?? -1) !== this.choice.lang) this.query(this.current, false);
  }

  emit(type, detail) {
    this.host.dispatchEvent(new CustomEvent(type, { detail, bubbles: true }));
  }

  renderStatus() {
    this.status.textContent = statusLine({
      text: this.current, started: this.started, ready: this.ready, failure: this.failure,
      wordListProblem: this.wordListProblem, progress: this.progress, answer: this.answer, lang: this.lang,
      language: this.choice ? this.choice.chosenName() : null,
    }, this.t);
    this.status.classList.toggle('sitedex-status-error', Boolean(this.failure));
  }

  showMore() {
    if (!this.answer || !this.worker) return;
    this.worker.postMessage({ type: msg.MORE, id: this.answer.id, from: this.hits.shown, count: this.pageSize });
  }

  // Takes a suggestion: it replaces the word being typed.
  accept(word) {
    const value = this.input.value;
    const { start } = lastTerm(value);
    this.input.value = value.slice(0, start) + word;
    this.input.focus();
    this.query(this.input.value, false);
    this.url.commit();
  }

  onInputKey(event) {
    if (event.isComposing) return;
    const suggestions = this.suggestions;
    const open = suggestions.isOpen();
    switch (event.key) {
      case 'ArrowDown':
        event.preventDefault();
        if (suggestions.move(1)) break;
        if (this.hits.focusHit(0)) suggestions.close();
        else if (!open && suggestions.items.length > 0) suggestions.setOpen(true);
        break;
      case 'ArrowUp':
        if (open) {
          event.preventDefault();
          suggestions.move(-1);
        }
        break;
      case 'Enter':
        event.preventDefault();
        if (open && suggestions.active >= 0) {
          suggestions.accept(suggestions.active);
        } else {
          suggestions.close();
          this.url.commit();
        }
        break;
      case 'Escape':
        event.preventDefault();
        if (open) {
          suggestions.close();
          // The answer to the text as it stands may still be on its way:
          // it must not open them again.
          this.dismissedQuery = this.queryId;
        } else if (this.input.value !== '') {
          this.input.value = '';
          this.query('', false);
          this.url.commit();
        }
        break;
      default:
        break;
    }
  }
}

function stylesheetLoaded() {
  return [...document.querySelectorAll('link[rel~="stylesheet"]')].some((link) => /sitedex-search\.css(\?|#|$)/.test(link.href));
}

// Elements outside a box that show one of its texts (search.html's title
// and heading): data-sitedex-text names the text, in the page's language.
function fillPageTexts(root) {
  for (const node of root.querySelectorAll('[data-sitedex-text]')) {
    tableFor(pageLanguage(node)).then((table) => {
      const text = table[node.getAttribute('data-sitedex-text')];
      if (typeof text === 'string') node.textContent = text;
    }).catch(() => {});
  }
}

// Builds the box into every element with data-sitedex-search, and adds the
// stylesheet beside this module unless the page has it (or opts out with
// data-stylesheet="none"). Returns the boxes; each one's `built` resolves
// once it shows.
export function init(root = document) {
  fillPageTexts(root);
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
  document.addEventListener('keydown', (event) => {
    if (event.key !== '/' || event.ctrlKey || event.metaKey || event.altKey || event.defaultPrevented) return;
    const target = event.target;
    if (target instanceof Element &&
        (target.closest('input, textarea, select, [contenteditable]:not([contenteditable="false"])'))) return;
    if (!boxes[0].input) return;
    event.preventDefault();
    boxes[0].input.focus();
  });
  return boxes;
}

if (typeof document !== 'undefined') {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', () => init());
  else init();
}
