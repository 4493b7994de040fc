// How a hit is shown, apart from the DOM: its title and date where the data
// has none, where the query's terms stand in a text, and the path a link
// leads to on the site.
import { lowerCodePoint } from './sitedex-query.js';

// A month ("März 2024") or a day ("14. März 2024") as language `locale` writes it.
function dateText(locale, year, month, day = 0) {
  const options = { month: 'long', year: 'numeric', timeZone: 'UTC', ...(day ? { day: 'numeric' } : {}) };
  return new Intl.DateTimeFormat(locale, options).format(Date.UTC(year, month - 1, day || 1));
}

export function isStartLink(link, startLink, prefix) {
  if (link === '' || link === '/' || link === startLink) return true;
  if (!prefix) return false;
  return link === prefix || link === prefix.replace(/\/+$/, '');
}

// A readable title: the last path segment, hyphens as spaces; `home` for
// the start page.
export function titleFromLink(link, startLink = null, prefix = '', home = 'Startseite') {
  if (isStartLink(link, startLink, prefix)) return home;
  const path = link.replace(/[?#].*$/, '').replace(/\/+$/, '');
  let segment = path.slice(path.lastIndexOf('/') + 1);
  try {
    segment = decodeURIComponent(segment);
  } catch {
    // keep it as it stands
  }
  segment = segment.replace(/\.html?$/i, '').replace(/[-_]+/g, ' ').trim();
  if (segment === '') return link;
  const first = String.fromCodePoint(segment.codePointAt(0));
  const upper = first.toUpperCase();
  return upper.length === first.length ? upper + segment.slice(first.length) : segment;
}

// { text: "März 2024", datetime: "2024-03" } when the link holds /YYYY/MM/,
// else null; the text in language `locale`.
export function dateFromLink(link, locale = 'de') {
  const match = /\/(\d{4})\/(\d{2})\//.exec(link);
  if (!match) return null;
  const month = Number(match[2]);
  if (month < 1 || month > 12) return null;
  return { text: dateText(locale, Number(match[1]), month), datetime: `${match[1]}-${match[2]}` };
}

// The parts of `title` where a word begins with one of the terms, as
// [start, end) UTF-16 ranges, merged and in order.
export function highlightRanges(title, terms) {
  const points = [...title];
  const lowered = points.map((ch) => String.fromCodePoint(lowerCodePoint(ch.codePointAt(0))));
  const offsets = [0];
  for (const ch of points) offsets.push(offsets[offsets.length - 1] + ch.length);
  const marks = [];
  for (let i = 0; i < points.length; i++) {
    if (i > 0 && /[\p{L}\p{N}]/u.test(points[i - 1])) continue;  // not a word start
    for (const term of terms) {
      let j = i;
      let rest = term;
      while (rest !== '' && j < points.length && rest.startsWith(lowered[j])) {
        rest = rest.slice(lowered[j].length);
        j++;
      }
      if (rest === '') marks.push([offsets[i], offsets[j]]);
    }
  }
  marks.sort((a, b) => a[0] - b[0] || b[1] - a[1]);
  const merged = [];
  for (const [start, end] of marks) {
    const last = merged[merged.length - 1];
    if (last && start <= last[1]) last[1] = Math.max(last[1], end);
    else merged.push([start, end]);
  }
  return merged;
}

// A page link is a path (the -prefix, then the page file's path), never a
// URL of its own: every character that a URL would read otherwise is
// percent-encoded as UTF-8: "\\" (which browsers read as "/"), white space
// and controls (which the URL parser drops), "%", "?", "#", quotes, and
// everything beyond ASCII; a ":" in the first segment of a relative link
// too, where it would begin a scheme (javascript:). A lone surrogate is
// encoded as U+FFFD, as the indexer reads invalid UTF-8.
const PATH_CHARACTER = /^[A-Za-z0-9\-._~!$&'()*+,;=@/]$/;
const utf8 = new TextEncoder();

export function linkPath(link) {
  let out = '';
  let firstSegment = !link.startsWith('/');
  for (const ch of link) {
    if (ch === '/') firstSegment = false;
    if (PATH_CHARACTER.test(ch) || (ch === ':' && !firstSegment)) {
      out += ch;
      continue;
    }
    const cp = ch.codePointAt(0);
    for (const byte of utf8.encode(cp >= 0xD800 && cp <= 0xDFFF ? '\uFFFD' : ch)) {
      out += `%${byte.toString(16).toUpperCase().padStart(2, '0')}`;
    }
  }
  return out;
}

// The href of a hit: the link as a path, when it resolves against `base`
// (the document's base URL) to the scheme and host of `site` (the page's
// own URL); null for a link that would lead anywhere else (one that starts
// with "//", a <base> elsewhere), which is then shown without an href.
export function hitHref(link, base, site = base) {
  const path = linkPath(String(link));
  try {
    const target = new URL(path, base);
    const own = new URL(site);
    return target.protocol === own.protocol && target.host === own.host ? path : null;
  } catch {
    return null;
  }
}

// "2021-03-14" or "2021-03" as the page shows a date, in language `locale`.
export function dateFromBundle(date, locale = 'de') {
  const m = /^(\d{4})-(\d{2})(?:-(\d{2}))?$/.exec(date || '');
  if (!m) return null;
  const month = Number(m[2]);
  const day = m[3] ? Number(m[3]) : 0;
  if (month < 1 || month > 12 || (m[3] && (day < 1 || day > 31))) return null;
  return { datetime: date, text: dateText(locale, Number(m[1]), month, day) };
}
