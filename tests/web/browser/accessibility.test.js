'use strict';
// axe-core on every view of the page and on the login challenge's page, light and dark, on a
// phone's screen and a desktop's, in headless Chromium against the real service.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const axe = require('axe-core');

const { Service, eventually } = require('./support/service');
const { openBrowser } = require('./support/browser');
const { Device } = require('./support/device');

const DEFAULT_PAIR = { username: 'chief', password: 'quib' };
const MAC = 'aa:bb:cc:dd:ee:40';
// Screen widths in px: a phone's and a desktop's unless given.
const widths = (process.env.KORVEL_PAGE_WIDTHS || '390,1280').split(',').map(Number);
const text = (page, selector) => page.locator(selector).textContent();

// Every violation axe finds on the page as it is now, one line each.
async function violations(page) {
  if (!(await page.evaluate(() => typeof window.axe !== 'undefined'))) await page.evaluate(axe.source);
  const found = await page.evaluate(
    async () => (await window.axe.run(document, { resultTypes: ['violations'] })).violations
  );
  return found.map((v) => `${v.impact} ${v.id}: ${v.nodes.map((node) => node.target.join(' ')).join(', ')}`);
}

// The view as it is now, in the system's light colours and in its dark ones.
async function expectNoViolation(page, view) {
  for (const colorScheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme });
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    assert.deepEqual(await violations(page), [], `${view}, ${colorScheme}`);
  }
}

for (const width of widths) {
  describe(`accessibility at ${width} px, light and dark`, () => {
    let service;

    before(async () => {
      service = await new Service().start({ enabled: true });
      const browser = await openBrowser(DEFAULT_PAIR);
      try {
        await browser.page.goto(service.url + '/');
        await browser.page.waitForFunction(() => /^\d{4}$/.test(document.getElementById('pin').textContent));
        const device = new Device('Phone', MAC);
        try {
          assert.equal(await device.pair(service.servicePort, await text(browser.page, '#pin')), 0);
        } finally {
          device.close();
        }
      } finally {
        await browser.close();
      }
    });
    after(async () => {
      if (service) await service.stop();
    });

    test('every view of the page', async () => {
      const browser = await openBrowser(DEFAULT_PAIR, { width });
      const { page } = browser;
      try {
        await page.goto(service.url + '/');
        await page.waitForFunction(() => /^\d{4}$/.test(document.getElementById('pin').textContent));
        await page.waitForFunction(() => !document.getElementById('sync-switch').disabled);
        await page.locator(`#paired-devices tr[data-mac="${MAC}"]`).waitFor();
        await expectNoViolation(page, 'the page');

        await page.click('.unlink');
        await page.locator('#unlink-confirm').waitFor();
        await expectNoViolation(page, 'the unlink question');
        await page.click('#unlink-no');

        const aside = service.mainFolder + '.aside';
        fs.renameSync(service.mainFolder, aside);
        try {
          await page.locator('#storage-lost').waitFor({ timeout: 15000 });
          await expectNoViolation(page, 'the main folder missing');
        } finally {
          fs.renameSync(aside, service.mainFolder);
        }
        await page.locator('#storage-lost').waitFor({ state: 'hidden', timeout: 15000 });

        const status = (url) => url.pathname === '/query_status';
        await page.route(status, (route) => route.abort('connectionreset'));
        await eventually('no answer', async () => (await text(page, '#connection')) !== '', 15000);
        await expectNoViolation(page, 'no answer from the service');
        await page.unroute(status);
        await eventually('answers again', async () => (await text(page, '#connection')) === '', 15000);

        // The service's answer to a page whose session ended.
        await page.route(
          (url) => url.pathname === '/ajax_get_msettings',
          (route) => route.fulfill({ status: 401, body: '' })
        );
        await page.locator('#signed-out').waitFor({ timeout: 15000 });
        await expectNoViolation(page, 'signed out');
      } finally {
        await browser.close();
      }
    });

    test("the login challenge's page", async () => {
      const browser = await openBrowser({ username: 'chief', password: 'wrong' }, { width });
      try {
        const response = await browser.page.goto(service.url + '/');
        assert.equal(response.status(), 401);
        await expectNoViolation(browser.page, 'the login challenge');
      } finally {
        await browser.close();
      }
    });
  });
}
