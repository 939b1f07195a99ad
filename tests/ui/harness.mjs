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

// What the system's web view calls itself: WebView2 on Windows, WebKitGTK on Linux.
const USER_AGENTS = {
  windows: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0',
  linux: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15',
};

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

  // opts: { snapshot, file, query, bridge (false: plain browser), refuse, answers (function source per command), time,
  //         system ('windows' or 'linux': the web view's user agent), init (a script run before the page's own) }
  async function open(opts = {}) {
    const page = await context.newPage();
    if (opts.system) {
      await page.addInitScript((ua) => {
        Object.defineProperty(Navigator.prototype, 'userAgent', { get: () => ua, configurable: true });
      }, USER_AGENTS[opts.system]);
    }
    if (opts.init) await page.addInitScript(opts.init);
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

// What a reader would call a page that does not fit, among the texts under
// the selector: a text that runs out of its box (past the first ancestor
// that is not inline), a text that a clipping ancestor cuts (up to the
// first one that scrolls: beyond it the text is reached by scrolling), and
// two texts drawn over each other. Texts that are cut with an ellipsis by design are left
// out. Gives one line per fault.
export const layoutFaults = (page, selector) => page.evaluate((sel) => {
  const faults = [];
  const texts = [];
  const slack = 0.5;
  const name = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') + (e.className ? '.' + String(e.className).split(' ').join('.') : '');
  const walker = document.createTreeWalker(document.querySelector(sel), NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.data.trim()) continue;
    const owner = node.parentElement;
    if (getComputedStyle(owner).textOverflow === 'ellipsis' || !owner.getClientRects().length) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const r = range.getBoundingClientRect();
    if (!r.width) continue;
    const label = `"${node.data.trim()}" (${name(owner)})`;
    texts.push({ label, r });
    let box = owner;
    while (getComputedStyle(box).display.startsWith('inline') || getComputedStyle(box).display === 'contents') box = box.parentElement;
    for (let e = box; e && e !== document.documentElement; e = e.parentElement) {
      const s = getComputedStyle(e);
      const b = e.getBoundingClientRect();
      const inner = {
        left: b.left + parseFloat(s.borderLeftWidth) + (e === box ? parseFloat(s.paddingLeft) : 0),
        right: b.right - parseFloat(s.borderRightWidth) - (e === box ? parseFloat(s.paddingRight) : 0),
        top: b.top + parseFloat(s.borderTopWidth) + (e === box ? parseFloat(s.paddingTop) : 0),
        bottom: b.bottom - parseFloat(s.borderBottomWidth) - (e === box ? parseFloat(s.paddingBottom) : 0),
      };
      const out = r.left < inner.left - slack || r.right > inner.right + slack || r.top < inner.top - slack || r.bottom > inner.bottom + slack;
      if (e === box && out) faults.push(`${label} runs out of its box`);
      else if (e !== box && out && [s.overflowX, s.overflowY].some((o) => o === 'hidden' || o === 'clip')) {
        faults.push(`${label} is cut by ${name(e)}`);
      }
      if ([s.overflowX, s.overflowY].some((o) => o === 'auto' || o === 'scroll')) break;
    }
  }
  for (let i = 0; i < texts.length; i++) {
    for (let j = i + 1; j < texts.length; j++) {
      const a = texts[i].r;
      const b = texts[j].r;
      const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
      const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
      if (w > slack && h > slack) faults.push(`${texts[i].label} overlaps ${texts[j].label}`);
    }
  }
  return faults;
}, selector);
