// The hit list: each hit's title, date, link and excerpt with the terms
// marked, the button for the next hits, and arrow keys among them.
import { element } from './sitedex-dom.js';
import { dateFromBundle, dateFromLink, highlightRanges, hitHref, titleFromLink } from './sitedex-hit.js';
import { moreText } from './sitedex-status.js';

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

export class HitList {
  // `t`: the texts; `prefix`: the box's data-prefix.
  constructor(id, t, prefix) {
    this.t = t;
    this.prefix = prefix;
    this.startLink = null;
    this.shown = 0;
    this.shape = '';
    this.results = element('ol', { id, class: 'sitedex-results', 'aria-label': t.resultsLabel });
    this.more = element('button', { type: 'button', class: 'sitedex-more' });
    this.more.hidden = true;
    this.results.addEventListener('keydown', (event) => this.onKey(event));
    this.more.addEventListener('keydown', (event) => {
      if (event.key !== 'ArrowUp') return;
      event.preventDefault();
      this.focusHit(this.links().length - 1);
    });
  }

  // Shows the first hits of `answer`; typing on often leaves the hits as
  // they are: then the list stays.
  show(answer, pageSize) {
    const shape = `${answer.total}\u0001${answer.terms.join('\u0000')}\u0001${answer.links.join('\u0000')}`;
    if (shape === this.shape && this.shown === answer.links.length) return;
    this.shape = shape;
    this.results.replaceChildren();
    this.shown = 0;
    this.append(answer, answer.links, answer.details, pageSize, false);
  }

  append(answer, links, details, pageSize, focusFirst) {
    const fragment = document.createDocumentFragment();
    let first = null;
    for (const [i, link] of links.entries()) {
      const item = this.renderHit(link, answer.terms, details ? details[i] : null);
      if (!first) first = item;
      fragment.append(item);
    }
    this.results.append(fragment);
    this.shown += links.length;
    const label = moreText(this.shown, answer.total, pageSize, this.t);
    this.more.hidden = label === '';
    if (label) this.more.textContent = label;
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
    if (href !== null) {
      // The passage's text fragment: a directive after the link's own fragment, if any.
      const directive = detail && detail.fragment ? `${href.includes('#') ? '' : '#'}${detail.fragment}` : '';
      anchor.setAttribute('href', href + directive);
    }
    appendMarked(anchor, detail ? detail.title : titleFromLink(link, this.startLink, this.prefix, this.t.home), terms);
    const meta = element('p', { class: 'sitedex-hit-meta' });
    const date = detail ? dateFromBundle(detail.date, this.t.locale) : dateFromLink(link, this.t.locale);
    if (date) meta.append(element('time', { class: 'sitedex-hit-date', datetime: date.datetime }, date.text), ' ');
    meta.append(element('span', { class: 'sitedex-hit-url' }, link));
    item.append(anchor, meta);
    if (detail && detail.excerpt) {
      const text = element('p', { class: 'sitedex-excerpt' });
      appendMarked(text, detail.excerpt, terms);
      item.append(text);
    }
    // Sub-results: the headings of the page the terms are under.
    if (detail && detail.subs && detail.subs.length > 0 && href !== null) {
      const list = element('ul', { class: 'sitedex-subresults' });
      for (const { title, href: to, excerpt } of detail.subs) {
        const sub = element('a', { href: href.replace(/#.*$/, '') + to });
        appendMarked(sub, title, terms);
        const text = element('p', { class: 'sitedex-excerpt' });
        appendMarked(text, excerpt, terms);
        list.append(element('li'));
        list.lastChild.append(sub, text);
      }
      item.append(list);
    }
    return item;
  }

  clear() {
    this.results.replaceChildren();
    this.shown = 0;
    this.shape = '';
    this.more.hidden = true;
  }

  links() {
    return [...this.results.querySelectorAll('a.sitedex-hit-title[href]')];
  }

  // Focuses hit `index`, or the button past the last; false where neither is.
  focusHit(index) {
    const links = this.links();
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

  // Arrow keys move among the hits; up from the first, and Escape, return
  // to the field (`onLeave`).
  onKey(event) {
    const links = this.links();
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
        else if (this.onLeave) this.onLeave();
        break;
      case 'Escape':
        event.preventDefault();
        if (this.onLeave) this.onLeave();
        break;
      default:
        break;
    }
  }
}
