import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, calls, emit, text, hidden, settle } from './harness.mjs';
import { snapshot } from './fixtures.mjs';

let browser;
before(async () => { browser = await openBrowser(); });
after(async () => {
  await browser.close();
  assert.deepEqual(browser.errors, []);
});

async function openHistory(snap, opts = {}) {
  const page = await browser.open({ snapshot: snap || snapshot(), ...opts });
  await page.click('.nav-punkt[data-seite="verlauf"]');
  return page;
}
const pairs = (page, i) => page.locator('#verlauf-liste .eintrag').nth(i).locator('.paar').evaluateAll(
  (ps) => ps.map((p) => [p.querySelector('dt').textContent, p.querySelector('dd').textContent]));

test('entries with German times, durations and speeds', async () => {
  const page = await openHistory();
  assert.equal(await text(page, '#verlauf-anzahl'), '4 Einträge');
  assert.deepEqual(await pairs(page, 0), [['Zeit', 'Heute, 09:30'], ['Dauer', '7,4 s'], ['Tempo', '3,7×'], ['Modell', 'parakeet-vevovivoz-Q8_0']]);
  assert.deepEqual(await pairs(page, 1), [['Zeit', 'Gestern, 23:59'], ['Dauer', '1:15 min'], ['Tempo', 'unbekannt']]);
  assert.deepEqual((await pairs(page, 2))[0], ['Zeit', '01.03.2025, 08:05']);
  await page.close();
});

test('"Heute" and "Gestern" roll over on the first redraw after midnight', async () => {
  const page = await openHistory(null, { time: new Date('2025-03-14T23:58:00+01:00') });
  assert.deepEqual((await pairs(page, 0))[0], ['Zeit', 'Heute, 09:30']);
  await page.clock.runFor(3 * 60 * 1000);
  await emit(page, 'refresh', null);
  await settle(page);
  assert.deepEqual((await pairs(page, 0))[0], ['Zeit', 'Gestern, 09:30']);
  assert.deepEqual((await pairs(page, 1))[0], ['Zeit', '13.03.2025, 23:59']);
  await page.close();
});

test('one entry: count, question, delete moves focus to the list', async () => {
  const s = snapshot();
  s.history = s.history.slice(0, 1);
  const page = await openHistory(s);
  assert.equal(await text(page, '#verlauf-anzahl'), '1 Eintrag');
  await page.click('#leeren-knopf');
  assert.equal(await text(page, '#leeren-text'), 'Den einen Eintrag löschen?');
  await page.click('#leeren-nein');
  await page.evaluate(() => { window.__fake.answers.delete_history = () => Object.assign(window.__fake.snapshot, { history: [] }); });
  await page.locator('.eintrag button', { hasText: 'Löschen' }).click();
  await settle(page);
  assert.deepEqual((await calls(page, 'delete_history')).map((c) => c.args), [{ id: s.history[0].id }]);
  assert.equal(await hidden(page, '#verlauf-leer'), false);
  assert.equal(await hidden(page, '#leeren-knopf'), true);
  assert.equal(await text(page, '#verlauf-anzahl'), '');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'verlauf-liste');
  await page.close();
});

test('deleting the last entry focuses the new last one; a failure is reported', async () => {
  const s = snapshot();
  const page = await openHistory(s);
  await page.evaluate(() => { window.__fake.answers.delete_history = (a) => { window.__fake.snapshot.history = window.__fake.snapshot.history.filter((e) => e.id !== a.id); return window.__fake.snapshot; }; });
  await page.locator('.eintrag').nth(3).locator('button', { hasText: 'Löschen' }).click();
  await settle(page);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.fokus), 'l' + s.history[2].id);
  await page.locator('.eintrag').nth(0).locator('button', { hasText: 'Löschen' }).click();
  await settle(page);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.fokus), 'l' + s.history[1].id);
  await page.evaluate(() => { window.__fake.answers.delete_history = () => { throw 'gesperrt'; }; });
  await page.locator('.eintrag').nth(0).locator('button', { hasText: 'Löschen' }).click();
  await settle(page);
  assert.equal(await text(page, '#meldung-text'), 'Löschen hat nicht geklappt: gesperrt');
  assert.equal(await page.locator('.eintrag').count(), 2);
  await page.close();
});

test('clear confirmation: open, Escape, page switch, success and failure', async () => {
  const page = await openHistory();
  await page.click('#leeren-knopf');
  assert.equal(await hidden(page, '#leeren-frage'), false);
  assert.equal(await hidden(page, '#leeren-knopf'), true);
  assert.equal(await text(page, '#leeren-text'), 'Alle 4 Einträge löschen?');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'leeren-nein');
  await page.keyboard.press('Escape');
  assert.equal(await hidden(page, '#leeren-frage'), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'leeren-knopf');

  await page.click('#leeren-knopf');
  await page.click('.nav-punkt[data-seite="info"]');
  await page.click('.nav-punkt[data-seite="verlauf"]');
  assert.equal(await hidden(page, '#leeren-frage'), true);

  await page.evaluate(() => { window.__fake.answers.clear_history = () => { throw 'Platte voll'; }; });
  await page.click('#leeren-knopf');
  await page.click('#leeren-ja');
  await settle(page);
  assert.equal(await text(page, '#meldung-text'), 'Leeren hat nicht geklappt: Platte voll');
  assert.equal(await page.locator('.eintrag').count(), 4);
  assert.equal(await hidden(page, '#leeren-frage'), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'titel-verlauf');

  await page.evaluate(() => { window.__fake.answers.clear_history = () => Object.assign(window.__fake.snapshot, { history: [] }); });
  await page.click('#leeren-knopf');
  await page.click('#leeren-ja');
  await settle(page);
  assert.equal(await page.locator('.eintrag').count(), 0);
  assert.equal(await hidden(page, '#verlauf-leer'), false);
  await page.close();
});

test('info page, version line and quitting', async () => {
  const page = await browser.open({ snapshot: snapshot({ version: '' }) });
  await page.click('.nav-punkt[data-seite="info"]');
  assert.equal(await text(page, '#info-version'), 'unbekannt');
  assert.equal(await text(page, '#leiste-version'), '');
  await page.click('#beenden-knopf');
  assert.equal((await calls(page, 'quit_app')).length, 1);
  await page.evaluate(() => { window.__fake.answers.quit_app = () => { throw 'geht nicht'; }; });
  await page.click('#beenden-knopf');
  await settle(page);
  assert.equal(await text(page, '#meldung-text'), 'geht nicht');
  await page.close();
});
