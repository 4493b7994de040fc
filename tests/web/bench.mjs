// Benchmark of the search page in headless Chromium: load time of the index,
// main-thread long tasks while it loads, and the time from a keystroke to
// painted results. By default it generates an index like sitedex's output for
// a 2,000-page blog (about 32,000 words, 38 MB); BENCH_WEB_DATA=DIR measures
// the index.json and wordlist.txt in DIR instead, BENCH_WEB_PAGES=N generates
// an index of N pages.
//
//   node tests/web/bench.mjs          (or: make bench-web)
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, removeTempDirs, startServer, tempDir, webDir } from './support.mjs';
import { writeSyntheticIndex } from './synthetic-index.mjs';

const TARGET_KEYSTROKE_MS = 16;
const TARGET_LONG_TASK_MS = 50;

function prepareData() {
  if (process.env.BENCH_WEB_DATA) {
    const dir = path.resolve(process.env.BENCH_WEB_DATA);
    const index = JSON.parse(fs.readFileSync(path.join(dir, 'index.json'), 'utf8'));
    const words = Object.keys(index);
    return { dir, label: dir, words, pages: (w) => index[w].length, cleanup: () => {} };
  }
  const pages = Number(process.env.BENCH_WEB_PAGES || 2000);
  const dir = tempDir('bench');
  const scale = pages / 2000;
  const data = writeSyntheticIndex(dir, {
    links: pages, words: Math.round(32000 * Math.min(1.3, Math.max(1, scale ** 0.1))), postings: Math.round(680000 * scale),
  });
  const counts = new Map(data.words.map((w, i) => [w, data.lists[i].length]));
  return {
    dir, label: `generated, ${pages} pages`, words: data.words, pages: (w) => counts.get(w),
    cleanup: removeTempDirs,
  };
}

// Words to type: frequent, middling and rare ones, and two-word queries.
function pickQueries(words, pages) {
  const usable = words.filter((w) => /^[\p{Ll}\p{N}]{4,14}$/u.test(w));
  const byPages = [...usable].sort((a, b) => pages(b) - pages(a) || (a < b ? -1 : 1));
  const at = (fraction) => byPages[Math.min(byPages.length - 1, Math.floor(byPages.length * fraction))];
  const single = [0, 0.001, 0.01, 0.05, 0.2, 0.5, 0.8, 0.99].map(at);
  return [...single, `${at(0.002)} ${at(0.3)}`, `${at(0.01)} ${at(0.02)} ${at(0.6)}`];
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
const ms = (value) => `${value.toFixed(1)} ms`;

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return `median ${ms(percentile(sorted, 0.5))}, p95 ${ms(percentile(sorted, 0.95))}, max ${ms(sorted[sorted.length - 1])}` +
    ` (${sorted.length} keystrokes)`;
}

// Runs in the page before its scripts: records long tasks, the moment the
// index is ready, and for each keystroke the time from the input event to
// the results in the DOM and to the next frame after them.
function instrument() {
  const bench = { longTasks: [], progressAt: null, readyAt: null, keys: [], pendingInput: null, waiting: null };
  window.sitedexBench = bench;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) bench.longTasks.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: 'longtask', buffered: true });
  document.addEventListener('sitedex-progress', () => { bench.progressAt ??= performance.now(); });
  document.addEventListener('sitedex-ready', () => { bench.readyAt = performance.now(); });
  document.addEventListener('input', (event) => { bench.pendingInput = event.timeStamp; }, true);
  document.addEventListener('sitedex-results', (event) => {
    const start = bench.pendingInput;
    if (start === null) return;
    bench.pendingInput = null;
    const dom = performance.now() - start;
    const entry = { query: event.detail.query, total: event.detail.total, dom, painted: null };
    // The frame that shows the results: after the next animation frame's
    // rendering, a posted message runs.
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        entry.painted = performance.now() - start;
        bench.keys.push(entry);
        if (bench.waiting) bench.waiting();
      };
      channel.port2.postMessage(null);
    });
  });
}

async function main() {
  const data = prepareData();
  const indexBytes = fs.statSync(path.join(data.dir, 'index.json')).size;
  const server = await startServer({ '/': [webDir, data.dir] });
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    page.setDefaultTimeout(120_000);
    await page.addInitScript(instrument);
    await page.goto(`${server.origin}/search.html`);
    await page.waitForFunction(() => window.sitedexBench.readyAt !== null, null, { polling: 50 });
    const load = await page.evaluate(() => {
      const { progressAt, readyAt, longTasks } = window.sitedexBench;
      const before = longTasks.filter((t) => t.start < readyAt);
      const during = before.filter((t) => t.start + t.duration > progressAt);
      const longest = (tasks) => Math.max(0, ...tasks.map((t) => t.duration));
      return { progressAt, readyAt, all: before.length, allMax: longest(before), count: during.length, max: longest(during) };
    });

    const queries = pickQueries(data.words, data.pages);
    const input = page.locator('input[type="search"]');
    await input.focus();
    for (const query of queries) {
      for (const char of query) {
        const painted = page.evaluate(() => new Promise((resolve) => { window.sitedexBench.waiting = resolve; }));
        await page.keyboard.type(char);
        await painted;
      }
      await page.keyboard.press('Escape');  // closes the suggestions
      await page.keyboard.press('Escape');  // clears the field
      await page.waitForFunction(() => window.sitedexBench.keys.length > 0 && document.querySelector('input').value === '');
      await page.evaluate(() => { window.sitedexBench.pendingInput = null; });
    }
    const { keys, longTasks, readyAt } = await page.evaluate(() => window.sitedexBench);
    const typed = keys.filter((k) => k.query !== '');

    // The same queries as input events dispatched by a script in the page:
    // the page's own share, without the browser's input handling.
    const scripted = await page.evaluate(async (list) => {
      const bench = window.sitedexBench;
      const field = document.querySelector('input[type="search"]');
      const start = bench.keys.length;
      for (const query of list) {
        for (let i = 1; i <= query.length; i++) {
          const painted = new Promise((resolve) => { bench.waiting = resolve; });
          field.value = query.slice(0, i);
          field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText' }));
          await painted;
          await new Promise((resolve) => { setTimeout(resolve, 30); });
        }
      }
      return bench.keys.slice(start);
    }, queries);
    const searching = typed.filter((k) => k.total > 0);
    const typingLongTasks = longTasks.filter((t) => t.start >= readyAt);

    console.log(`Search page benchmark (${data.label}): index.json ${(indexBytes / 1e6).toFixed(1)} MB, ${data.words.length} words`);
    console.log(`  load: ready ${ms(load.readyAt)} after navigation start (first bytes of index.json counted at ${ms(load.progressAt)})`);
    console.log(`  main-thread long tasks while index.json loads: ${load.count}, longest ${ms(load.max)} (target: none over ${TARGET_LONG_TASK_MS} ms)`);
    console.log(`    from navigation start to ready: ${load.all}, longest ${ms(load.allMax)} (the page's own start-up included)`);
    console.log(`  keystroke -> results in the DOM: ${summary(typed.map((k) => k.dom))}`);
    console.log(`  keystroke -> next frame painted: ${summary(typed.map((k) => k.painted))} (target: under ${TARGET_KEYSTROKE_MS} ms)`);
    console.log(`    of these, keystrokes with hits: ${summary(searching.map((k) => k.painted))}`);
    console.log(`  input events from a script in the page -> results in the DOM: ${summary(scripted.map((k) => k.dom))}`);
    console.log(`  input events from a script in the page -> next frame painted: ${summary(scripted.map((k) => k.painted))}`);
    console.log(`  main-thread long tasks after load: ${typingLongTasks.length}, longest ${ms(Math.max(0, ...typingLongTasks.map((t) => t.duration)))}`);
    console.log(`  queries typed: ${queries.map((q) => `»${q}«`).join(' ')}`);
    await page.close();
  } finally {
    await browser.close();
    await server.close();
    data.cleanup();
  }
}

await main();
