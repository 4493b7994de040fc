// The choice of language on a site with pages in several (loaded only
// there): a select of all languages or one, each with its number of pages
// and named in the language of the box's texts. It starts at the language
// of the page holding the box where the site has pages in it.
import { element } from './sitedex-dom.js';
import { defaultLanguage, languageName } from './sitedex-language.js';
import { pagesText } from './sitedex-status.js';
import { format } from './sitedex-strings.js';

export class LanguageChoice {
  // `languages`: [{tag, pages}] as the worker sends them; `pageLang`: the
  // page's lang; `onChange()`: the visitor chose.
  constructor(languages, pageLang, id, t, onChange) {
    this.languages = languages;
    this.t = t;
    this.lang = defaultLanguage(languages.map((l) => l.tag), pageLang);
    this.element = element('div', { class: 'sitedex-language' });
    const select = element('select', { id, class: 'sitedex-language-select' });
    const total = languages.reduce((sum, l) => sum + l.pages, 0);
    select.append(element('option', { value: '-1' }, format(t.allLanguages, { pages: pagesText(total, t) })));
    languages.forEach(({ tag, pages }, i) => {
      const language = this.name(tag);
      select.append(element('option', { value: String(i) }, format(t.languageOption, { language, pages: pagesText(pages, t) })));
    });
    select.value = String(this.lang);
    select.addEventListener('change', () => {
      this.lang = Number(select.value);
      onChange();
    });
    this.element.append(element('label', { class: 'sitedex-language-label', for: id }, t.languageLabel), select);
    this.select = select;
  }

  name(tag) {
    return languageName(tag, this.t.locale, this.t.untagged);
  }

  // The name of the language searched, '' for all.
  chosenName() {
    return this.lang >= 0 && this.lang < this.languages.length ? this.name(this.languages[this.lang].tag) : '';
  }
}
