// The query in the page URL's q parameter: read from it, written to it while
// typing (one history entry per query, replaced as it grows), and followed
// when the back button brings another.

const URL_DELAY_MS = 300;

export function queryFromUrl() {
  return new URLSearchParams(location.search).get('q') || '';
}

export class UrlState {
  // `input`: the field whose value is the query; `onPop(q)`: history
  // brought a query other than the field's.
  constructor(input, onPop) {
    this.input = input;
    this.timer = 0;
    this.typingEntry = false;
    window.addEventListener('popstate', () => {
      clearTimeout(this.timer);
      this.timer = 0;
      this.typingEntry = false;
      const q = queryFromUrl();
      if (q !== this.input.value) onPop(q);
    });
  }

  // The field changed: the URL follows after a pause in typing.
  schedule() {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = 0;
      this.write(this.typingEntry ? 'replace' : 'push');
      this.typingEntry = true;
    }, URL_DELAY_MS);
  }

  // Ends a query's history entry: the next query typed gets a new one.
  commit() {
    if (this.timer) {
      clearTimeout(this.timer);
      this.timer = 0;
      this.write(this.typingEntry ? 'replace' : 'push');
    } else if (!this.typingEntry) {
      this.write('push');
    }
    this.typingEntry = false;
  }

  write(mode) {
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
