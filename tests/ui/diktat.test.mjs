import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, calls, emit, text, hidden, settle } from './harness.mjs';
import { snapshot, MODEL_A } from './fixtures.mjs';

let browser;
before(async () => { browser = await openBrowser(); });
after(async () => {
  await browser.close();
  assert.deepEqual(browser.errors, []);
});

const meter = (page) => page.evaluate(() => {
  const segs = Array.from(document.querySelectorAll('#pegel .seg'));
  return {
    count: segs.length,
    red: segs.filter((s) => s.classList.contains('rot')).length,
    lit: segs.filter((s) => s.classList.contains('an')).length,
    peak: segs.findIndex((s) => s.classList.contains('spitze')),
    value: document.getElementById('pegel-wert').textContent,
  };
});

async function feed(page, level, ms) {
  for (let t = 0; t < ms; t += 33) {
    await emit(page, 'level', level);
    await page.clock.runFor(33);
  }
}

test('level meter: held levels, full scale, silence and the fall to rest', async () => {
  const page = await browser.open({ snapshot: snapshot() });
  let m = await meter(page);
  assert.deepEqual([m.count, m.red, m.lit, m.value], [48, 7, 0, '−∞ dB']);
  await feed(page, 0.25, 800);
  m = await meter(page);
  assert.deepEqual([m.lit, m.value], [24, '−12,0 dB']);
  await feed(page, 1.0, 800);
  m = await meter(page);
  assert.deepEqual([m.lit, m.peak, m.value], [48, 47, '0,0 dB']);
  await settle(page, 1000);
  m = await meter(page);
  assert.equal(m.lit, 0, 'the value falls within about a second');
  assert.equal(m.peak, 47, 'the peak is held a little longer');
  await settle(page, 3000);
  m = await meter(page);
  assert.deepEqual([m.lit, m.peak, m.value], [0, -1, '−∞ dB']);
  await feed(page, 0.0004, 500);
  assert.equal((await meter(page)).value, '−∞ dB', 'a peak of 0.02 or less reads minus infinity');
  await page.close();
});

test('level meter with reduced motion jumps to the target', async () => {
  const page = await browser.open({ snapshot: snapshot() });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.reload();
  await page.clock.runFor(1);
  await emit(page, 'level', 0.25);
  await page.clock.runFor(40);
  assert.equal((await meter(page)).lit, 24);
  await page.close();
});

// The scale labels under the meter, left to right, and the blank inside "0 dB".
const scale = (page) => page.evaluate(() => {
  const meter = document.getElementById('pegel').getBoundingClientRect();
  const labels = Array.from(document.querySelectorAll('.skala span')).map((e) => {
    const range = document.createRange();
    range.selectNodeContents(e);
    const r = range.getBoundingClientRect();
    return { text: e.textContent, left: r.left, right: r.right };
  });
  const probe = document.querySelector('.skala .skala-ende');
  const width = (t) => {
    const copy = probe.cloneNode();
    copy.textContent = t;
    probe.parentElement.append(copy);
    const w = copy.getBoundingClientRect().width;
    copy.remove();
    return w;
  };
  return { meter: { left: meter.left, right: meter.right }, labels, blank: width('0 dB') - width('0dB') };
});

test('the meter\'s scale labels stay apart and under the meter down to the smallest window', async () => {
  for (const [width, height] of [[860, 600], [860, 720], [959, 720], [1040, 720], [1400, 900]]) {
    const page = await browser.open({ snapshot: snapshot() });
    await page.setViewportSize({ width, height });
    const { meter: m, labels, blank } = await scale(page);
    const at = `${width} × ${height}`;
    assert.deepEqual(labels.map((l) => l.text), ['−36', '−24', '−12', '−6', '−3', '0 dB'], at);
    assert.ok(blank > 2, at);
    for (const l of labels) assert.ok(l.left >= m.left - 0.5 && l.right <= m.right + 0.5, `${at}: "${l.text}" leaves the meter`);
    // Neighbours further apart than the blank inside "0 dB" read as two labels, never as "−30 dB".
    for (let i = 1; i < labels.length; i++) {
      const gap = labels[i].left - labels[i - 1].right;
      assert.ok(gap >= 1.5 * blank, `${at}: "${labels[i - 1].text}" and "${labels[i].text}" are ${gap.toFixed(1)} px apart`);
    }
    await page.close();
  }
});

test('device panel, record button and model line follow the status', async () => {
  const page = await browser.open({ snapshot: snapshot() });
  const panel = () => page.evaluate(() => [
    document.getElementById('geraet').dataset.zustand,
    document.getElementById('pegel').classList.contains('aktiv'),
    document.getElementById('aufnahme-knopf').getAttribute('aria-pressed'),
    document.getElementById('aufnahme-knopf').disabled,
    document.getElementById('aufnahme-text').textContent,
  ]);
  assert.deepEqual(await panel(), ['idle', false, 'false', false, 'Aufnahme starten']);
  assert.equal(await text(page, '#modellzeile'), 'Modellparakeet-vevovivoz-Q8_0Prozessorgeladen in 1,2 s');
  await emit(page, 'status', { state: 'recording', message: '' });
  assert.deepEqual(await panel(), ['recording', true, 'true', false, 'Aufnahme beenden']);
  for (const state of ['loading', 'transcribing']) {
    await emit(page, 'status', { state, message: '' });
    assert.equal((await panel())[3], true, state);
  }
  await page.evaluate(() => { window.__fake.snapshot.engine = null; window.__fake.snapshot.status = { state: 'loading', message: '' }; });
  await emit(page, 'refresh', null);
  await settle(page);
  assert.equal(await text(page, '#modellzeile'), 'Modellparakeet-vevovivoz-Q8_0wird geladen');
  await emit(page, 'status', { state: 'idle', message: '' });
  assert.equal(await text(page, '#modellzeile'), 'ModellKein Modell geladen');
  await page.evaluate(() => { window.__fake.answers.toggle_record = () => { throw 'Kein Modell geladen. Wähle unter Modelle eines aus.'; }; });
  await page.click('#aufnahme-knopf');
  await settle(page);
  assert.equal(await text(page, '#meldung-text'), 'Kein Modell geladen. Wähle unter Modelle eines aus.');
  assert.equal((await calls(page, 'toggle_record')).length, 1);
  await page.close();
});

test('device names of the model line', async () => {
  const cases = [
    [{ device: 'cpu', backend: '' }, [], 'Prozessor'],
    [{ device: '', backend: 'GPU' }, [], 'Grafikkarte'],
    [{ device: 'Vulkan0', backend: 'vulkan' }, [{ name: 'vulkan0', kind: 'gpu', description: '' }], 'Grafikkarte'],
    [{ device: 'Ryzen 7', backend: '' }, [], 'Ryzen 7'],
    [{ device: '', backend: '' }, [], 'Prozessor'],
  ];
  for (const [engine, devices, expected] of cases) {
    const s = snapshot({ devices });
    Object.assign(s.engine, engine);
    const page = await browser.open({ snapshot: s });
    assert.equal(await page.locator('#modellzeile .messwert').first().textContent(), expected, JSON.stringify(engine));
    await page.close();
  }
});

test('onboarding replaces the engine error while no model exists', async () => {
  const page = await browser.open({ snapshot: snapshot({ models: [], engine: null, engine_error: 'Kein Modell gefunden.' }) });
  assert.equal(await hidden(page, '#einstieg'), false);
  assert.equal(await hidden(page, '#engine-fehler'), true);
  assert.equal(await page.locator('#einstieg-liste [data-katalog]').count(), 2);
  await page.locator('#einstieg-liste button').first().focus();
  await page.evaluate((m) => { window.__fake.snapshot.models = [{ path: m, name: 'a', file: 'a.gguf', size_mb: 1, source: 'Voxtrellis-Ordner' }]; }, MODEL_A);
  await emit(page, 'refresh', null);
  await settle(page);
  assert.equal(await hidden(page, '#einstieg'), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'titel-diktat');
  assert.equal(await hidden(page, '#engine-fehler'), false);
  assert.equal(await text(page, '#engine-fehler-text'), 'Kein Modell gefunden.');
  await page.close();

  const empty = await browser.open({ snapshot: snapshot({ models: [], catalog: [], engine: null, engine_error: 'Kein Modell gefunden.' }) });
  assert.equal(await hidden(empty, '#einstieg'), true);
  assert.equal(await hidden(empty, '#engine-fehler'), false);
  await empty.close();
});

test('mode sentence, key caps and the last three entries', async () => {
  const s = snapshot({ hotkey_labels: [] });
  s.settings.mode = 'toggle';
  const page = await browser.open({ snapshot: s });
  assert.equal(await text(page, '#diktat-satz'), 'Einmal drücken zum Starten, nochmal zum Einfügen.');
  assert.deepEqual(await page.locator('#diktat-kappen .kappe').allTextContents(), ['nicht belegt']);
  assert.deepEqual(await page.locator('#zuletzt .zuletzt-text').allTextContents(), ['Erster Text', 'Zweiter Text', 'Dritter Text']);
  assert.deepEqual(await page.locator('#zuletzt .messwert').allTextContents(), ['Heute, 09:30', 'Gestern, 23:59', '01.03.2025, 08:05']);
  assert.equal(await hidden(page, '#zuletzt-leer'), true);
  await page.locator('#zuletzt .kopier-knopf').first().click();
  await settle(page);
  assert.deepEqual((await calls(page, 'copy_text')).map((c) => c.args), [{ text: 'Erster Text' }]);
  assert.equal(await page.locator('#zuletzt .kopier-knopf').first().textContent(), 'Kopiert');
  await settle(page, 1600);
  assert.equal(await page.locator('#zuletzt .kopier-knopf').first().textContent(), 'Kopieren');
  await page.evaluate(() => { window.__fake.answers.copy_text = () => { throw 'Zwischenablage nicht erreichbar: belegt'; }; });
  await page.locator('#zuletzt .kopier-knopf').first().click();
  await settle(page);
  assert.equal(await text(page, '#meldung-text'), 'Kopieren hat nicht geklappt: Zwischenablage nicht erreichbar: belegt');
  await page.close();
});

test('live transcript shows partial results only while recording', async () => {
  const page = await browser.open({ snapshot: snapshot() });
  await emit(page, 'partial', { text: 'zu früh', cut: false });
  assert.equal(await hidden(page, '#geraet-live'), true);
  await emit(page, 'status', { state: 'recording', message: '' });
  await emit(page, 'partial', { text: 'hallo welt', cut: true });
  assert.equal(await hidden(page, '#geraet-live'), false);
  assert.equal(await text(page, '#live-text'), '… hallo welt');
  await emit(page, 'status', { state: 'transcribing', message: '' });
  assert.equal(await page.locator('#geraet-live').getAttribute('class'), 'geraet-live fertigt');
  await emit(page, 'status', { state: 'idle', message: '' });
  assert.equal(await hidden(page, '#geraet-live'), true);
  assert.equal(await text(page, '#live-text'), '');
  await page.close();
});

const rows = (page) => page.evaluate(() => Array.from(document.querySelectorAll('[data-kuerzel]')).map((z) => [
  z.dataset.kuerzel, z.classList.contains('lauscht'), z.querySelector('.lausch-text').textContent,
  z.querySelector('button').textContent, z.querySelector('button').disabled,
]));

test('capture flow: start, second click, the other row, a captured combination', async () => {
  const page = await browser.open({ snapshot: snapshot() });
  await page.click('.nav-punkt[data-seite="einstellungen"]');
  await page.click('[data-kuerzel-knopf="cancel_key"]');
  assert.deepEqual(await rows(page), [
    ['hotkey', false, '', 'Ändern', true],
    ['cancel_key', true, 'Drück jetzt die neue Abbruchtaste …', 'Abbrechen', false],
  ]);
  assert.deepEqual((await calls(page, 'capture_hotkey')).map((c) => c.args), [{ target: 'cancel_key' }]);
  await page.click('[data-kuerzel-knopf="cancel_key"]');
  assert.equal((await calls(page, 'cancel_capture')).length, 1);
  assert.deepEqual((await rows(page)).map((r) => r[3]), ['Ändern', 'Ändern']);

  await page.click('[data-kuerzel-knopf="hotkey"]');
  assert.equal((await rows(page))[0][2], 'Drück jetzt das neue Kürzel …');
  await page.evaluate(() => { window.__fake.snapshot.hotkey_labels = ['Strg links', 'A']; });
  await emit(page, 'refresh', null);
  await settle(page);
  assert.deepEqual((await rows(page)).map((r) => r[1]), [false, false]);
  assert.deepEqual(await page.locator('[data-kuerzel="hotkey"] .kappe').allTextContents(), ['Strg links', 'A']);
  await page.close();
});

test('the core capture mode is ended whenever the page stops listening', async () => {
  const reasons = {
    'a refresh from elsewhere': (page) => emit(page, 'refresh', null),
    'a page switch': (page) => page.click('.nav-punkt[data-seite="verlauf"]'),
    'a failed start': null,
  };
  for (const [reason, stop] of Object.entries(reasons)) {
    const page = await browser.open({ snapshot: snapshot() });
    if (!stop) await page.evaluate(() => { window.__fake.answers.capture_hotkey = () => { throw 'Hook fehlt'; }; });
    await page.click('.nav-punkt[data-seite="einstellungen"]');
    await page.click('[data-kuerzel-knopf="hotkey"]');
    if (stop) await stop(page);
    await settle(page);
    const order = (await page.evaluate(() => window.__fake.calls.map((c) => c.cmd))).filter((c) => c.includes('capture'));
    assert.deepEqual(order, ['capture_hotkey', 'cancel_capture'], reason);
    assert.deepEqual((await rows(page)).map((r) => [r[1], r[3], r[4]]), [[false, 'Ändern', false], [false, 'Ändern', false]], reason);
    if (!stop) assert.equal(await text(page, '#meldung-text'), 'Hook fehlt');
    await page.close();
  }
});
