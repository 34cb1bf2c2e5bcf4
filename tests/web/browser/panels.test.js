'use strict';
// The device and main-folder panels of the administration page in headless Chromium against
// the real service.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { Service, eventually } = require('./support/service');
const { openBrowser, answerDialog } = require('./support/browser');
const { Device } = require('./support/device');

const HOSTILE = `Phone <img src=x onerror="window.hacked=1"> 'Co' %41`;

const text = (page, selector) => page.locator(selector).textContent();
const row = (page, mac) => page.locator(`#paired-devices tr[data-mac="${mac}"]`);
// The devices as the service itself answers, read through the page's session.
const devices = (page) =>
  page.evaluate(async () => window.KorvelReply.parseReply(await (await fetch('/ajax_get_devinfo')).text()));

describe('device and main-folder panels', () => {
  let service;
  let browser;

  before(async () => {
    service = await new Service().start({ enabled: true });
    browser = await openBrowser({ username: 'chief', password: 'quib' });
    await browser.page.goto(service.url + '/');
    await browser.page.waitForFunction(() => /^\d{4}$/.test(document.getElementById('pin').textContent));
    for (const [name, mac] of [
      [HOSTILE, 'aa:bb:cc:dd:ee:01'],
      ['Tablet', 'aa:bb:cc:dd:ee:02'],
    ]) {
      const device = new Device(name, mac);
      try {
        assert.equal(await device.pair(service.servicePort, await text(browser.page, '#pin')), 0);
      } finally {
        device.close();
      }
    }
    await eventually('devices gone', async () => !(await service.status()).includes('Devices'));
    await browser.page.click('#refresh-devices');
    await eventually('devices listed', async () => (await browser.page.locator('#paired-devices tr').count()) === 2);
  });
  after(async () => {
    if (browser) await browser.close();
    if (service) await service.stop();
  });

  test('the devices are listed with their values as text', async () => {
    const { page } = browser;
    assert.equal(await row(page, 'aa:bb:cc:dd:ee:01').locator('.device-name').textContent(), HOSTILE);
    assert.equal(await page.locator('#paired-devices img').count(), 0);
    assert.equal(await page.evaluate(() => window.hacked), undefined);
    const cells = await row(page, 'aa:bb:cc:dd:ee:02').locator('td').allTextContents();
    assert.deepEqual(cells.slice(0, 3), ['Tablet', 'Never', 'Phone, Android']);
    assert.equal(await row(page, 'aa:bb:cc:dd:ee:02').locator('.device-Notify').isChecked(), true);
  });

  test('a switch is changed and read back', async () => {
    const { page } = browser;
    await row(page, 'aa:bb:cc:dd:ee:02').locator('.device-Notify').uncheck();
    await eventually('saved', async () => (await text(page, '#devices-result')) === 'Saved');
    const tablet = (await devices(page)).find((d) => d.MAC === 'aa:bb:cc:dd:ee:02');
    assert.equal(tablet.shouldBeNotified, '0');
    assert.equal(tablet.allowBrowsing, '1');
    assert.equal(await row(page, 'aa:bb:cc:dd:ee:02').locator('.device-Notify').isChecked(), false);
  });

  test('the unlink question opens at its row and marks the button that unlinks', async () => {
    const { page } = browser;
    await row(page, 'aa:bb:cc:dd:ee:01').locator('.unlink').click();
    assert.equal(await page.isVisible('#unlink-confirm'), true);
    assert.equal(await text(page, '#unlink-name'), HOSTILE);
    const top = async (locator) => (await locator.boundingBox()).y;
    const at = await top(page.locator('#unlink-confirm'));
    assert.ok(at > (await top(row(page, 'aa:bb:cc:dd:ee:01'))), 'below its row');
    assert.ok(at < (await top(row(page, 'aa:bb:cc:dd:ee:02'))), 'above the next row');

    const look = (selector) =>
      page.locator(selector).evaluate((element) => {
        const style = getComputedStyle(element);
        const bad = getComputedStyle(document.documentElement).getPropertyValue('--bad').trim();
        const probe = document.createElement('span');
        probe.style.color = bad;
        document.body.appendChild(probe);
        const badColour = getComputedStyle(probe).color;
        probe.remove();
        return { background: style.backgroundColor, bad: badColour, text: element.textContent };
      });
    const yes = await look('#unlink-yes');
    assert.equal(yes.background, yes.bad);
    assert.notEqual((await look('#unlink-no')).background, yes.bad);
    const choices = [
      ['#unlink-delete', 'Unlink and delete its files'],
      ['#unlink-keep', 'Unlink'],
    ];
    assert.equal(yes.text, 'Unlink');
    for (const [choice, wording] of choices) {
      await page.check(choice);
      assert.equal(await text(page, '#unlink-yes'), wording, choice);
    }
    await page.click('#unlink-no');
    assert.equal(await page.isVisible('#unlink-confirm'), false);
    assert.equal((await devices(page)).length, 2);
  });

  test('the unlink question opens with the focus on Cancel, and Escape closes it as a no', async () => {
    const { page } = browser;
    const opener = row(page, 'aa:bb:cc:dd:ee:02').locator('.unlink');
    const focused = () => page.evaluate(() => document.activeElement.id || document.activeElement.className);
    for (const answer of ['Escape', 'Enter']) {
      await opener.focus();
      await page.keyboard.press('Enter');
      assert.equal(await page.isVisible('#unlink-confirm'), true);
      assert.equal(await focused(), 'unlink-no');
      // Escape, or the key that presses the focused button, as a person does at once.
      await page.keyboard.press(answer);
      assert.equal(await page.isVisible('#unlink-confirm'), false, answer);
      assert.equal(await opener.evaluate((button) => button === document.activeElement), true, answer);
    }
    assert.equal((await devices(page)).length, 2);
  });

  test('an unlink keeps the files and another deletes them, each after a confirmation', async () => {
    const { page } = browser;
    assert.ok(fs.existsSync(path.join(service.mainFolder, 'Tablet')));
    await row(page, 'aa:bb:cc:dd:ee:02').locator('.unlink').click();
    assert.equal(await page.isVisible('#unlink-confirm'), true);
    assert.equal(await text(page, '#unlink-name'), 'Tablet');
    await page.click('#unlink-no');
    assert.equal(await page.isVisible('#unlink-confirm'), false);
    assert.equal((await devices(page)).length, 2);

    await row(page, 'aa:bb:cc:dd:ee:02').locator('.unlink').click();
    await page.click('#unlink-yes');
    await eventually('tablet gone', async () => (await row(page, 'aa:bb:cc:dd:ee:02').count()) === 0);
    assert.equal(await text(page, '#devices-result'), 'Unlinked; its files were kept');
    assert.ok(fs.existsSync(path.join(service.mainFolder, 'Tablet (unlinked)', 'Sync Folder')));
    assert.ok(!fs.existsSync(path.join(service.mainFolder, 'Tablet')));

    await row(page, 'aa:bb:cc:dd:ee:01').locator('.unlink').click();
    assert.equal(await text(page, '#unlink-name'), HOSTILE);
    await page.check('#unlink-delete');
    assert.equal(await text(page, '#unlink-yes'), 'Unlink and delete its files');
    await page.click('#unlink-yes');
    await eventually('phone gone', async () => (await row(page, 'aa:bb:cc:dd:ee:01').count()) === 0);
    assert.equal(await text(page, '#devices-result'), 'Unlinked; its files were deleted');
    assert.ok(!fs.existsSync(path.join(service.mainFolder, HOSTILE)));
    assert.deepEqual(await devices(page), []);
    assert.equal(await page.isVisible('#no-devices'), true);
  });

  test('the chooser walks into a sub-folder and the move is done from the page', async () => {
    const { page } = browser;
    const media = path.dirname(service.mainFolder);
    // Nothing is the target of a move until the owner chooses one.
    assert.equal(await page.inputValue('#folder-path'), '');
    assert.equal(await page.getAttribute('#folder-path', 'placeholder'), 'Type a full path or choose below');
    const hostileFolder = `it's <b>bold %41`;
    fs.mkdirSync(path.join(media, hostileFolder));
    fs.mkdirSync(path.join(media, 'target'));
    fs.writeFileSync(path.join(media, 'note.txt'), 'n');
    await page.fill('#folder-path', media);
    await page.click('#folder-open');
    await eventually('folders listed', async () => (await page.locator('#subfolders li').count()) === 3);
    assert.deepEqual(await page.locator('#subfolders li').allTextContents(), [
      hostileFolder,
      'KORVELSyncStorage ›',
      'target',
    ]);
    assert.equal(await page.locator('#subfolders b').count(), 0);
    assert.deepEqual(await page.locator('#folder-files li').allTextContents(), ['note.txt']);
    assert.deepEqual(await page.locator('#drives li').allTextContents(), ['/']);

    await page.locator('#subfolders button', { hasText: 'target' }).click();
    await eventually('walked in', async () => (await page.inputValue('#folder-path')) === path.join(media, 'target'));
    assert.equal(await text(page, '#files-note'), 'No files in this folder');

    const target = path.join(media, 'target');
    const asked = answerDialog(page, true);
    await page.click('#move-button');
    assert.equal((await asked).type, 'confirm');
    // The move answers once its copy is synced to disk, which takes seconds while other programs write.
    const moved = 'The main folder is now ' + target;
    await eventually('moved', async () => (await text(page, '#move-result')) === moved, 30000);
    assert.equal(await text(page, '#move-current'), target);
    assert.equal(await page.inputValue('#folder-path'), '');
    assert.ok(fs.existsSync(path.join(target, 'Tablet (unlinked)', 'Sync Folder')));
    assert.ok(!fs.existsSync(service.mainFolder));
    await eventually('ready again', async () => (await text(page, '#state-text')) === 'Ready');

    await page.fill('#folder-path', 'relative/folder');
    const relative = answerDialog(page, true);
    await page.click('#move-button');
    await relative;
    await eventually('refused', async () =>
      (await text(page, '#move-result')) === 'The main folder was not moved: not an absolute path (1001)'
    );
    await page.fill('#folder-path', path.join(target, 'inside'));
    const inside = answerDialog(page, true);
    await page.click('#move-button');
    await inside;
    await eventually('refused inside', async () =>
      (await text(page, '#move-result')).endsWith('(1013)')
    );
  });
});
