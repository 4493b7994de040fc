// The retry of a failed fetch under node, with a stand-in for fetch.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { FetchError, fetchRetry } from '../../web/sitedex-fetch.js';

// A fetch that answers with `outcomes` in turn: a status, or 0 for a
// failed connection.
function scripted(outcomes) {
  const calls = [];
  const fetchImpl = async (url, init) => {
    calls.push({ url, init });
    const status = outcomes[Math.min(calls.length, outcomes.length) - 1];
    if (status === 0) throw new TypeError('Failed to fetch');
    return { ok: status >= 200 && status < 300, status, body: null };
  };
  return { calls, fetchImpl };
}

test('a failure that may pass is tried once more, one that will not is reported at once', async () => {
  const cases = [
    // outcomes, calls, result (a status, or a FetchError's status)
    [[200], 1, 200],
    [[206], 1, 206],
    [[503, 200], 2, 200],
    [[0, 200], 2, 200],
    [[502, 206], 2, 206],
    [[503, 503, 200], 2, 'error 503'],
    [[0, 0], 2, 'error 0'],
    [[500, 0], 2, 'error 0'],
    [[429, 200], 2, 200],
    [[404, 200], 1, 'error 404'],
    [[410], 1, 'error 410'],
    [[403], 1, 'error 403'],
    [[416], 1, 'error 416'],
  ];
  for (const [outcomes, count, expected] of cases) {
    const { calls, fetchImpl } = scripted(outcomes);
    const init = { headers: { Range: 'bytes=0-9' } };
    let got;
    try {
      got = (await fetchRetry('http://127.0.0.1/x', init, { delay: 0, fetchImpl })).status;
    } catch (error) {
      assert.ok(error instanceof FetchError, String(error));
      assert.equal(error.url, 'http://127.0.0.1/x');
      got = `error ${error.status}`;
    }
    assert.equal(got, expected, JSON.stringify(outcomes));
    assert.equal(calls.length, count, JSON.stringify(outcomes));
    // the second try asks for the same
    for (const call of calls) assert.deepEqual(call, { url: 'http://127.0.0.1/x', init }, JSON.stringify(outcomes));
  }
});

test('whether a failure may pass', () => {
  const cases = [[0, true], [408, true], [429, true], [500, true], [503, true], [504, true],
    [400, false], [401, false], [403, false], [404, false], [410, false], [416, false], [501, false]];
  for (const [status, passing] of cases) assert.equal(new FetchError('u', status).passing, passing, String(status));
});
