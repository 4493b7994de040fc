// The page's text analysis (web/sitedex-analysis.js) against the fixture
// that the C++ tests read too (tests/fixtures/analysis/): the same surface
// form, folded form and stem for every word, and the same stemmer for every
// language tag, so the page looks up what the indexer wrote.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { STEM_MARK, analyzerFor, stemmerFor } from '../../web/sitedex-analysis.js';
import { parseQuery } from '../../web/sitedex-query.js';

const fixtures = fileURLToPath(new URL('../fixtures/analysis/', import.meta.url));

function rows(file) {
  return fs.readFileSync(path.join(fixtures, file), 'utf8').split('\n')
    .filter((line) => line !== '' && !line.startsWith('#')).map((line) => line.split('\t'));
}

// What the bundle makes of a word of a page's text, as the C++ test does:
// the index's word of it (the query rules), then the analysis.
function analyseText(analyzer, token) {
  const { terms } = parseQuery(token);
  const analysed = terms.length === 1 ? analyzer.analyse(terms[0]) : null;
  if (!analysed) return ['', '', ''];
  assert.ok(analysed.stemKey.endsWith(STEM_MARK));
  return [analysed.surface, analyzer.fold(analysed.surface), analysed.stemKey.slice(0, -1)];
}

describe('text analysis', () => {
  test('every language tag names the stemmer the indexer uses', () => {
    const table = rows('languages.tsv');
    assert.ok(table.length > 30);
    for (const [tag, algorithm] of table) assert.equal(stemmerFor(tag), algorithm, tag);
  });

  const files = fs.readdirSync(fixtures).filter((f) => /^words-.+\.tsv$/.test(f)).sort();
  test('the fixture has words of several languages', () => assert.ok(files.length >= 4));
  for (const file of files) {
    test(`every word of ${file} as the indexer analyses it`, async () => {
      const analyzer = await analyzerFor(file.slice(6, -4));
      const wrong = [];
      const lines = rows(file);
      assert.ok(lines.length > 1000);
      for (const [word, ...expected] of lines) {
        const got = analyseText(analyzer, word);
        if (got.join('\t') !== expected.join('\t')) wrong.push(`${word}: ${got.join(' / ')}, fixture ${expected.join(' / ')}`);
      }
      assert.deepEqual(wrong.slice(0, 20), []);
    });
  }

  test('a stemmer module is loaded once per algorithm, whatever the tag', async () => {
    assert.equal(await analyzerFor('de-AT'), await analyzerFor('de'));
    assert.equal((await analyzerFor('ja')).stemmer, null);
  });
});
