'use strict';
// The PIN panel in the states a new owner meets, on a phone's screen in headless Chromium
// against the real service, with phones that type the PIN at a person's pace: it says "works"
// or "pairs" only while a new device can pair and otherwise says why; it names the phone that
// sent a wrong PIN; two open pages keep a PIN that pairs; a locked address stays named whatever
// the others that tried; the day's bound holds across a restart. axe-core checks every state at
// 390 and 1280 px, light and dark, and each is kept as a screenshot.
const { describe, test, before } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const axe = require('axe-core');

const { binDir, sleep, eventually } = require('./support/service');
const { servedService } = require('./support/served');
const { openBrowser } = require('./support/browser');
const { Device } = require('./support/device');

const DEFAULT_PAIR = { username: 'chief', password: 'quib' };
const PHONE = 390;
const DESKTOP = 1280;
const NEVER_THE_PIN = '0123';
const USABLE = 'The PIN shown pairs a new device.';
const GOOD_WORDS = /works|pairs/;
// What the issue allows the page for telling a change of state.
const TOLD_WITHIN_MS = 5000;
// A person reads the PIN and types it this long after.
const TYPING_MS = 5000;
const artifactDir = process.env.KORVEL_ARTIFACT_DIR || path.resolve(binDir, '..', 'test-artifacts');

const text = (page, selector) => page.locator(selector).textContent();
const headline = (page) => text(page, '#pin-state');
let devices = 0;

async function openPage(service) {
  const browser = await openBrowser(DEFAULT_PAIR, { width: PHONE });
  await browser.page.goto(service.url + '/');
  await browser.page.waitForFunction(() => /^\d{4}$/.test(document.getElementById('pin').textContent));
  return browser;
}

// servedService with a page open on it from the start, served.browser.
function servedPage() {
  const served = servedService();
  before(async () => {
    served.browser = await openPage(served.service);
    served.pages.push(served.browser);
  });
  return served;
}

// A new device from the address tries the PIN; the status of its handshake or authorisation.
async function pair(service, pin, source, name) {
  const n = ++devices;
  const device = new Device(name || 'Phone ' + n, 'aa:bb:cc:45:' + ((n >> 8) & 0xff).toString(16).padStart(2, '0') + ':' +
    (n & 0xff).toString(16).padStart(2, '0'), { source });
  try {
    return await device.pair(service.servicePort, pin);
  } finally {
    device.close();
  }
}

async function violations(page) {
  if (!(await page.evaluate(() => typeof window.axe !== 'undefined'))) await page.evaluate(axe.source);
  const found = await page.evaluate(
    async () => (await window.axe.run(document, { resultTypes: ['violations'] })).violations
  );
  return found.map((v) => `${v.impact} ${v.id}: ${v.nodes.map((node) => node.target.join(' ')).join(', ')}`);
}

// The state as it is now: no violation at either width, light or dark, and a screenshot of the
// panel at each width.
async function checkState(page, name) {
  fs.mkdirSync(artifactDir, { recursive: true });
  try {
    for (const width of [PHONE, DESKTOP]) {
      await page.setViewportSize({ width, height: width === PHONE ? 844 : 900 });
      for (const colorScheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme });
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
        assert.deepEqual(await violations(page), [], `${name} at ${width} px, ${colorScheme}`);
        await page.locator('#pin-panel').screenshot({ path: path.join(artifactDir, `pin-${name}-${width}-${colorScheme}.png`) });
      }
    }
  } finally {
    await page.setViewportSize({ width: PHONE, height: 844 });
    await page.emulateMedia({ colorScheme: 'light' });
  }
}

// Waits until the headline matches, and checks it then says nothing good; the milliseconds it
// took.
async function toldBad(page, what, pattern, timeoutMs = TOLD_WITHIN_MS) {
  const started = Date.now();
  await eventually(what, async () => pattern.test(await headline(page)), timeoutMs);
  const took = Date.now() - started;
  const line = await headline(page);
  assert.doesNotMatch(line, GOOD_WORDS, line);
  assert.match(await page.getAttribute('#pin-state', 'class'), /\bbad\b/);
  return took;
}

// Waits until the headline says the PIN shown pairs; the milliseconds it took.
async function toldUsable(page, what) {
  const started = Date.now();
  await eventually(what, async () => (await headline(page)) === USABLE, TOLD_WITHIN_MS);
  return Date.now() - started;
}

describe('the PIN panel when no new device can pair', () => {
  const served = servedPage();

  test('media synchronisation off, the main folder missing and the service stopped are told, and pairing again within 5 s', async (t) => {
    const { service, browser } = served;
    const { page } = browser;
    await eventually('usable', async () => (await headline(page)) === USABLE, TOLD_WITHIN_MS);
    const pin = await text(page, '#pin');

    await page.waitForFunction(() => !document.getElementById('sync-switch').disabled);
    await page.click('label.switch');
    t.diagnostic('switched off told after ' + (await toldBad(page, 'switched off', /^No new device can pair: media synchronisation is off/, 15000)) + ' ms');
    assert.equal(await pair(service, pin, '127.0.0.11'), 102);
    await checkState(page, 'sync-off');
    await page.waitForFunction(() => !document.getElementById('sync-switch').disabled);
    await page.click('label.switch');
    await eventually('switched on', async () => (await text(page, '#sync-result')) === 'Media synchronisation is on', 15000);
    t.diagnostic('switched on told after ' + (await toldUsable(page, 'usable after the switch')) + ' ms');

    const aside = service.mainFolder + '.aside';
    fs.renameSync(service.mainFolder, aside);
    try {
      t.diagnostic('folder missing told after ' + (await toldBad(page, 'folder missing', /^No new device can pair: the main folder is missing/)) + ' ms');
      assert.equal(await pair(service, pin, '127.0.0.12'), 103);
      await checkState(page, 'folder-missing');
    } finally {
      fs.renameSync(aside, service.mainFolder);
    }
    t.diagnostic('folder back told after ' + (await toldUsable(page, 'usable with the folder back')) + ' ms');
    await sleep(TYPING_MS);
    assert.equal(await pair(service, pin, '127.0.0.13'), 0);

    await service.kill();
    t.diagnostic('service stopped told after ' + (await toldBad(page, 'stopped', /^No new device can pair: the service does not answer/, 10000)) + ' ms');
    await eventually('the digits hidden', async () => !(await page.isVisible('#pin')), 10000);
    assert.match(await headline(page), /^No new device can pair: the service does not answer/);
    await checkState(page, 'service-stopped');
  });
});

describe('the PIN panel after a typo', () => {
  const served = servedPage();

  test('the headline names the address and the device that sent a wrong PIN and says what to do', async (t) => {
    const { service, browser } = served;
    const { page } = browser;
    await eventually('usable', async () => (await headline(page)) === USABLE, TOLD_WITHIN_MS);
    assert.equal(await pair(service, NEVER_THE_PIN, '127.0.0.7', 'Pixel 8'), 2003);
    const named = /^127\.0\.0\.7 \("Pixel 8"\) cannot pair with the PIN shown: .*Press New PIN and type the new one/;
    t.diagnostic('typo named after ' + (await toldBad(page, 'the typo named', named)) + ' ms');
    assert.match(await headline(page), /1 try since it was shown, 1 wrong PIN compared, from 127\.0\.0\.7\./);
    await checkState(page, 'typo');

    // As the headline says: a new PIN, typed at a person's pace, pairs.
    await page.click('#new-pin');
    await eventually('usable again', async () => (await headline(page)) === USABLE, TOLD_WITHIN_MS);
    await sleep(TYPING_MS);
    assert.equal(await pair(service, await text(page, '#pin'), '127.0.0.7', 'Pixel 8'), 0);
  });
});

describe('two open pages', () => {
  const served = servedService();
  const browsers = served.pages;

  test('after "Show the current PIN" on one page, phones pair with the PIN of each page', async () => {
    const { service } = served;
    const laptop = await openPage(service);
    browsers.push(laptop);
    const phone = await openPage(service);
    browsers.push(phone);
    // Two reads within a second draw the same PIN: the phone reads until it shows another.
    while ((await text(phone.page, '#pin')) === (await text(laptop.page, '#pin'))) {
      await phone.page.click('#new-pin');
      await phone.page.waitForFunction(() => !document.getElementById('new-pin').disabled);
    }
    await eventually('replaced', async () => /^This PIN was replaced/.test(await headline(laptop.page)), TOLD_WITHIN_MS);
    const struck = await laptop.page.locator('#pin').evaluate((element) => getComputedStyle(element).textDecorationLine);
    assert.match(struck, /line-through/);
    await checkState(laptop.page, 'replaced');

    await laptop.page.click('#current-pin');
    await eventually('the laptop usable', async () => (await headline(laptop.page)) === USABLE, TOLD_WITHIN_MS);
    assert.equal(await text(laptop.page, '#pin'), await text(phone.page, '#pin'));
    await sleep(TYPING_MS);
    assert.equal(await headline(phone.page), USABLE);
    assert.equal(await pair(service, await text(laptop.page, '#pin'), '127.0.0.21'), 0);
    assert.equal(await pair(service, await text(phone.page, '#pin'), '127.0.0.22'), 0);
    assert.equal(await headline(phone.page), USABLE);
  });
});

describe('a locked address among many', () => {
  const served = servedPage();

  test('an address locked after its wrong PINs is still named as locked after 40 other addresses tried', async () => {
    const { service, browser } = served;
    const { page } = browser;
    await eventually('usable', async () => (await headline(page)) === USABLE, TOLD_WITHIN_MS);
    // Five in a row lock the address: one compared, four refused uncompared; the sixth is
    // refused for the lock.
    for (let i = 0; i < 5; i++) assert.equal(await pair(service, NEVER_THE_PIN, '127.0.0.5', 'Owner phone'), 2003, i);
    assert.equal(await pair(service, NEVER_THE_PIN, '127.0.0.5', 'Owner phone'), 101);
    for (let i = 1; i <= 40; i++) assert.equal(await pair(service, NEVER_THE_PIN, '127.0.4.' + i), 2003, i);

    await eventually(
      'the locked address first',
      async () => /^127\.0\.0\.5 \("Owner phone"\): locked after wrong PINs, \d+ s left; 6 tries, 1 compared$/.test(
        await page.locator('#pin-tried li').first().textContent()
      ),
      TOLD_WITHIN_MS
    );
    assert.ok((await page.locator('#pin-tried li').count()) <= 3);
    assert.match(await text(page, '#pin-tried'), /^5 addresses cannot pair now:.*and 2 more addresses\./);
    assert.doesNotMatch(await headline(page), GOOD_WORDS);
    await checkState(page, 'locked-named');
  });
});

describe("the day's bound and a restart", () => {
  const served = servedService();
  const browsers = served.pages;

  test('after 89 compared wrong PINs and a restart the right PIN is refused and the page names the day; a day later it pairs', async () => {
    const { service } = served;
    const first = await openPage(service);
    browsers.push(first);
    const read = () =>
      first.page.evaluate(async () => {
        const reply = await fetch('/ajax_get_authinfo', { headers: { 'X-Requested-With': 'XMLHttpRequest' } });
        return /PIN:'(\d{4})'/.exec(await reply.text())[1];
      });
    // Five wrong PINs a read, each from a fresh address, until the day's are compared.
    for (let n = 0; n < 89; n++) {
      if (n % 5 === 0) await read();
      assert.equal(await pair(service, NEVER_THE_PIN, '127.0.5.' + (1 + n)), 2003, n);
    }
    await service.restart();

    const second = await openPage(service);
    browsers.push(second);
    const { page } = second;
    await toldBad(page, 'the day named', /too many wrong PINs were tried in the last 24 hours/);
    // The end as the page writes it, a second either side for the time between two reads.
    const expected = await page.evaluate(async () => {
      const pin = document.getElementById('pin').textContent;
      const headers = { 'X-Requested-With': 'XMLHttpRequest' };
      const reply = await (await fetch('/ajax_get_pinstate?PIN=' + pin, { headers })).text();
      const seconds = Number(/DayPauseSeconds:'(\d+)'/.exec(reply)[1]);
      return [-1, 0, 1].map((offset) => {
        const until = new Date(Date.now() + (seconds + offset) * 1000);
        return until.toLocaleDateString([], { weekday: 'long', day: 'numeric', month: 'long' }) + ', ' +
          until.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
      });
    });
    const line = await headline(page);
    assert.ok(expected.some((until) => line.includes('paused until ' + until + ' (in ')), line + ' / ' + expected);
    const note = await text(page, '#new-pin-note');
    assert.ok(expected.some((until) => note.startsWith('A new PIN cannot help until ' + until)), note);
    await sleep(TYPING_MS);
    assert.equal(await pair(service, await text(page, '#pin'), '127.0.0.9'), 2003);
    await checkState(page, 'day-pause');

    // A day later, as the service reads the times it kept: the PIN shown pairs.
    await service.kill();
    const kept = path.join(service.configDir, 'wrong-pins.cfg');
    const times = fs.readFileSync(kept, 'utf8').trim().split('\n').map(Number);
    assert.equal(times.length, 89);
    fs.writeFileSync(kept, times.map((time) => time - 86400 + '\n').join(''));
    await service.launch();
    await page.reload();
    await page.waitForFunction(() => /^\d{4}$/.test(document.getElementById('pin').textContent));
    await eventually('usable a day later', async () => (await headline(page)) === USABLE, TOLD_WITHIN_MS);
    await sleep(TYPING_MS);
    assert.equal(await pair(service, await text(page, '#pin'), '127.0.0.9'), 0);
  });
});
