import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, emit, text, settle, layoutFaults } from './harness.mjs';
import { snapshot } from './fixtures.mjs';

let browser;
before(async () => { browser = await openBrowser(); });
after(async () => {
  await browser.close();
  assert.deepEqual(browser.errors, []);
});

const open = (opts = {}) => browser.open({ file: 'overlay.html', snapshot: snapshot(), ...opts });
const state = (page) => page.evaluate(() => ({
  zustand: document.getElementById('pille').dataset.zustand,
  schrift: document.getElementById('schrift').textContent,
  zeit: document.getElementById('zeit').textContent,
  live: document.getElementById('live').className,
  liveText: document.getElementById('live-text').textContent,
}));
const bars = (page) => page.locator('#balken i').evaluateAll((is) => is.map((i) => i.style.transform));

test('states, texts and the error message', async () => {
  const page = await open();
  assert.equal((await state(page)).zustand, 'idle');
  await emit(page, 'status', { state: 'loading', message: '' });
  assert.deepEqual([(await state(page)).zustand, (await state(page)).schrift], ['loading', 'Lädt Modell …']);
  await emit(page, 'status', { state: 'error', message: 'Mikrofon fehlt' });
  assert.equal((await state(page)).schrift, 'Mikrofon fehlt');
  await emit(page, 'status', { state: 'error', message: 'Anderer Fehler' });
  assert.equal((await state(page)).schrift, 'Anderer Fehler');
  await emit(page, 'status', { state: 'error', message: '' });
  assert.equal((await state(page)).schrift, 'Fehler');
  await emit(page, 'status', {});
  assert.equal((await state(page)).zustand, 'idle');
  // The fade-out runs in real time, and a loaded machine reads it halfway;
  // without motion it ends at once.
  await page.emulateMedia({ reducedMotion: 'reduce' });
  assert.equal(await page.locator('#pille').evaluate((p) => getComputedStyle(p).opacity), '0');
  await page.close();
});

test('recording: bars from the highest level of each step, clock, restart', async () => {
  const page = await open();
  await emit(page, 'status', { state: 'recording', message: '' });
  assert.deepEqual(new Set(await bars(page)), new Set(['scaleY(0.12)']));
  for (let i = 0; i < 24; i++) {
    await emit(page, 'level', 0.3);
    await emit(page, 'level', 1.0);
    await page.clock.runFor(66);
  }
  assert.deepEqual(new Set(await bars(page)), new Set(['scaleY(1)']));
  await page.clock.runFor(66);
  assert.equal((await bars(page)).at(-1), 'scaleY(0.12)', 'a step without level draws a silent bar');
  assert.equal((await state(page)).zeit, '0:01');
  await page.clock.runFor(59000 - 25 * 66);
  assert.equal((await state(page)).zeit, '0:59');
  await page.clock.runFor(1000);
  assert.equal((await state(page)).zeit, '1:00');
  await emit(page, 'status', { state: 'idle', message: '' });
  await emit(page, 'status', { state: 'recording', message: '' });
  assert.equal((await state(page)).zeit, '0:00');
  await page.close();
});

test('live box: shown while recording, dimmed while transcribing, cleared otherwise', async () => {
  const page = await open();
  await emit(page, 'partial', { text: 'zu früh', cut: false });
  assert.equal((await state(page)).liveText, '');
  await emit(page, 'status', { state: 'recording', message: '' });
  await emit(page, 'partial', { text: 'eins zwei', cut: true });
  assert.deepEqual([(await state(page)).live, (await state(page)).liveText], ['live sichtbar', '… eins zwei']);
  await emit(page, 'partial', { text: 'lang '.repeat(80), cut: false });
  assert.equal((await state(page)).live, 'live sichtbar voll');
  await emit(page, 'status', { state: 'transcribing', message: '' });
  let s = await state(page);
  assert.equal(s.live, 'live sichtbar voll fertigt');
  assert.equal(s.schrift, 'Schreibt …');
  await emit(page, 'partial', { text: 'zu spät', cut: false });
  assert.notEqual((await state(page)).liveText, 'zu spät');
  await emit(page, 'status', { state: 'error', message: 'x' });
  s = await state(page);
  assert.deepEqual([s.live, s.liveText], ['live', '']);
  await page.close();
});

// The live box's lines as drawn: a line may only be cut at the top of the
// box's inner space, and only inside the band that fades out.
const liveFaults = (page) => page.evaluate(() => {
  const live = document.getElementById('live');
  const text = document.getElementById('live-text');
  const s = getComputedStyle(live);
  const b = live.getBoundingClientRect();
  const inner = {
    top: b.top + parseFloat(s.borderTopWidth) + parseFloat(s.paddingTop),
    bottom: b.bottom - parseFloat(s.borderBottomWidth) - parseFloat(s.paddingBottom),
    left: b.left + parseFloat(s.borderLeftWidth) + parseFloat(s.paddingLeft),
    right: b.right - parseFloat(s.borderRightWidth) - parseFloat(s.paddingRight),
  };
  // What the text's clipping ancestors let through.
  let shown = { top: -Infinity, bottom: Infinity };
  for (let e = text; e !== document.body; e = e.parentElement) {
    if (getComputedStyle(e).overflowY === 'visible') continue;
    const r = e.getBoundingClientRect();
    shown = { top: Math.max(shown.top, r.top), bottom: Math.min(shown.bottom, r.bottom) };
  }
  const range = document.createRange();
  range.selectNodeContents(text.firstChild);
  const faults = [];
  const lines = [...range.getClientRects()].filter((l) => l.bottom > shown.top + 0.5 && l.top < shown.bottom - 0.5);
  for (const l of lines) {
    const at = `line at ${Math.round(l.top - b.top)} px`;
    if (l.left < inner.left - 0.5 || l.right > inner.right + 0.5) faults.push(`${at} runs out at the side`);
    if (l.bottom > shown.bottom + 0.5 || l.bottom > inner.bottom + 0.5) faults.push(`${at} is cut at the bottom`);
    if (Math.max(l.top, shown.top) < inner.top - 0.5) faults.push(`${at} shows above the inner space`);
    if (l.top < shown.top - 0.5 && !(live.classList.contains('voll') && l.bottom <= inner.top + 22.5)) {
      faults.push(`${at} is cut outside the faded band`);
    }
  }
  const v = document.documentElement.getBoundingClientRect();
  if (b.top < v.top || b.bottom > v.bottom) faults.push('the box leaves the window');
  if (b.bottom > document.getElementById('pille').getBoundingClientRect().top) faults.push('the box covers the pill');
  return faults;
});

test('long German texts fit: the live box cuts lines only where they fade, errors show whole', async () => {
  const page = await open();
  await page.setViewportSize({ width: 560, height: 168 });
  await emit(page, 'status', { state: 'recording', message: '' });
  const words = ('Guten Morgen zusammen, ich möchte heute kurz berichten, wie weit wir mit dem neuen Projekt gekommen ' +
    'sind. In der letzten Woche haben wir die Oberfläche überarbeitet und viele kleine Fehler behoben, die uns ' +
    'Rückmeldungen aus der Kundenbetreuung gezeigt hatten. Donaudampfschifffahrtsgesellschaftskapitänsmütze.').split(' ');
  for (let n = 1; n <= words.length; n += 2) {
    await emit(page, 'partial', { text: words.slice(0, n).join(' '), cut: n > 20 });
    assert.deepEqual(await liveFaults(page), [], `${n} words`);
  }
  for (const message of ['Kein Modell geladen. Wähle unter Modelle eines aus.',
    'Kein Mikrofon gefunden. Prüfe die Windows-Toneinstellungen.',
    'Die Transkription ist fehlgeschlagen: Das Modell hat keine Ausgabe geliefert. Lade es unter Modelle neu.']) {
    await emit(page, 'status', { state: 'error', message });
    assert.deepEqual(await layoutFaults(page, '#pille'), [], message);
    assert.ok(await page.locator('#schrift').evaluate((e) => e.scrollWidth <= e.clientWidth && e.scrollHeight <= e.clientHeight),
      `${message}: cut`);
    const pill = await page.locator('#pille').boundingBox();
    assert.ok(pill.x >= 0 && pill.x + pill.width <= 560 && pill.height === 48, JSON.stringify(pill));
  }
  await page.close();
});

// A host that cuts the window to the page's parts offers __voxtrellisUmriss;
// the test's one keeps every report.
const outlined = () => open({
  init: () => { window.__umrisse = []; window.__voxtrellisUmriss = (teile) => window.__umrisse.push(JSON.parse(JSON.stringify(teile))); },
});
const reports = (page) => page.evaluate(() => window.__umrisse);
const rounded = (parts) => parts.map((p) => Object.fromEntries(Object.entries(p).map(([k, v]) => [k, Math.round(v * 10) / 10])));
const PILL = { x: 130, y: 114, width: 300, height: 48, radius: 24 };

test('the page tells where its visible parts are whenever they change', async () => {
  const page = await outlined();
  await page.setViewportSize({ width: 560, height: 168 });
  assert.deepEqual(await reports(page), [[]], 'nothing shows at load');
  await emit(page, 'status', { state: 'recording', message: '' });
  // Reported where the pill ends up, not where its fade-in starts it.
  assert.deepEqual(rounded((await reports(page)).at(-1)), [PILL]);
  const count = (await reports(page)).length;
  await emit(page, 'level', 0.5);
  await page.clock.runFor(700);
  assert.equal((await reports(page)).length, count, 'bars and clock change no part');

  // The live box appears above the pill and grows upwards.
  const heights = [];
  for (const text of ['Eins zwei drei', 'Eins zwei drei vier fünf sechs sieben acht neun zehn elf zwölf dreizehn vierzehn fünfzehn sechzehn']) {
    await emit(page, 'partial', { text, cut: false });
    const [live, pill] = rounded((await reports(page)).at(-1));
    assert.deepEqual(pill, PILL, text);
    assert.deepEqual([live.x, live.width, live.radius, Math.round(live.y + live.height)], [20, 520, 10, 106], text);
    heights.push(live.height);
  }
  assert.ok(heights[1] > heights[0], JSON.stringify(heights));

  await emit(page, 'status', { state: 'transcribing', message: '' });
  assert.equal((await reports(page)).at(-1).length, 2, 'the dimmed live box still shows');
  await emit(page, 'status', { state: 'error', message: 'Kurz' });
  const short = (await reports(page)).at(-1);
  assert.deepEqual(rounded(short), [PILL], 'the live box is gone');
  await emit(page, 'status', { state: 'error', message: 'Kein Mikrofon gefunden. Prüfe die Toneinstellungen des Systems.' });
  const [long] = rounded((await reports(page)).at(-1));
  assert.ok(long.width > PILL.width && long.x < PILL.x && Math.abs(long.x + long.width / 2 - 280) < 0.5, JSON.stringify(long));
  await emit(page, 'status', { state: 'idle', message: '' });
  assert.deepEqual((await reports(page)).at(-1), []);

  const all = (await reports(page)).map((r) => JSON.stringify(r));
  for (let i = 1; i < all.length; i++) assert.notEqual(all[i], all[i - 1], 'the same parts are told once');
  await page.close();
});

test('the state at load is taken unless a status event came first; failures are silent', async () => {
  const recording = snapshot({ status: { state: 'recording', message: '' } });
  const late = await open({ snapshot: recording, hold: ['get_state'] });
  await emit(late, 'status', { state: 'idle', message: '' });
  await late.evaluate(() => window.__fake.release('get_state'));
  await settle(late);
  assert.equal((await state(late)).zustand, 'idle');
  await late.close();

  const page = await open({ snapshot: recording });
  assert.equal((await state(page)).zustand, 'recording');
  assert.deepEqual((await page.evaluate(() => window.__fake.calls)).map((c) => c.cmd), ['get_state']);
  await page.close();

  const failing = await open({ hold: ['get_state'] });
  await failing.evaluate(() => window.__fake.release('get_state', 'kaputt', true));
  await settle(failing);
  assert.equal((await state(failing)).zustand, 'idle');
  await failing.close();
});

test('without the bridge the overlay cycles through its preview', async () => {
  const page = await open({ bridge: false });
  assert.equal(await page.evaluate(() => document.documentElement.className), 'vorschau');
  assert.equal((await state(page)).zustand, 'loading');
  await page.clock.runFor(1800);
  assert.equal((await state(page)).zustand, 'recording');
  await page.clock.runFor(1000);
  assert.ok((await state(page)).liveText.split(' ').length >= 4);
  assert.ok((await bars(page)).some((b) => b !== 'scaleY(0.12)'));
  await page.clock.runFor(4200);
  assert.equal((await state(page)).zustand, 'transcribing');
  await page.clock.runFor(2400 + 900);
  assert.equal((await state(page)).zustand, 'error');
  assert.ok((await text(page, '#schrift')).includes('nicht angeschlossen'));
  await page.close();
});
