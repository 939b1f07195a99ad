// Serves the pages on loopback and opens them in headless Chromium with a fake bridge
// that records every command, answers as the test says and emits events on request.
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const UI = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../ui');
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' };

export const START = new Date('2025-03-14T10:00:00+01:00');

function serve() {
  const server = http.createServer((req, res) => {
    const name = path.basename(new URL(req.url, 'http://x').pathname) || 'index.html';
    const file = path.join(UI, name);
    if (!fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function fakeBridge(initial) {
  const SNAPSHOT_COMMANDS = ['get_state', 'save_settings', 'delete_history', 'clear_history', 'download_model', 'cancel_download'];
  const clone = (x) => (x === undefined ? undefined : JSON.parse(JSON.stringify(x)));
  const fake = {
    snapshot: initial,
    calls: [],
    handlers: {},
    answers: {},
    held: [],
    refuse: {},
    emit(event, payload) {
      for (const h of (fake.handlers[event] || []).slice()) h({ event, payload: clone(payload) });
    },
    release(cmd, value, reject) {
      fake.releaseAt(fake.held.findIndex((h) => h.cmd === cmd), value, reject);
    },
    releaseAt(i, value, reject) {
      const [h] = fake.held.splice(i, 1);
      if (reject) h.reject(value);
      else h.resolve(clone(value === undefined ? fake.snapshot : value));
    },
    named: (cmd) => fake.calls.filter((c) => c.cmd === cmd),
  };
  window.__fake = fake;
  window.__VOXTRELLIS__ = {
    invoke(cmd, args) {
      fake.calls.push({ cmd, args: clone(args) });
      const plan = fake.answers[cmd];
      if (plan === 'hold') return new Promise((resolve, reject) => fake.held.push({ cmd, resolve, reject }));
      if (typeof plan === 'function') {
        try {
          return Promise.resolve(clone(plan(clone(args))));
        } catch (e) {
          return Promise.reject(e);
        }
      }
      if (cmd === 'save_settings') fake.snapshot.settings = clone(args.settings);
      return Promise.resolve(SNAPSHOT_COMMANDS.includes(cmd) ? clone(fake.snapshot) : null);
    },
    listen(event, handler) {
      if (fake.refuse[event]) return Promise.reject(fake.refuse[event]);
      (fake.handlers[event] = fake.handlers[event] || []).push(handler);
      return Promise.resolve(() => {});
    },
  };
}

export async function openBrowser() {
  const server = await serve();
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'voxtrellis-ui-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--disable-quic'],
    locale: 'de-DE',
    timezoneId: 'Europe/Berlin',
    viewport: { width: 1040, height: 720 },
  });
  const base = `http://127.0.0.1:${server.address().port}/`;
  const errors = [];

  // opts: { snapshot, file, query, bridge (false: plain browser), refuse, answers (function source per command), time }
  async function open(opts = {}) {
    const page = await context.newPage();
    page.on('pageerror', (e) => errors.push(e.message));
    const time = opts.time || START;
    // Time moves only when a test says so. The clock starts a minute early:
    // it runs until the pause, and pausing at a moment it has already passed
    // fails, which a machine stalling for a second between the two calls did.
    await page.clock.install({ time: new Date(time.getTime() - 60000) });
    await page.clock.pauseAt(new Date(time.getTime() + 1000));
    if (opts.bridge !== false) {
      await page.addInitScript(fakeBridge, opts.snapshot || null);
      if (opts.refuse) await page.addInitScript((r) => { window.__fake.refuse = r; }, opts.refuse);
      if (opts.hold) await page.addInitScript((h) => { for (const c of h) window.__fake.answers[c] = 'hold'; }, opts.hold);
    }
    await page.goto(base + (opts.file || 'index.html') + (opts.query || ''));
    await page.clock.runFor(1);
    return page;
  }

  async function close() {
    await context.close();
    server.close();
    fs.rmSync(userDataDir, { recursive: true, force: true });
  }

  return { open, close, errors, context };
}

export const calls = (page, cmd) => page.evaluate((c) => window.__fake.named(c), cmd);
export const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
export const text = (page, selector) => page.locator(selector).first().textContent();
export const hidden = (page, selector) => page.locator(selector).first().evaluate((e) => e.hidden);
export async function settle(page, ms = 1) {
  await page.clock.runFor(ms);
  await page.evaluate(() => 0);
}
