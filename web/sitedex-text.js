// The text rules that the indexer and the page share (tests/fixtures/
// text-rules.json), written once: white space, the ASCII trim set of
// index.json's words, and the Unicode punctuation the bundle's words lose.

// The white space the indexer splits at, as the body of a character class.
const WHITE_SPACE_CLASS = '\\t-\\r \\u0085\\u00A0\\u1680\\u2000-\\u200A\\u2028\\u2029\\u202F\\u205F\\u3000';
const WHITE_SPACE = new RegExp(`[${WHITE_SPACE_CLASS}]+`);
const LAST_PART = new RegExp(`[^${WHITE_SPACE_CLASS}]+$`);

// Bytes the indexer trims from both ends of an index.json word (all ASCII).
export const TRIM_CHARS = '.,:;!?()"\'<> \t\n\r*+-';
// The trim set less white space, which never stands inside a part.
const LEADING_TRIM = new RegExp(`^[${TRIM_CHARS.replace(/[\s]/g, '').replace(/[-\\\]^]/g, '\\$&')}]+`);

// Unicode punctuation, controls and format characters, and what the
// indexer trims beside them from the bundle's words.
const TRIMMED = /^[\p{P}\p{Cc}\p{Cf}+<>]$/u;
const LETTER_OR_DIGIT = /[\p{L}\p{N}]/u;

export function splitWhiteSpace(text) {
  return text.split(WHITE_SPACE).filter((part) => part !== '');
}

// The part of `text` after its last white space, and where it starts; null
// when the text ends in white space (or is empty).
export function lastPart(text) {
  const match = LAST_PART.exec(text);
  return match ? { part: match[0], start: match.index } : null;
}

// `word` without the trim set at both ends.
export function trimWord(word) {
  let start = 0;
  let end = word.length;
  while (start < end && TRIM_CHARS.includes(word[start])) start++;
  while (end > start && TRIM_CHARS.includes(word[end - 1])) end--;
  return word.slice(start, end);
}

// `word` without the trim set at its start.
export function trimLeading(word) {
  return word.replace(LEADING_TRIM, '');
}

// `word` without Unicode punctuation at its edges, as the bundle keeps it.
export function trimPunctuation(word) {
  const chars = Array.from(word);
  let start = 0;
  let end = chars.length;
  while (start < end && TRIMMED.test(chars[start])) start++;
  while (end > start && TRIMMED.test(chars[end - 1])) end--;
  return start === 0 && end === chars.length ? word : chars.slice(start, end).join('');
}

export function hasLetterOrDigit(word) {
  return LETTER_OR_DIGIT.test(word);
}
