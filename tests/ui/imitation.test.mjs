// The main page opened in a plain browser answers itself through its built-in imitation.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, text, hidden, settle } from './harness.mjs';

let browser;
before(async () => { browser = await openBrowser(); });
after(async () => {
  await browser.close();
  assert.deepEqual(browser.errors, []);
});

const open = (query = '') => browser.open({ bridge: false, query });
const boxes = (page) => page.locator('[data-status]').evaluateAll((els) => els.map((e) => [e.dataset.zustand, e.querySelector('.status-text').textContent]));

test('sample data is drawn and a dictation lands in the history and the test field', async () => {
  const page = await open();
  assert.equal(await text(page, '#leiste-version'), 'Version 0.1.0');
  assert.equal(await page.locator('#zuletzt li').count(), 3);
  assert.deepEqual(await boxes(page), [['idle', 'Bereit'], ['idle', 'Bereit']]);
  await page.click('#aufnahme-knopf');
  await settle(page, 2000);
  assert.deepEqual((await boxes(page))[0], ['recording', 'Aufnahme läuft']);
  assert.notEqual(await text(page, '#pegel-wert'), '−∞ dB');
  await page.click('#aufnahme-knopf');
  await page.focus('#probefeld');
  assert.deepEqual((await boxes(page))[0], ['transcribing', 'Schreibt …']);
  await settle(page, 2400);
  assert.deepEqual((await boxes(page))[0], ['idle', 'Bereit']);
  const newest = await page.locator('#zuletzt .zuletzt-text').first().textContent();
  assert.equal(await page.inputValue('#probefeld'), newest + ' ');
  await page.click('.nav-punkt[data-seite="verlauf"]');
  assert.equal(await text(page, '#verlauf-anzahl'), '5 Einträge');
  await page.click('#leeren-knopf');
  await page.click('#leeren-ja');
  await settle(page);
  assert.equal(await page.locator('.eintrag').count(), 0);
  await page.close();
});

test('changing the model loads it after a moment', async () => {
  const page = await open();
  await page.click('.nav-punkt[data-seite="modelle"]');
  await page.locator('#modell-liste button', { hasText: 'Verwenden' }).click();
  await settle(page);
  assert.deepEqual((await boxes(page))[0], ['loading', 'Lädt Modell …']);
  await settle(page, 1100);
  assert.deepEqual((await boxes(page))[0], ['idle', 'Bereit']);
  assert.equal(await page.locator('#modell-liste .zug.aktiv .details').count(), 1);
  await page.close();
});

test('a fresh machine: onboarding, download, the model is chosen and loaded', async () => {
  const page = await open('?leer=1');
  assert.equal(await hidden(page, '#einstieg'), false);
  assert.equal(await page.locator('#einstieg-liste [data-katalog]').count(), 2);
  await page.click('#aufnahme-knopf');
  await settle(page);
  assert.deepEqual(await boxes(page), Array(2).fill(['error', 'Kein Modell geladen. Wähl unter Modelle eines aus.']));
  await page.locator('#einstieg-liste [data-katalog="canary"] button').click();
  await settle(page, 3000);
  assert.equal(await page.locator('#einstieg-liste [data-katalog="canary"] .fortschritt-text').textContent(), '99 von 198 MB');
  assert.equal(await page.locator('#einstieg-liste [data-katalog="vevovivoz"] button').isDisabled(), true);
  await settle(page, 3000);
  await settle(page, 1100);
  assert.equal(await hidden(page, '#einstieg'), true);
  assert.equal(await page.locator('#modellzeile .modell-name').textContent(), 'Canary 180m Flash');
  await page.close();
});

test('the first download fails once with "fehler=1", the retry succeeds', async () => {
  const page = await open('?leer=1&fehler=1');
  await page.click('.nav-punkt[data-seite="modelle"]');
  await page.locator('#katalog-liste [data-katalog="vevovivoz"] button').click();
  await settle(page, 2500);
  const row = page.locator('#katalog-liste [data-katalog="vevovivoz"]');
  assert.equal(await row.getAttribute('data-modus'), 'fehler');
  assert.equal(await row.locator('.zug-fehler').textContent(), 'Der Download ist fehlgeschlagen. Prüfe die Internetverbindung und versuch es nochmal.');
  await row.locator('button', { hasText: 'Nochmal versuchen' }).click();
  await settle(page, 6000);
  assert.equal(await row.getAttribute('data-modus'), 'vorhanden');
  await page.close();
});

test('cancelling a download returns the row to "Laden"', async () => {
  const page = await open('?leer=1');
  await page.click('.nav-punkt[data-seite="modelle"]');
  const row = page.locator('#katalog-liste [data-katalog="canary"]');
  await row.locator('button').click();
  await settle(page, 1000);
  await row.locator('button', { hasText: 'Abbrechen' }).click();
  await settle(page);
  assert.equal(await row.getAttribute('data-modus'), 'frei');
  await settle(page, 6000);
  assert.equal(await row.getAttribute('data-modus'), 'frei');
  await page.close();
});

test('a combination is captured from the browser keys', async () => {
  const page = await open();
  await page.click('.nav-punkt[data-seite="einstellungen"]');
  await page.click('[data-kuerzel-knopf="hotkey"]');
  await page.keyboard.down('ControlLeft');
  await page.keyboard.down('KeyA');
  await page.keyboard.up('KeyA');
  await page.keyboard.up('ControlLeft');
  await settle(page);
  assert.deepEqual(await page.locator('[data-kuerzel="hotkey"] .kappe').allTextContents(), ['Strg links', 'A']);
  assert.equal(await page.locator('[data-kuerzel-knopf="hotkey"]').textContent(), 'Ändern');
  await page.click('[data-kuerzel-knopf="cancel_key"]');
  await page.click('.nav-punkt[data-seite="verlauf"]');
  await page.keyboard.press('KeyB');
  await settle(page);
  assert.deepEqual(await page.locator('[data-kuerzel="cancel_key"] .kappe').allTextContents(), ['Esc'], 'leaving the page ended the capture');
  await page.close();
});
