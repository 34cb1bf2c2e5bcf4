'use strict';
// The page as an owner meets it day to day, on a phone's screen and on a desktop's, in headless
// Chromium against the real service.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { Service, binDir, eventually } = require('./support/service');
const { openBrowser, answerDialog } = require('./support/browser');
const { Device } = require('./support/device');

const DEFAULT_PAIR = { username: 'chief', password: 'quib' };
// A system whose local date differs from the UTC one for the sync date used below.
const SYSTEM = { timezoneId: 'America/New_York', locale: 'en-GB' };
const artifactDir = process.env.KORVEL_ARTIFACT_DIR || path.resolve(binDir, '..', 'test-artifacts');
// Screen widths in px, each against a service of its own: a phone's and a desktop's unless given.
const widths = (process.env.KORVEL_PAGE_WIDTHS || '390,1280').split(',').map(Number);

const text = (page, selector) => page.locator(selector).textContent();
const screenshot = (locator, name) => {
  fs.mkdirSync(artifactDir, { recursive: true });
  return locator.screenshot({ path: path.join(artifactDir, name) });
};
const row = (page, mac) => page.locator(`#paired-devices tr[data-mac="${mac}"]`);

async function openPage(service, width, options = {}) {
  const browser = await openBrowser(DEFAULT_PAIR, { width, ...SYSTEM, ...options });
  await browser.page.goto(service.url + '/');
  await browser.page.waitForFunction(() => /^\d{4}$/.test(document.getElementById('pin').textContent));
  return browser;
}

async function pairAndLeave(service, page, device) {
  try {
    assert.equal(await device.pair(service.servicePort, await text(page, '#pin')), 0);
  } finally {
    device.close();
  }
}

// Every element of the page, and of each visible card, that reaches beyond the screen's width
// or its card's sides.
function overflows(page, width) {
  return page.evaluate((screenWidth) => {
    const found = [];
    const name = (element) =>
      element.tagName.toLowerCase() + (element.id ? '#' + element.id : '') + ` "${element.textContent.slice(0, 30)}"`;
    if (document.documentElement.scrollWidth > screenWidth)
      found.push('the page is ' + document.documentElement.scrollWidth + ' px wide');
    for (const card of document.querySelectorAll('.top, .banner, .panel')) {
      const box = card.getBoundingClientRect();
      if (box.width === 0) continue;
      if (box.right > screenWidth + 0.5) found.push(name(card) + ' ends at ' + box.right);
      if (card.scrollWidth > card.clientWidth) found.push(name(card) + ' scrolls sideways');
      for (const element of card.querySelectorAll('*')) {
        const r = element.getBoundingClientRect();
        if (r.width === 0 && r.height === 0) continue;
        if (r.left < box.left - 0.5 || r.right > box.right + 0.5) found.push(name(element) + ' leaves ' + name(card));
      }
    }
    return found;
  }, width);
}

// Luminance of the background behind each selector's first element and the contrast of its text.
function colours(page, selectors) {
  return page.evaluate((list) => {
    const rgba = (value) => value.match(/[\d.]+/g).map(Number);
    const luminance = ([r, g, b]) => {
      const [R, G, B] = [r, g, b].map((v) => {
        const c = v / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * R + 0.7152 * G + 0.0722 * B;
    };
    const background = (element) => {
      for (let at = element; at; at = at.parentElement) {
        const c = rgba(getComputedStyle(at).backgroundColor);
        if (c.length < 4 || c[3] > 0) return c;
      }
      return [255, 255, 255];
    };
    return list.map((selector) => {
      const element = document.querySelector(selector);
      const back = luminance(background(element));
      const ink = luminance(rgba(getComputedStyle(element).color));
      return { selector, background: back, contrast: (Math.max(back, ink) + 0.05) / (Math.min(back, ink) + 0.05) };
    });
  }, selectors);
}

// Holds the requests of one path until released, to look at the page while an action runs.
async function hold(page, pathname) {
  let release;
  const released = new Promise((resolve) => (release = resolve));
  let arrive;
  const arrived = new Promise((resolve) => (arrive = resolve));
  const matcher = (url) => url.pathname === pathname;
  const passed = [];
  const handler = (route) => {
    arrive();
    passed.push(released.then(() => route.continue()));
  };
  await page.route(matcher, handler);
  return {
    async started() {
      let timer;
      const late = new Promise((resolve, reject) => {
        timer = setTimeout(() => reject(new Error('no request of ' + pathname)), 10000);
      });
      await Promise.race([arrived, late]).finally(() => clearTimeout(timer));
    },
    async release() {
      release();
      await Promise.all(passed);
      await page.unroute(matcher, handler);
    },
  };
}

for (const width of widths) {
  describe(`the page at ${width} px`, () => {
    let service;
    let browser;

    before(async () => {
      service = await new Service().start({ enabled: true });
      browser = await openPage(service, width);
    });
    after(async () => {
      if (browser) await browser.close();
      if (service) await service.stop();
    });

    test('a refused login gets the challenge with a page that says how to log in', async () => {
      const wrong = await openBrowser({ username: 'chief', password: 'wrong' }, { width });
      try {
        const response = await wrong.page.goto(service.url + '/');
        assert.equal(response.status(), 401);
        assert.equal(
          response.headers()['www-authenticate'],
          'Basic realm="Please use User Name: "chief" to access the server"'
        );
        assert.equal(await text(wrong.page, 'main h1'), 'Log in to KorvelSync');
        assert.equal(
          await text(wrong.page, 'main p'),
          "Log in with the administrator's name and password. Reload this page to try again."
        );
        assert.deepEqual(await overflows(wrong.page, width), []);
      } finally {
        await wrong.close();
      }
    });

    test('a pairing shows in the devices list by itself, with the kind, the system and a local sync date', async () => {
      const { page } = browser;
      const mac = 'aa:bb:cc:dd:ee:10';
      assert.equal(await page.isVisible('#no-devices'), true);
      const device = new Device('Tablet', mac, { kind: 2, system: 2 });
      try {
        assert.equal(await device.pair(service.servicePort, await text(page, '#pin')), 0);
        await eventually('listed without a click', async () => (await row(page, mac).count()) === 1);
        const cells = await row(page, mac).locator('td').allTextContents();
        assert.deepEqual(cells.slice(0, 3), ['Tablet', 'Never', 'Tablet, iOS']);
        assert.equal(await page.isVisible('#no-devices'), false);

        // 02:30 UTC is 21:30 of the day before in New York.
        assert.equal(await device.syncCompleted('2026-12-16 02:30:00'), 0);
        const date = row(page, mac).locator('td time');
        await eventually('the sync date shown', async () => (await date.count()) === 1, 15000);
        assert.equal(await date.textContent(), '15 Dec 2026, 21:30:00');
        assert.equal(await date.getAttribute('datetime'), '2026-12-16T02:30:00.000Z');

        await row(page, mac).locator('.unlink').click();
        await page.click('#unlink-yes');
        await eventually('refused', async () => (await text(page, '#devices-result')) !== '');
        assert.equal(
          await text(page, '#devices-result'),
          'Disconnect the device first: it cannot be unlinked while it is connected or another device synchronises (101)'
        );
        assert.equal(await row(page, mac).count(), 1);
      } finally {
        device.close();
      }
    });

    test('nothing leaves the screen or its card, with long names listed', async () => {
      const { page } = browser;
      const longDevice = new Device('Phone-' + 'Q'.repeat(150), 'aa:bb:cc:dd:ee:11', { kind: 7, system: 9 });
      await pairAndLeave(service, page, longDevice);
      await eventually('long device listed', async () => (await row(page, longDevice.mac).count()) === 1);
      const kind = await row(page, longDevice.mac).locator('td').nth(2).textContent();
      assert.equal(kind, 'Unknown kind 7, unknown system 9');

      await page.fill('#server-name', 'Studio-' + 'W'.repeat(120));
      await page.click('#name-form button');
      await eventually('renamed', async () => (await text(page, '#name-result')) !== '');
      const media = path.dirname(service.mainFolder);
      fs.mkdirSync(path.join(media, 'F'.repeat(200)));
      fs.writeFileSync(path.join(media, 'G'.repeat(200) + '.jpg'), 'g');
      await page.fill('#folder-path', media);
      await page.click('#folder-open');
      await eventually('listed', async () => (await page.locator('#folder-files li').count()) === 1);
      await row(page, longDevice.mac).locator('.unlink').click();

      fs.mkdirSync(artifactDir, { recursive: true });
      await page.screenshot({ path: path.join(artifactDir, `admin-page-${width}.png`), fullPage: true });
      assert.deepEqual(await overflows(page, width), []);

      // Asked at the first of the two rows, the question stands between them and in sight.
      await row(page, 'aa:bb:cc:dd:ee:10').locator('.unlink').click();
      await page.check('#unlink-delete');
      assert.equal(await text(page, '#unlink-yes'), 'Unlink and delete its files');
      const question = await page.locator('#unlink-confirm').boundingBox();
      assert.ok(question.y > (await row(page, 'aa:bb:cc:dd:ee:10').boundingBox()).y);
      assert.ok(question.y < (await row(page, longDevice.mac).boundingBox()).y);
      assert.equal(await page.locator('#unlink-yes').isVisible(), true);
      assert.ok(await page.locator('#unlink-yes').evaluate((b) => b.getBoundingClientRect().bottom <= innerHeight));
      await screenshot(page.locator('#devices-panel'), `unlink-question-${width}.png`);
      assert.deepEqual(await overflows(page, width), []);
      await page.click('#unlink-no');
    });

    test('an action clears the earlier messages of its panel when it starts', async () => {
      const { page } = browser;
      const cases = [
        {
          first: () => row(page, 'aa:bb:cc:dd:ee:11').locator('.device-Notify').uncheck(),
          message: '#devices-result',
          path: '/ajax_change_dsettings',
          second: () => row(page, 'aa:bb:cc:dd:ee:11').locator('.device-Notify').check(),
          outcome: ['#devices-result', 'Saved'],
        },
        {
          first: async () => {
            await page.fill('#server-name', 'Studio');
            await page.click('#name-form button');
          },
          message: '#name-result',
          path: '/ajax_change_language',
          second: () => page.click('#language-form button'),
          outcome: ['#language-result', 'Saved'],
        },
        {
          first: async () => {
            await page.fill('#folder-path', 'relative/folder');
            const asked = answerDialog(page, true);
            await page.click('#move-button');
            await asked;
          },
          message: '#move-result',
          path: '/ajax_load_subdirs',
          second: () => page.click('#folder-up'),
          outcome: ['#folder-result', 'This folder cannot be opened; it is made when the main folder moves there'],
        },
      ];
      for (const c of cases) {
        await c.first();
        await eventually('a message in ' + c.message, async () => !/^(|Moving.*)$/.test(await text(page, c.message)));
        const held = await hold(page, c.path);
        try {
          await c.second();
          await held.started();
          assert.equal(await text(page, c.message), '', c.path);
        } finally {
          await held.release();
        }
        const [selector, outcome] = c.outcome;
        await eventually('the outcome of ' + c.path, async () => (await text(page, selector)) === outcome);
      }
    });

    test('a move asks first and sends nothing when dismissed; after it no target is set', async () => {
      const { page } = browser;
      const media = path.dirname(service.mainFolder);
      const target = path.join(media, 'moved here');
      await page.fill('#folder-path', target);
      await page.click('#folder-open');
      await eventually('not there yet', async () =>
        (await text(page, '#folder-result')).startsWith('This folder cannot be opened')
      );

      const moves = [];
      const onRequest = (request) => {
        if (new URL(request.url()).pathname === '/ajax_change_mainfolder') moves.push(request.url());
      };
      page.on('request', onRequest);
      const question =
        `Move the main folder from ${service.mainFolder} to ${target}? Its files are copied there, and ` +
        `${service.mainFolder} is deleted once the copy is checked.`;
      const dismissed = answerDialog(page, false);
      await page.click('#move-button');
      assert.deepEqual(await dismissed, { type: 'confirm', message: question });
      // A move that goes says so at once.
      assert.equal(await text(page, '#move-result'), '');
      assert.deepEqual(moves, []);
      assert.ok(fs.statSync(service.mainFolder).isDirectory());
      assert.equal(fs.existsSync(target), false);

      const accepted = answerDialog(page, true);
      await page.click('#move-button');
      assert.equal((await accepted).message, question);
      const moved = 'The main folder is now ' + target;
      await eventually('moved', async () => (await text(page, '#move-result')) === moved, 30000);
      page.off('request', onRequest);
      assert.equal(moves.length, 1);
      assert.equal(fs.existsSync(service.mainFolder), false);
      const listed = await page.locator('#subfolders li').allTextContents();
      assert.ok(listed.includes('moved here ›'), listed.join('|'));
      assert.ok(!listed.some((name) => name.startsWith('KORVELSyncStorage')), listed.join('|'));
      assert.equal(await page.inputValue('#folder-path'), '');
      assert.equal(await page.getAttribute('#folder-path', 'placeholder'), 'Type a full path or choose below');
      assert.equal(await text(page, '#folder-result'), '');
      await screenshot(page.locator('#folder-panel'), `move-done-${width}.png`);

      // With no target the move is not asked for.
      await page.click('#move-button');
      assert.equal(await text(page, '#move-result'), 'Choose a folder first');
      assert.equal(moves.length, 1);

      await page.fill('#folder-path', 'relative/folder');
      const asked = answerDialog(page, true);
      await page.click('#move-button');
      await asked;
      await eventually('refused', async () => (await text(page, '#move-result')).endsWith('(1001)'));
      assert.equal(await text(page, '#move-result'), 'The main folder was not moved: not an absolute path (1001)');
    });

    test('a service that does not answer shows as such, not as its last state', async () => {
      const { page } = browser;
      await eventually('ready', async () => (await text(page, '#state-text')) === 'Ready');
      const pin = await text(page, '#pin');
      // Every control that sends a request to the service, by its id, its label or its text.
      const controls = (state) =>
        page.$$eval(
          `button:${state}, input[type=checkbox]:${state}`,
          (found) =>
            found
              .filter((c) => c.id !== 'unlink-no')
              .map((c) => c.id || c.getAttribute('aria-label') || c.textContent.trim())
        );
      assert.ok((await controls('enabled')).length >= 10);
      service.freeze();
      try {
        const silent = async () => (await text(page, '#state-text')) === 'No answer from the service';
        await eventually('no answer shown', silent, 20000);
        assert.equal(await text(page, '#connection'), 'No answer from the service; the page retries every 5 s');
        assert.equal(await text(page, '#about-state'), 'No answer from the service');
        assert.equal(await page.isVisible('#pin'), false);
        assert.deepEqual(await controls('enabled'), []);
        await page.evaluate(() => window.scrollTo(0, 0));
        await screenshot(page, `no-answer-${width}.png`);
      } finally {
        service.thaw();
      }
      await eventually('answers again', async () => (await text(page, '#state-text')) === 'Ready', 20000);
      assert.equal(await text(page, '#connection'), '');
      assert.equal(await page.isVisible('#pin'), true);
      assert.equal(await text(page, '#pin'), pin);
      assert.deepEqual(await controls('disabled'), []);
    });

    // Last, since the second page draws a new PIN.
    test('the colours follow the system: light or dark, text readable on both', async () => {
      const dark = await openPage(service, width, { colorScheme: 'dark' });
      try {
        const selectors = ['body', '.panel h2', '.panel .hint', '#server-name', '#new-pin', '#state-text'];
        for (const [page, scheme] of [
          [browser.page, 'light'],
          [dark.page, 'dark'],
        ]) {
          for (const found of await colours(page, selectors)) {
            const where = scheme + ' ' + found.selector;
            assert.ok(found.contrast >= 4.5, where + ' contrast ' + found.contrast);
            if (!['body', '.panel h2'].includes(found.selector)) continue;
            if (scheme === 'dark') assert.ok(found.background < 0.05, where + ' background ' + found.background);
            else assert.ok(found.background > 0.8, where + ' background ' + found.background);
          }
        }
      } finally {
        await dark.close();
      }
    });
  });
}
