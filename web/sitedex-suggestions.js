// The suggestions for the word being typed: an ARIA listbox that the search
// field controls as a combobox. It lies in the flow below the field, so
// that it pushes the status line and the hits down and never covers them.
import { element } from './sitedex-dom.js';
import { pagesText } from './sitedex-status.js';

export class Suggestions {
  // `input`: the field; `id`: the listbox's id; `t`: the texts;
  // `onAccept(word)`: a suggestion was taken.
  constructor(input, id, t, onAccept) {
    this.input = input;
    this.t = t;
    this.onAccept = onAccept;
    this.items = [];
    this.active = -1;
    this.shape = '';
    this.optionPrefix = `${id.replace(/suggestions/, 'suggestion')}-`;
    this.listbox = element('ul', { id, class: 'sitedex-suggestions', role: 'listbox', 'aria-label': t.suggestionsLabel });
    this.listbox.hidden = true;
    // The field keeps the focus while the pointer picks.
    this.listbox.addEventListener('mousedown', (event) => event.preventDefault());
    this.listbox.addEventListener('click', (event) => {
      const option = event.target.closest('[role="option"]');
      if (option) this.accept(Number(option.dataset.index));
    });
  }

  // Shows `list` ({word, pages}) for the typed `prefix`.
  show(list, prefix) {
    const shape = `${prefix}\u0001${list.map(({ word, pages }) => `${word}\u0000${pages}`).join('\u0001')}`;
    if (shape === this.shape && this.active < 0) {
      this.items = list;
      this.setOpen(list.length > 0);
      return;
    }
    this.shape = shape;
    this.items = list;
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
      if (pages > 0) option.append(element('span', { class: 'sitedex-suggestion-pages' }, pagesText(pages, this.t)));
      return option;
    });
    this.listbox.replaceChildren(...options);
    this.setOpen(options.length > 0);
  }

  setOpen(open) {
    this.listbox.hidden = !open;
    this.input.setAttribute('aria-expanded', open ? 'true' : 'false');
    if (!open) {
      this.active = -1;
      this.input.removeAttribute('aria-activedescendant');
    }
  }

  close() {
    this.setOpen(false);
  }

  isOpen() {
    return !this.listbox.hidden && this.items.length > 0;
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

  // Arrow up and down within the list: false where the key is not the list's.
  move(step) {
    if (!this.isOpen()) return false;
    if (step > 0) {
      if (this.active >= this.items.length - 1) return false;
      this.setActive(this.active + 1);
    } else {
      this.setActive(this.active > 0 ? this.active - 1 : -1);
    }
    return true;
  }

  accept(index) {
    const choice = this.items[index];
    if (choice) this.onAccept(choice.word);
  }
}
