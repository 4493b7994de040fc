// Shared by the browser tests and the benchmark: the repository's paths, the
// example site's search data made by build/sitedex, a small static file
// server on 127.0.0.1 and headless Chromium.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const webDir = path.join(repo, 'web');
export const siteDir = path.join(repo, 'examples/site');

const madeDirs = [];

export function tempDir(name) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `sitedex-${name}-`));
  madeDirs.push(dir);
  return dir;
}

export function removeTempDirs() {
  for (const dir of madeDirs.splice(0)) fs.rmSync(dir, { recursive: true, force: true });
}

// Indexes examples/site with build/sitedex (or $SITEDEX_BIN) into a temporary
// folder and returns that folder; the links start with /wp/. With `bundle`,
// the run writes the search bundle too.
export function indexExampleSite({ bundle = false } = {}) {
  return indexSite(siteDir, { bundle, prefix: '/wp/' });
}

// Indexes the site in `dir` the same way; the links start with `prefix`.
export function indexSite(dir, { bundle = false, prefix = '/', timeout = 60_000 } = {}) {
  const bin = process.env.SITEDEX_BIN || path.join(repo, process.env.BUILD || 'build', 'sitedex');
  if (!fs.existsSync(bin)) throw new Error(`${bin} is missing: build sitedex first (make build)`);
  const work = tempDir('index');
  const out = path.join(work, 'out');
  fs.mkdirSync(out);
  fs.copyFileSync(path.join(repo, 'examples/stop-words.txt'), path.join(work, 'stop-words.txt'));
  const args = ['-if', `${dir}/`, '-of', `${out}/`, '-prefix', prefix, ...(bundle ? ['-bundle'] : [])];
  const run = spawnSync(bin, args, { cwd: work, encoding: 'utf8', timeout });
  if (run.status !== 0) throw new Error(`sitedex failed (${run.status}): ${run.stdout}${run.stderr}`);
  return out;
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.txt': 'text/plain; charset=utf-8',
  '.xml': 'application/xml',
  '.png': 'image/png',
};

// The file for a URL path under `dirs` (first match wins), with index.html
// for folders, or null.
export function findFile(dirs, relative) {
  for (const dir of dirs) {
    const file = path.join(dir, relative);
    if (!file.startsWith(path.resolve(dir))) continue;
    try {
      const stat = fs.statSync(file);
      if (stat.isFile()) return file;
      if (stat.isDirectory() && fs.existsSync(path.join(file, 'index.html'))) return path.join(file, 'index.html');
    } catch {
      // try the next folder
    }
  }
  return null;
}

export function sendFile(res, file) {
  const body = fs.readFileSync(file);
  res.writeHead(200, {
    'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
    'Content-Length': body.length,
    'Cache-Control': 'no-store',
  });
  res.end(body);
}

// Starts a server on an ephemeral port of 127.0.0.1. `mounts` maps URL path
// prefixes ("/wp/") to lists of folders; `handler(req, res, pathname)` may
// answer first by returning true.
export async function startServer(mounts, handler = () => false) {
  const server = http.createServer((req, res) => {
    const pathname = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    if (handler(req, res, pathname)) return;
    for (const [prefix, dirs] of Object.entries(mounts)) {
      if (!pathname.startsWith(prefix)) continue;
      const file = findFile(dirs, pathname.slice(prefix.length));
      if (file) {
        sendFile(res, file);
        return;
      }
    }
    res.writeHead(404, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end('<!DOCTYPE html><title>404</title><h1>Nicht gefunden</h1>');
  });
  await new Promise((resolve) => { server.listen(0, '127.0.0.1', resolve); });
  const sockets = new Set();
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close() {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => { server.close(resolve); });
    },
  };
}

export const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

// Headless Chromium with a fresh profile; close() removes the profile.
export async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'sitedex-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    timeout: 60_000,
    viewport: { width: 900, height: 700 },
    locale: 'de-DE',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A page that records uncaught exceptions and console errors other than
// the browser's own report of a failed request.
export async function newPage(context) {
  const page = await context.newPage();
  page.problems = [];
  page.on('pageerror', (error) => page.problems.push(`exception: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error' && !/Failed to load resource/.test(message.text())) {
      page.problems.push(`console: ${message.text()}`);
    }
  });
  return page;
}
