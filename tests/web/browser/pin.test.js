'use strict';
// The PIN panel in headless Chromium against the real service: the page tells, without drawing
// a PIN, whether the PIN it shows pairs a new device now, and if not why. Guessers here never
// send a PIN the service draws: none begins with 0.
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');

const { sleep, eventually } = require('./support/service');
const { servedService } = require('./support/served');
const { openBrowser } = require('./support/browser');
const { Device } = require('./support/device');

const DEFAULT_PAIR = { username: 'chief', password: 'quib' };
const NEVER_THE_PIN = '0123';
const REPLACED = /^This PIN was replaced/;
const USABLE = 'The PIN shown pairs a new device.';

const text = (page, selector) => page.locator(selector).textContent();

async function openPage(service, beforeLoad) {
  const browser = await openBrowser(DEFAULT_PAIR);
  if (beforeLoad) await beforeLoad(browser);
  await browser.page.goto(service.url + '/');
  await browser.page.waitForFunction(() => /^\d{4}$/.test(document.getElementById('pin').textContent));
  return browser;
}

async function pair(service, name, mac, pin, source) {
  const device = new Device(name, mac, { source });
  try {
    return await device.pair(service.servicePort, pin);
  } finally {
    device.close();
  }
}

describe('the PIN panel', () => {
  const served = servedService();
  const browsers = served.pages;

  test('a page whose PIN another page replaced says so, and the PIN it then shows pairs', async () => {
    const { service } = served;
    const first = await openPage(service);
    browsers.push(first);
    await eventually('the first usable', async () => (await text(first.page, '#pin-state')) === USABLE, 5000);
    const second = await openPage(service);
    browsers.push(second);
    // A read may draw the PIN shown already, which then still pairs: the second reads until it
    // shows another.
    while ((await text(second.page, '#pin')) === (await text(first.page, '#pin'))) {
      await second.page.click('#new-pin');
      await second.page.waitForFunction(() => !document.getElementById('new-pin').disabled);
    }
    const loaded = Date.now();
    await eventually('the first replaced', async () => REPLACED.test(await text(first.page, '#pin-state')), 5000);
    await eventually('the second usable', async () => (await text(second.page, '#pin-state')) === USABLE, 5000);
    await sleep(8000 - (Date.now() - loaded));
    assert.match(await text(first.page, '#pin-state'), REPLACED);
    assert.ok(!(await text(first.page, '#pin-state')).includes('now works'));
    assert.ok(await first.page.isVisible('#current-pin'));

    // The current PIN is shown without drawing one: the second page's PIN stays in force.
    await first.page.click('#current-pin');
    await eventually('the first usable again', async () => (await text(first.page, '#pin-state')) === USABLE, 5000);
    assert.ok(!(await first.page.isVisible('#current-pin')));
    assert.equal(await text(first.page, '#pin'), await text(second.page, '#pin'));
    assert.equal(await text(second.page, '#pin-state'), USABLE);
    assert.equal(await pair(service, 'Phone', 'aa:bb:cc:dd:39:01', await text(first.page, '#pin')), 0);
  });

  test('after a restart of the service an open page says its PIN was replaced', async () => {
    const { service } = served;
    const { page } = browsers[0];
    await eventually('usable', async () => (await text(page, '#pin-state')) === USABLE, 5000);
    await service.restart();
    const replaced = await eventually('replaced after the restart', async () => REPLACED.test(await text(page, '#pin-state')), 10000)
      .then(() => true, () => false);
    if (replaced) {
      assert.ok(await page.isVisible('#current-pin'));
      return;
    }
    // The service drew the PIN shown again (one time in 9000): then it pairs, as the page says.
    assert.equal(await text(page, '#pin-state'), USABLE);
    assert.equal(await pair(service, 'Phone after the restart', 'aa:bb:cc:dd:39:03', await text(page, '#pin')), 0);
  });

  test('a page opened during a guess says how many wrong PINs came from which addresses, never that its PIN works', async () => {
    const { service } = served;
    // Guesses from 64 addresses in turn, all the time, slowly enough that no address is locked
    // before the page has read its PIN.
    let guessing = true;
    let n = 0;
    const guesser = (async () => {
      while (guessing) {
        const source = '127.0.1.' + (1 + (n % 64));
        await pair(service, 'Guess ' + n, 'aa:bb:cc:dd:3a:' + (n % 256).toString(16).padStart(2, '0'), NEVER_THE_PIN, source);
        n++;
        await sleep(100);
      }
    })();
    // The page's state is answered only once the guesses have spent its PIN's wrong PINs, so
    // that what it shows first is what holds.
    let holding = true;
    const third = await openPage(service, ({ page }) =>
      page.route(
        (url) => url.pathname === '/ajax_get_pinstate',
        async (route) => {
          for (let i = 0; ; i++) {
            const response = await route.fetch();
            if (!holding || (await response.text()).includes("State:'paused'") || i >= 100)
              return route.fulfill({ response });
            await sleep(100);
          }
        }
      )
    );
    browsers.push(third);
    const shown = [];
    try {
      await eventually(
        'the pause told',
        async () => /5 wrong PINs came from 5 addresses \(127\.0\.1\.\d+(, 127\.0\.1\.\d+){4}\)/.test(
          await text(third.page, '#pin-state')
        ),
        10000
      );
      for (let i = 0; i < 20; i++) {
        shown.push(await text(third.page, '#pin-state'));
        await sleep(200);
      }
    } finally {
      guessing = false;
      holding = false;
      await guesser;
    }
    for (const line of shown) assert.ok(!line.includes('now works'), line);
    assert.match(shown[shown.length - 1], /^The PIN shown can't be used now: 5 wrong PINs came from 5 addresses/);

    // Once the guesses stop, a new read pairs, and the page says so.
    await third.page.click('#new-pin');
    await eventually(
      'works again',
      async () =>
        (await text(third.page, '#pin-state')) ===
        'Pairing was paused after 5 wrong PINs from 5 addresses. The PIN shown now works.',
      5000
    );
    assert.equal(await pair(service, 'Owner phone', 'aa:bb:cc:dd:39:02', await text(third.page, '#pin')), 0);
  });
});
