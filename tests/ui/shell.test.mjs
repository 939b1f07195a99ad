import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, calls, emit, text, hidden, settle, layoutFaults } from './harness.mjs';
import { snapshot } from './fixtures.mjs';

let browser;
before(async () => { browser = await openBrowser(); });
after(async () => {
  await browser.close();
  assert.deepEqual(browser.errors, []);
});

test('start asks for the state once, listens to the five events and draws the snapshot', async () => {
  const page = await browser.open({ snapshot: snapshot() });
  assert.deepEqual((await page.evaluate(() => window.__fake.calls)).map((c) => c.cmd), ['get_state']);
  assert.deepEqual(await page.evaluate(() => Object.keys(window.__fake.handlers)), ['status', 'level', 'partial', 'download', 'refresh']);
  assert.equal(await text(page, '#leiste-version'), 'Version 0.2.0');
  assert.equal(await page.locator('.nav-punkt[aria-current="page"]').textContent(), 'Diktat');
  await page.close();
});

test('status boxes follow the status and the loaded model', async () => {
  const cases = [
    { status: { state: 'idle', message: '' }, zustand: 'idle', text: 'Bereit', title: '' },
    { status: { state: 'loading', message: '' }, zustand: 'loading', text: 'Lädt Modell …', title: '' },
    { status: { state: 'recording', message: '' }, zustand: 'recording', text: 'Aufnahme läuft', title: '' },
    { status: { state: 'transcribing', message: '' }, zustand: 'transcribing', text: 'Schreibt …', title: '' },
    { status: { state: 'error', message: 'Mikrofon weg' }, zustand: 'error', text: 'Mikrofon weg', title: 'Mikrofon weg' },
    { status: { state: 'error', message: '' }, zustand: 'error', text: 'Fehler', title: 'Fehler' },
    { snap: { engine: null }, status: { state: 'idle', message: '' }, zustand: 'leer', text: 'Kein Modell geladen', title: '' },
    {
      snap: { engine: null, download: { id: 'canary', done_mb: 3, total_mb: 208, state: 'running', message: '' } },
      status: { state: 'idle', message: '' }, zustand: 'loading', text: 'Lädt Modell herunter …', title: '',
    },
  ];
  for (const c of cases) {
    const page = await browser.open({ snapshot: snapshot(c.snap || {}) });
    await emit(page, 'status', c.status);
    const boxes = await page.locator('[data-status]').evaluateAll((els) => els.map((e) => [e.dataset.zustand, e.querySelector('.status-text').textContent, e.title]));
    assert.equal(boxes.length, 2);
    for (const b of boxes) assert.deepEqual(b, [c.zustand, c.text, c.title], JSON.stringify(c));
    await page.close();
  }
});

test('long errors show whole in both status boxes, down to the smallest window, with the tooltip in the page header', async () => {
  const messages = [
    'Kein Modell geladen. Wähle unter Modelle eines aus.',
    'Kein Mikrofon gefunden. Prüfe die Windows-Toneinstellungen.',
    'Kein Mikrofon gefunden. Prüfe die Toneinstellungen des Systems.',
    'Die Transkription ist fehlgeschlagen: Das Modell hat keine Ausgabe geliefert. Lade es unter Modelle neu.',
    'Mikrofon „Donaudampfschifffahrtsgesellschafts-Headset“ lässt sich nicht starten: Zugriff verweigert',
  ];
  for (const [width, height] of [[1040, 720], [860, 600]]) {
    const page = await browser.open({ snapshot: snapshot() });
    await page.setViewportSize({ width, height });
    for (const message of messages) {
      const at = `${width} px: ${message}`;
      await emit(page, 'status', { state: 'error', message });
      for (const box of await page.locator('[data-status] .status-text').all()) {
        assert.equal(await box.textContent(), message, at);
        assert.ok(await box.evaluate((e) => e.scrollWidth <= e.clientWidth && e.scrollHeight <= e.clientHeight), `${at}: cut`);
      }
      assert.deepEqual(await layoutFaults(page, '.leiste'), [], at);
      assert.deepEqual(await layoutFaults(page, '.seite[data-seite="diktat"] .seitenkopf'), [], at);
      assert.equal(await page.locator('.statusbox.gross').getAttribute('title'), message);
    }
    await page.close();
  }
});

test('every page fits in wide and narrow windows', async () => {
  for (const [width, height] of [[1040, 720], [860, 600]]) {
    const page = await browser.open({ snapshot: snapshot() });
    await page.setViewportSize({ width, height });
    for (const name of ['diktat', 'modelle', 'einstellungen', 'verlauf', 'info']) {
      await page.click(`.nav-punkt[data-seite="${name}"]`);
      assert.deepEqual(await layoutFaults(page, `.seite[data-seite="${name}"]`), [], `${name}, ${width} px`);
    }
    assert.deepEqual(await layoutFaults(page, '.leiste'), [], `sidebar, ${width} px`);
    await page.close();
  }
});

test('a status event without state is ignored', async () => {
  const page = await browser.open({ snapshot: snapshot() });
  await emit(page, 'status', { message: 'x' });
  await emit(page, 'status', null);
  assert.equal(await page.locator('[data-status]').first().getAttribute('data-zustand'), 'idle');
  await page.close();
});

test('of two overlapping state requests only the newer reply is drawn', async () => {
  const page = await browser.open({ snapshot: snapshot(), hold: ['get_state'] });
  await emit(page, 'refresh', null);
  assert.equal(await page.evaluate(() => window.__fake.held.length), 2);
  await page.evaluate((v) => window.__fake.releaseAt(1, v), snapshot({ version: '0.0.2' }));
  await settle(page);
  await page.evaluate((v) => window.__fake.releaseAt(0, v), snapshot({ version: '0.0.1' }));
  await settle(page);
  assert.equal(await text(page, '#info-version'), '0.0.2');
  await page.close();
});

test('a snapshot on its way never takes back a status that came after it was asked for', async () => {
  const page = await browser.open({ snapshot: snapshot(), hold: ['get_state'] });
  await page.evaluate(() => window.__fake.release('get_state'));
  await emit(page, 'status', { state: 'transcribing', message: '' });
  await emit(page, 'refresh', null); // the reply is built now, the dictation then ends
  await emit(page, 'status', { state: 'idle', message: '' });
  await page.evaluate((v) => window.__fake.release('get_state', v), snapshot({ status: { state: 'transcribing', message: '' } }));
  await settle(page);
  const boxes = await page.locator('[data-status]').evaluateAll((els) => els.map((e) => e.dataset.zustand));
  assert.deepEqual(boxes, ['idle', 'idle']);
  // Without a status event in between, the snapshot's status holds.
  await emit(page, 'refresh', null);
  await page.evaluate((v) => window.__fake.release('get_state', v), snapshot({ status: { state: 'recording', message: '' } }));
  await settle(page);
  assert.equal(await page.locator('[data-status]').first().getAttribute('data-zustand'), 'recording');
  await page.close();
});

test('an older snapshot never overwrites settings that a newer save already applied', async () => {
  const page = await browser.open({ snapshot: snapshot() });
  await page.evaluate(() => { window.__fake.answers.get_state = 'hold'; });
  await emit(page, 'refresh', null); // a state request that is still on its way
  await page.click('.nav-punkt[data-seite="einstellungen"]');
  await page.click('#schalter-toene');
  await settle(page);
  assert.equal((await calls(page, 'save_settings')).at(-1).args.settings.sounds, true);
  // the delayed reply was built before the save
  await page.evaluate(() => window.__fake.release('get_state', JSON.parse(JSON.stringify(Object.assign({}, window.__fake.snapshot, { settings: Object.assign({}, window.__fake.snapshot.settings, { sounds: false }) })))));
  await settle(page);
  assert.equal(await page.isChecked('#schalter-toene'), true);
  await page.close();
});

test('saves run one after another and each starts from the previous reply', async () => {
  const page = await browser.open({ snapshot: snapshot() });
  await page.evaluate(() => { window.__fake.answers.save_settings = 'hold'; });
  await page.click('.nav-punkt[data-seite="einstellungen"]');
  await page.click('#schalter-toene');
  await page.click('#schalter-overlay');
  await settle(page);
  assert.equal((await calls(page, 'save_settings')).length, 1, 'the second save waits for the first');
  const first = (await calls(page, 'save_settings'))[0].args.settings;
  await page.evaluate((s) => { window.__fake.snapshot.settings = s; window.__fake.release('save_settings'); }, first);
  await settle(page);
  const saves = await calls(page, 'save_settings');
  assert.equal(saves.length, 2);
  assert.equal(saves[1].args.settings.sounds, true);
  assert.equal(saves[1].args.settings.overlay, false);
  await page.evaluate(() => window.__fake.release('save_settings'));
  await settle(page);
  assert.equal(await page.locator('[data-seite="einstellungen"] [data-gespeichert]').getAttribute('class'), 'gespeichert sichtbar');
  await settle(page, 1500);
  assert.equal(await page.locator('[data-seite="einstellungen"] [data-gespeichert]').getAttribute('class'), 'gespeichert');
  await page.close();
});

test('a change that leaves the value as stored sends nothing', async () => {
  const page = await browser.open({ snapshot: snapshot() });
  await page.click('.nav-punkt[data-seite="einstellungen"]');
  await page.selectOption('#sprache', 'de');
  await page.locator('#sprache').dispatchEvent('change');
  await settle(page);
  assert.equal((await calls(page, 'save_settings')).length, 0);
  await page.close();
});

test('a rejected save shows the core text and redraws from a fresh state', async () => {
  const page = await browser.open({ snapshot: snapshot() });
  await page.evaluate(() => { window.__fake.answers.save_settings = () => { throw 'Dieses Tastenkürzel kennt Voxtrellis nicht.'; }; });
  await page.click('.nav-punkt[data-seite="einstellungen"]');
  await page.click('#schalter-toene');
  await settle(page);
  assert.equal(await text(page, '#meldung-text'), 'Dieses Tastenkürzel kennt Voxtrellis nicht.');
  assert.equal(await hidden(page, '#meldung'), false);
  assert.equal((await calls(page, 'get_state')).length, 2);
  assert.equal(await page.isChecked('#schalter-toene'), false);
  await page.close();
});

test('message bar: newest message wins, hides after nine seconds or on Schließen', async () => {
  const page = await browser.open({ snapshot: snapshot() });
  await page.evaluate(() => { window.__fake.answers.toggle_record = () => { throw { message: 'kaputt' }; }; });
  await page.click('#aufnahme-knopf');
  await settle(page);
  assert.equal(await text(page, '#meldung-text'), 'kaputt');
  await settle(page, 8900);
  assert.equal(await hidden(page, '#meldung'), false);
  await settle(page, 200);
  assert.equal(await hidden(page, '#meldung'), true);
  await page.click('#aufnahme-knopf');
  await settle(page);
  await page.click('#meldung-zu');
  assert.equal(await hidden(page, '#meldung'), true);
  await page.close();
});

test('a failed state request and a refused event are reported', async () => {
  const page = await browser.open({ snapshot: snapshot(), refuse: { partial: 'nicht erlaubt' } });
  assert.equal(await text(page, '#meldung-text'), 'Ereignis „partial“ nicht erreichbar: nicht erlaubt');
  await page.evaluate(() => { window.__fake.answers.get_state = () => { throw 'weg'; }; });
  await emit(page, 'refresh', null);
  await settle(page);
  assert.equal(await text(page, '#meldung-text'), 'Der Zustand konnte nicht geladen werden: weg');
  await page.close();
});

test('navigation: nav buttons, links with title focus and arrow keys', async () => {
  const page = await browser.open({ snapshot: snapshot() });
  await page.click('.nav-punkt[data-seite="modelle"]');
  assert.equal(await hidden(page, 'section[data-seite="modelle"]'), false);
  assert.equal(await hidden(page, 'section[data-seite="diktat"]'), true);
  assert.equal(await page.locator('.nav-punkt[aria-current="page"]').textContent(), 'Modelle');
  await page.click('.nav-punkt[data-seite="diktat"]');
  await page.click('[data-gehe="verlauf"]');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'titel-verlauf');
  await page.focus('.nav-punkt[data-seite="info"]');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.seite), 'diktat');
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.seite), 'info');
  assert.equal(await page.locator('.nav-punkt[aria-current="page"]').textContent(), 'Verlauf', 'arrows do not switch');
  await page.close();
});

test('texts from the core are inserted as text, never as markup', async () => {
  const evil = '<img src=x onerror="window.__boom=1">';
  const s = snapshot({ engine_error: evil });
  s.history[0].text = evil;
  s.models[0].name = evil;
  s.hotkey_labels = [evil];
  const page = await browser.open({ snapshot: s });
  await emit(page, 'status', { state: 'error', message: evil });
  await settle(page, 50);
  assert.equal(await page.locator('img').count(), 0);
  assert.equal(await page.evaluate(() => window.__boom), undefined);
  assert.equal(await text(page, '#engine-fehler-text'), evil);
  await page.close();
});
