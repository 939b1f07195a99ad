import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, calls, text, hidden, settle } from './harness.mjs';
import { snapshot } from './fixtures.mjs';

let browser;
before(async () => { browser = await openBrowser(); });
after(async () => {
  await browser.close();
  assert.deepEqual(browser.errors, []);
});

async function openSettings(snap, system) {
  const page = await browser.open({ snapshot: snap || snapshot(), system });
  await page.click('.nav-punkt[data-seite="einstellungen"]');
  return page;
}
const saved = async (page) => (await calls(page, 'save_settings')).map((c) => c.args.settings);

test('fields show the stored settings', async () => {
  const s = snapshot();
  Object.assign(s.settings, { language: 'sv', microphone: 'Altes Headset', paste_method: 'type', mode: 'toggle' });
  const page = await openSettings(s, 'windows');
  assert.equal(await page.inputValue('#sprache'), 'sv');
  assert.equal(await page.locator('#sprache option[value="sv"]').textContent(), 'sv');
  assert.equal(await page.inputValue('#mikrofon'), 'Altes Headset');
  assert.deepEqual(await page.locator('#mikrofon option').allTextContents(),
    ['Windows-Standard', 'Headset', 'USB Mikrofon', 'Altes Headset (nicht angeschlossen)']);
  assert.equal(await page.isDisabled('#schalter-zwischenablage'), true);
  assert.equal(await page.locator('#zeile-zwischenablage').getAttribute('class'), 'zeile gedimmt');
  assert.equal(await page.isChecked('input[name="mode"][value="toggle"]'), true);
  assert.equal(await text(page, '#modus-hinweis'), 'Einmal drücken zum Starten, nochmal zum Einfügen.');
  assert.equal(await page.inputValue('#vokabular'), 'Ableton\nSennheiser');
  assert.equal(await page.inputValue('#ersetzungen .ers-zeile input >> nth=0'), 'Voks');
  assert.equal(await hidden(page, '#ers-kopf'), false);
  assert.equal(await page.inputValue('#verlauf-grenze'), '50');
  await page.close();
});

test('texts that name the system follow the system the page runs on', async () => {
  const cases = [
    { system: 'windows', standard: 'Windows-Standard', autostart: 'Mit Windows starten' },
    { system: 'linux', standard: 'System-Standard', autostart: 'Beim Anmelden starten' },
  ];
  for (const c of cases) {
    const page = await openSettings(snapshot(), c.system);
    assert.equal(await page.locator('#mikrofon option[value=""]').textContent(), c.standard, c.system);
    assert.equal(await page.locator('label[for="schalter-autostart"]').textContent(), c.autostart, c.system);
    await page.close();
  }
});

test('switches, choices and lists save at once', async () => {
  const page = await openSettings();
  await page.click('#schalter-autostart');
  await page.selectOption('#methode', 'none');
  await page.click('input[name="mode"][value="toggle"]', { force: true });
  await page.selectOption('#mikrofon', 'Headset');
  await settle(page);
  const s = await saved(page);
  assert.equal(s.length, 4);
  assert.equal(s[0].autostart, true);
  assert.equal(s[1].paste_method, 'none');
  assert.equal(s[2].mode, 'toggle');
  assert.equal(s[3].microphone, 'Headset');
  assert.equal(s[3].autostart, true, 'each save starts from the previous reply');
  assert.equal(await page.isDisabled('#schalter-zwischenablage'), true);
  await page.close();
});

test('a switch saves at once while a debounced save of another key waits; both arrive in firing order', async () => {
  const page = await openSettings();
  await page.fill('#vokabular', 'Eins');
  await page.evaluate(() => document.getElementById('schalter-toene').click()); // the text area keeps the focus
  await settle(page, 600);
  const s = await saved(page);
  assert.equal(s.length, 2);
  assert.equal(s[0].sounds, true);
  assert.deepEqual(s[1].vocabulary, ['Eins']);
  await page.close();
});

test('history limit is saved only when committed, never while typing', async () => {
  const page = await openSettings();
  await page.fill('#verlauf-grenze', '1');
  await settle(page, 2000);
  assert.equal((await saved(page)).length, 0, 'no intermediate value reaches the core');
  await page.fill('#verlauf-grenze', '12');
  await page.press('#verlauf-grenze', 'Enter');
  await settle(page);
  assert.deepEqual((await saved(page)).map((s) => s.history_limit), [12]);
  await page.fill('#verlauf-grenze', '900');
  await page.locator('#verlauf-grenze').blur();
  await settle(page);
  assert.deepEqual((await saved(page)).map((s) => s.history_limit), [12, 500]);
  assert.equal(await page.inputValue('#verlauf-grenze'), '500');
  await page.fill('#verlauf-grenze', '');
  await page.locator('#verlauf-grenze').blur();
  await settle(page, 1000);
  assert.equal((await saved(page)).length, 2, 'an empty field saves nothing');
  assert.equal(await page.inputValue('#verlauf-grenze'), '500');
  await page.close();
});

test('committed numbers take the leading digits and are clamped to the field range', async () => {
  const page = await openSettings();
  for (const [typed, stored] of [['12.7', 12], ['-3', 0], ['1000', 500], ['7', 7]]) {
    await page.fill('#verlauf-grenze', typed);
    await page.press('#verlauf-grenze', 'Enter');
    await settle(page);
    assert.equal((await saved(page)).at(-1).history_limit, stored, typed);
    assert.equal(await page.inputValue('#verlauf-grenze'), String(stored));
  }
  await page.close();
});

test('vocabulary and replacements', async () => {
  const page = await openSettings();
  await page.fill('#vokabular', '  Alpha  \r\n\n Beta\n');
  await settle(page, 499);
  assert.equal((await saved(page)).length, 0);
  await settle(page, 2);
  assert.deepEqual((await saved(page))[0].vocabulary, ['Alpha', 'Beta']);

  await page.click('#ers-neu');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Gehört');
  await settle(page, 600);
  await page.keyboard.type(' nix ');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  await settle(page);
  assert.deepEqual((await saved(page)).at(-1).replacements, [{ from: 'Voks', to: 'Vox' }, { from: 'nix', to: '' }]);
  await page.locator('.ers-weg').first().click();
  await settle(page);
  assert.deepEqual((await saved(page)).at(-1).replacements, [{ from: 'nix', to: '' }]);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'ers-neu');
  await page.locator('.ers-weg').first().click();
  await settle(page);
  assert.equal(await hidden(page, '#ers-kopf'), true);
  assert.deepEqual((await saved(page)).at(-1).replacements, []);
  await page.close();
});
