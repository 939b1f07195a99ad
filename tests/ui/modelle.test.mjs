import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, calls, emit, text, hidden, settle, layoutFaults } from './harness.mjs';
import { snapshot, MODEL_B } from './fixtures.mjs';

let browser;
before(async () => { browser = await openBrowser(); });
after(async () => {
  await browser.close();
  assert.deepEqual(browser.errors, []);
});

const canary = (page) => page.locator('#katalog-liste [data-katalog="canary"]');
const rowState = (page, id) => page.locator(`#katalog-liste [data-katalog="${id}"]`).evaluate((r) => ({
  modus: r.dataset.modus,
  aktion: r.querySelector('.zug-aktion').textContent,
  fortschritt: (r.querySelector('.fortschritt-text') || {}).textContent,
  fill: (r.querySelector('.fortschritt-fuellung') || { style: {} }).style.transform,
  max: (r.querySelector('.fortschritt') || { getAttribute: () => null }).getAttribute('aria-valuemax'),
  knopf: (r.querySelector('.zug-aktion button') || {}).disabled,
  titel: (r.querySelector('.zug-aktion button') || {}).title,
}));
const running = (id, done, total) => ({ id, done_mb: done, total_mb: total, state: 'running', message: '' });

async function openModels(snap) {
  const page = await browser.open({ snapshot: snap || snapshot() });
  await page.click('.nav-punkt[data-seite="modelle"]');
  return page;
}

test('found models: count, active row with details, other rows with "Verwenden"', async () => {
  const page = await openModels();
  assert.equal(await text(page, '#modelle-anzahl'), '2 Dateien');
  assert.equal(await text(page, '#ordner-pfad'), snapshot().models_dir);
  const rows = page.locator('#modell-liste .zug');
  assert.equal(await rows.count(), 2);
  assert.equal(await rows.nth(0).locator('.zug-aktion').textContent(), 'Aktiv');
  assert.deepEqual(await rows.nth(0).locator('.details .messwert').allTextContents(),
    ['parakeet · tdt', '5, erkennt automatisch', '1,2 s', '3,4× Echtzeit']);
  assert.equal(await rows.nth(1).locator('.zug-nr .messwert').textContent(), '02');
  assert.equal(await rows.nth(1).locator('.zug-quelle').textContent(), 'HuggingFace-Cache');
  await rows.nth(1).getByRole('button', { name: 'small verwenden' }).click();
  await settle(page);
  assert.equal((await calls(page, 'save_settings'))[0].args.settings.model, MODEL_B);
  assert.equal(await page.locator('#modell-liste .zug.aktiv .zug-name').textContent(), 'small');
  assert.equal(await text(page, '#modell-liste .zug.aktiv .zug-zweit'), 'Noch nicht geladen.');
  await page.close();
});

test('the details line keeps its values apart in wide and narrow windows', async () => {
  const engine = {
    ...snapshot().engine, arch: 'whisper', variant: 'large-v3-turbo', languages: new Array(99).fill('de'),
    language_detect: true, load_ms: 147,
  };
  for (const [width, history] of [[1040, []], [860, []], [1040, undefined], [860, undefined]]) {
    const models = snapshot().models.map((m, i) => (i ? m : { ...m, size_mb: 1550 }));
    const page = await openModels(snapshot({ engine, models, ...(history ? { history } : {}) }));
    await page.setViewportSize({ width, height: 720 });
    assert.deepEqual(await page.locator('#modell-liste .details .messwert').allTextContents(),
      ['whisper · large-v3-turbo', '99, erkennt automatisch', '147 ms', history ? 'noch nicht gemessen' : '3,4× Echtzeit']);
    assert.deepEqual(await layoutFaults(page, '#modell-liste .zug.aktiv'), [], `${width} px wide`);
    await page.close();
  }
});

test('active but not loaded: loading hint and the engine error', async () => {
  const page = await openModels(snapshot({ engine: null, engine_error: 'Datei kaputt' }));
  assert.equal(await text(page, '#modell-liste .zug.aktiv .zug-zweit'), 'Nicht geladen: Datei kaputt');
  await emit(page, 'status', { state: 'loading', message: '' });
  assert.equal(await text(page, '#modell-liste .zug.aktiv .zug-zweit'), 'Wird geladen …');
  await page.close();
});

test('the chosen model is labelled by whether it is at work', async () => {
  const cases = [
    { name: 'loaded', snap: {}, label: 'Aktiv', modus: undefined },
    { name: 'load failed', snap: { engine: null, engine_error: 'Die Modelldatei ist unvollständig.' }, label: 'Fehler', modus: 'fehler' },
    { name: 'loading again', snap: { engine: null, engine_error: 'alt' }, status: 'loading', label: 'Aktiv', modus: undefined },
    { name: 'not loaded yet', snap: { engine: null }, label: 'Aktiv', modus: undefined },
    {
      name: 'another model is loaded',
      snap: { engine: { ...snapshot().engine, model_path: MODEL_B }, engine_error: 'Die Modelldatei ist unvollständig.' },
      label: 'Fehler', modus: 'fehler',
    },
  ];
  for (const c of cases) {
    const page = await openModels(snapshot(c.snap));
    if (c.status) await emit(page, 'status', { state: c.status, message: '' });
    const row = page.locator('#modell-liste .zug.aktiv');
    assert.equal(await row.locator('.zug-aktion').textContent(), c.label, c.name);
    assert.equal(await row.evaluate((r) => r.dataset.modus), c.modus, c.name);
    await page.close();
  }
});

test('graphics option and empty texts', async () => {
  const cases = [
    [{ devices: [{ name: 'v', kind: 'gpu', description: '' }] }, 'cpu', false],
    [{}, 'gpu', false],
    [{}, 'cpu', true],
  ];
  for (const [over, device, gpuHidden] of cases) {
    const s = snapshot(over);
    s.settings.device = device;
    const page = await openModels(s);
    assert.equal(await hidden(page, '#geraet-gpu'), gpuHidden, JSON.stringify([over, device]));
    assert.equal(await hidden(page, '#geraet-hinweis'), gpuHidden);
    await page.close();
  }
  const none = await openModels(snapshot({ models: [], catalog: [] }));
  assert.equal(await text(none, '#modelle-anzahl'), '');
  assert.equal(await hidden(none, '#modell-liste'), true);
  assert.equal(await hidden(none, '#laden-block'), true);
  assert.equal(await text(none, '#modelle-leer'), 'Kein Modell gefunden. Lege eine .gguf-Datei in den Modellordner.');
  await none.close();
});

test('download: start, progress that never runs backwards, lock of other rows, done', async () => {
  const s = snapshot();
  s.catalog[0].installed = false;
  const page = await openModels(s);
  assert.equal((await rowState(page, 'canary')).modus, 'frei');
  await page.evaluate(() => { window.__fake.snapshot.download = { id: 'canary', done_mb: 0, total_mb: 208, state: 'running', message: '' }; });
  await canary(page).getByRole('button', { name: 'Canary 180M Flash laden' }).click();
  await settle(page);
  assert.deepEqual((await calls(page, 'download_model')).map((c) => c.args), [{ id: 'canary' }]);
  assert.equal((await rowState(page, 'canary')).fortschritt, '0 von 208 MB');
  const other = await rowState(page, 'vevovivoz');
  assert.deepEqual([other.modus, other.knopf, other.titel], ['gesperrt', true, 'Es lädt schon ein anderes Modell.']);

  await emit(page, 'download', running('canary', 104, 208));
  let r = await rowState(page, 'canary');
  assert.deepEqual([r.modus, r.aktion, r.fortschritt, r.fill, r.max], ['laedt', '50 %', '104 von 208 MB', 'scaleX(0.5)', '208']);
  // an older snapshot with less progress
  await page.evaluate(() => { window.__fake.snapshot.download.done_mb = 50; });
  await emit(page, 'refresh', null);
  await settle(page);
  assert.equal((await rowState(page, 'canary')).fortschritt, '104 von 208 MB');
  await emit(page, 'download', running('canary', 300, 208));
  assert.equal((await rowState(page, 'canary')).fortschritt, '208 von 208 MB');

  await emit(page, 'download', { id: 'canary', done_mb: 208, total_mb: 208, state: 'done', message: '' });
  r = await rowState(page, 'canary');
  assert.deepEqual([r.modus, r.aktion], ['vorhanden', 'Vorhanden']);
  assert.equal((await rowState(page, 'vevovivoz')).knopf, false);
  await page.close();
});

test('download without a known total uses the catalogue size, or shows the amount alone', async () => {
  const s = snapshot({ download: running('canary', 20, 0) });
  const page = await openModels(s);
  assert.equal((await rowState(page, 'canary')).fortschritt, '20 von 208 MB');
  await page.close();
  const s2 = snapshot({ download: running('canary', 20, 0) });
  s2.catalog[1].size_mb = null;
  const page2 = await openModels(s2);
  const r = await rowState(page2, 'canary');
  assert.deepEqual([r.fortschritt, r.aktion, r.max], ['20 MB', '', null]);
  await page2.close();
});

test('failed download: message in the row, in the message bar only when no row is visible; retry and cancel', async () => {
  const failed = { id: 'canary', done_mb: 40, total_mb: 208, state: 'error', message: 'Netz weg' };
  const page = await openModels(snapshot({ download: running('canary', 10, 208) }));
  await emit(page, 'download', failed);
  let r = await rowState(page, 'canary');
  assert.deepEqual([r.modus, r.aktion], ['fehler', 'Fehler']);
  assert.equal(await canary(page).locator('.zug-fehler').textContent(), 'Netz weg');
  assert.equal(await hidden(page, '#meldung'), true);
  await canary(page).getByRole('button', { name: 'Canary 180M Flash: nochmal versuchen' }).click();
  await settle(page);
  assert.equal((await calls(page, 'download_model')).length, 1);
  await page.close();

  const elsewhere = await browser.open({ snapshot: snapshot({ download: running('canary', 10, 208) }) });
  await elsewhere.click('.nav-punkt[data-seite="verlauf"]');
  await emit(elsewhere, 'download', failed);
  assert.equal(await text(elsewhere, '#meldung-text'), 'Canary 180M Flash: Netz weg');
  await elsewhere.close();

  const cancel = await openModels(snapshot({ download: running('canary', 10, 208) }));
  await cancel.evaluate(() => { window.__fake.answers.cancel_download = 'hold'; });
  const knopf = canary(cancel).getByRole('button', { name: 'Laden von Canary 180M Flash abbrechen' });
  await knopf.click();
  assert.equal(await knopf.textContent(), 'Bricht ab …');
  await cancel.evaluate(() => window.__fake.release('cancel_download', 'nein', true));
  await settle(cancel);
  assert.equal(await knopf.textContent(), 'Abbrechen');
  assert.equal(await text(cancel, '#meldung-text'), 'Abbrechen hat nicht geklappt: nein');
  await cancel.close();
});

test('refused download and folder button', async () => {
  const s = snapshot();
  s.catalog[0].installed = false;
  const page = await openModels(s);
  await page.evaluate(() => { window.__fake.answers.download_model = () => { throw 'Es lädt schon ein Modell. Warte, bis es fertig ist, oder brich es ab.'; }; });
  await canary(page).getByRole('button', { name: 'Canary 180M Flash laden' }).click();
  await settle(page);
  assert.equal(await text(page, '#meldung-text'), 'Es lädt schon ein Modell. Warte, bis es fertig ist, oder brich es ab.');
  await page.evaluate(() => { window.__fake.answers.open_models_dir = () => { throw 'kein Explorer'; }; });
  await page.click('#ordner-knopf');
  await settle(page);
  assert.equal(await text(page, '#meldung-text'), 'Der Ordner ließ sich nicht öffnen: kein Explorer');
  await page.close();
});

test('threads: typing saves after the pause, leaving saves the clamped value', async () => {
  const page = await openModels();
  await page.evaluate(() => {
    window.__fake.answers.save_settings = (a) => {
      a.settings.threads = Math.max(0, Math.min(64, a.settings.threads));
      window.__fake.snapshot.settings = a.settings;
      return window.__fake.snapshot;
    };
  });
  await page.fill('#threads', '100');
  await settle(page, 400);
  assert.equal((await calls(page, 'save_settings')).length, 0);
  await settle(page, 200);
  assert.equal((await calls(page, 'save_settings'))[0].args.settings.threads, 100);
  assert.equal(await page.inputValue('#threads'), '100', 'the focused field keeps what was typed');
  await page.fill('#threads', '200');
  await page.locator('#threads').blur();
  await settle(page);
  assert.equal((await calls(page, 'save_settings')).at(-1).args.settings.threads, 128);
  assert.equal(await page.inputValue('#threads'), '64');
  await settle(page, 1000);
  assert.equal((await calls(page, 'save_settings')).length, 2, 'the pending debounce was cancelled');
  await page.close();
});
