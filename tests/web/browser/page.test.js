'use strict';
// The administration page in headless Chromium against the real service. Each service instance
// sees only a few logins, well below its 20 session slots.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { Service, binDir, sleep, eventually } = require('./support/service');
const { openBrowser, answerDialog } = require('./support/browser');
const { Device } = require('./support/device');

const DEFAULT_PAIR = { username: 'chief', password: 'quib' };
const artifactDir = process.env.KORVEL_ARTIFACT_DIR || path.resolve(binDir, '..', 'test-artifacts');

// Opens the page logged in with the pair; the page's own replies to "/ajax_get_authinfo" are kept.
async function openPage(service, pair = DEFAULT_PAIR, options = {}) {
  const browser = await openBrowser(pair);
  browser.authReplies = [];
  browser.page.on('response', async (response) => {
    if (new URL(response.url()).pathname === '/ajax_get_authinfo') browser.authReplies.push(await response.text());
  });
  if (options.beforeLoad) await options.beforeLoad(browser);
  // A refused login ends on the challenge, whose page says how to log in.
  browser.status = 0;
  browser.page.on('response', (response) => {
    if (response.request().isNavigationRequest()) browser.status = response.status();
  });
  await browser.page.goto(service.url + '/').catch((error) => {
    browser.loadError = error;
  });
  return browser;
}

async function waitForPageReady(page) {
  await page.waitForFunction(() => document.getElementById('version').textContent !== '');
  await page.waitForFunction(() => /^\d{4}$/.test(document.getElementById('pin').textContent));
  await page.waitForFunction(() => !document.getElementById('sync-switch').disabled);
}

const text = (page, selector) => page.locator(selector).textContent();

describe('administration page', () => {
  let service;
  let browser;

  before(async () => {
    service = await new Service().start();
    browser = await openPage(service);
    await waitForPageReady(browser.page);
  });
  after(async () => {
    if (browser) await browser.close();
    if (service) await service.stop();
  });

  test('the default pair opens the page and a wrong pair is refused', async () => {
    assert.equal(browser.status, 200);
    assert.equal(await text(browser.page, '#version'), '1.0.0.0001(pr. 4.0)');
    assert.equal(await text(browser.page, '#os'), 'LINUX');
    assert.equal(await text(browser.page, '#state-text'), 'Stopped');
    assert.equal(await text(browser.page, '#connection'), '');
    fs.mkdirSync(artifactDir, { recursive: true });
    await browser.page.screenshot({ path: path.join(artifactDir, 'admin-page.png'), fullPage: true });

    const wrong = await openPage(service, { username: 'chief', password: 'wrong' });
    try {
      assert.equal(wrong.status, 401);
      assert.equal(wrong.loadError, undefined);
      assert.equal(await wrong.page.locator('#pin').count(), 0);
    } finally {
      await wrong.close();
    }
  });

  test('the PIN is shown large, as the service reported it, and New PIN shows the newer one', async () => {
    const { page } = browser;
    const reported = () => /PIN:'(\d{4})'/.exec(browser.authReplies[browser.authReplies.length - 1])[1];
    assert.equal(browser.authReplies.length, 1);
    assert.equal(await text(page, '#pin'), reported());
    const size = await page.locator('#pin').evaluate((element) => parseFloat(getComputedStyle(element).fontSize));
    assert.ok(size >= 48, 'PIN font size ' + size);
    assert.equal(await text(page, '#current-login'), 'chief');

    // PINs are drawn per second: the next one comes from another second.
    await sleep(1100);
    await page.click('#new-pin');
    await eventually('a second PIN reply', () => browser.authReplies.length === 2);
    await eventually('the second PIN shown', async () => (await text(page, '#pin')) === reported());
  });

  test('reads that failed while the page loaded are made once the service answers, the PIN with them', async () => {
    // Each of these fails once, as a connection the service could not take would.
    const failing = new Set(['/ajax_get_defaults', '/ajax_get_authinfo']);
    const other = await openPage(service, DEFAULT_PAIR, {
      beforeLoad: ({ page }) =>
        page.route(
          (url) => failing.has(url.pathname),
          (route) => {
            failing.delete(new URL(route.request().url()).pathname);
            return route.abort('connectionreset');
          },
        ),
    });
    try {
      await waitForPageReady(other.page);
      assert.equal(failing.size, 0);
      assert.equal(await text(other.page, '#version'), '1.0.0.0001(pr. 4.0)');
      assert.equal(await text(other.page, '#current-login'), 'chief');
      assert.equal(other.authReplies.length, 1);
      assert.equal(await text(other.page, '#pin'), /PIN:'(\d{4})'/.exec(other.authReplies[0])[1]);
    } finally {
      await other.close();
    }
  });

  test('the switch turns media synchronisation on and off as the status query shows', async () => {
    const { page } = browser;
    assert.equal(await page.isChecked('#sync-switch'), false);
    assert.equal(await service.status(), "[{'bZadivUzedStarted':'false','ServerState':'2'}]");

    await page.click('label.switch');
    await eventually('sync on', async () => (await service.status()).includes("'true','ServerState':'0'"));
    await eventually('page shows on', async () => (await text(page, '#sync-word')) === 'on');
    assert.equal(await text(page, '#state-text'), 'Ready');
    assert.equal(await page.isChecked('#sync-switch'), true);

    await page.click('label.switch');
    await eventually('sync off', async () => (await service.status()).includes("'false','ServerState':'2'"));
    await eventually('page shows off', async () => (await page.isChecked('#sync-switch')) === false);
    assert.equal(await text(page, '#sync-result'), 'Media synchronisation is off');
  });

  test('a lapsed session logs in again and the switch request goes on unchanged', async () => {
    const { page, context } = browser;
    // The page's own polls may be redirected in the same moment; only the switch request counts.
    const switchRequest = service.url + '/ajax_zadivuzed_control?SetZadivUzedEnabled=TRUE';
    const redirects = [];
    const onResponse = (response) => {
      if (response.status() === 302 && response.url() === switchRequest) redirects.push(response.headers().location);
    };
    page.on('response', onResponse);
    // No other request of the page may log in again first.
    const others = (url) => url.pathname.startsWith('/ajax_') && url.pathname !== '/ajax_zadivuzed_control';
    await page.route(others, (route) => route.abort());
    await context.clearCookies();
    await page.click('label.switch');
    await eventually('sync on', async () => (await service.status()).includes("'true'"));
    await eventually('page shows on', async () => (await text(page, '#sync-result')) === 'Media synchronisation is on');
    await page.unroute(others);
    page.off('response', onResponse);
    assert.deepEqual(redirects, [switchRequest]);
    assert.equal((await context.cookies()).filter((cookie) => cookie.name === 'session').length, 1);
    await page.click('label.switch');
    await eventually('sync off', async () => (await service.status()).includes("'false'"));
  });

  test('a hostile server name round-trips as text and creates no markup', async () => {
    const { page } = browser;
    const hostile = `it's "q" \\ 100% %41 <b id="injected">bold</b><img src=x onerror="window.pwned=1"> é漢&amp;`;
    await page.fill('#server-name', hostile);
    await page.click('#name-form button');
    await eventually('saved', async () => (await text(page, '#name-result')) !== '');
    // The service turns "&amp;" in a parameter into "&": the page shows what it stored.
    const stored = hostile.replace('&amp;', '&');
    assert.equal(await text(page, '#name-result'), 'Saved as shown');
    assert.equal(await page.inputValue('#server-name'), stored);
    assert.equal(await text(page, '#header-name'), stored);

    await page.reload();
    await waitForPageReady(page);
    assert.equal(await page.inputValue('#server-name'), stored);
    assert.equal(await text(page, '#header-name'), stored);
    assert.equal(await page.locator('#injected').count(), 0);
    assert.equal(await page.locator('img').count(), 0);
    assert.equal(await page.evaluate(() => window.pwned), undefined);

    await page.fill('#server-name', 'Studio');
    await page.click('#name-form button');
    await eventually('renamed', async () => (await text(page, '#header-name')) === 'Studio');
    assert.equal(await text(page, '#name-result'), 'Saved');
  });

  test('the chosen language is stored and shown after a reload', async () => {
    const { page } = browser;
    assert.equal(await page.inputValue('#language'), 'en');
    const offered = await page.locator('#language option').evaluateAll((options) => options.map((o) => o.value));
    assert.deepEqual(offered, ['en', 'de', 'fi', 'pl', 'ru', 'tr', 'fr', 'cs', 'sv', 'zh-rCN', 'zh-rTW']);
    await page.selectOption('#language', 'fi');
    await page.click('#language-form button');
    await eventually('saved', async () => (await text(page, '#language-result')) === 'Saved');
    assert.match(fs.readFileSync(service.configFile(), 'latin1'), /\{InterfaceLanguage\} = "fi"/);

    await page.reload();
    await waitForPageReady(page);
    assert.equal(await page.inputValue('#language'), 'fi');
    assert.equal(await page.locator('#language option:checked').textContent(), 'Suomi (fi)');
  });

  test('the open page keeps its session with a request at least every 100 seconds', async () => {
    const kept = await openPage(service, DEFAULT_PAIR, {
      beforeLoad: async ({ context }) => context.clock.install(),
    });
    try {
      await waitForPageReady(kept.page);
      const paths = [];
      kept.page.on('request', (request) => paths.push(new URL(request.url()).pathname));
      await kept.context.clock.runFor(100000);
      await eventually('a session request', () => paths.some((p) => p.startsWith('/ajax_')));
    } finally {
      await kept.close();
    }
  });

  test('a changed login refuses the old pair and admits the new one', async () => {
    const { page } = browser;
    const pair = { username: 'owner', password: 'pa:ss wörd' };
    await page.fill('#new-login', pair.username);
    await page.fill('#new-password', pair.password);
    await page.fill('#repeat-password', pair.password + 'x');
    await page.click('#login-form button');
    assert.equal(await text(page, '#login-result'), 'The two passwords differ');

    await page.fill('#repeat-password', pair.password);
    await page.click('#login-form button');
    await eventually('changed', async () => (await text(page, '#current-login')) === 'owner');
    assert.match(await text(page, '#login-result'), /^The login was changed/);
    assert.equal(await page.inputValue('#new-password'), '');

    const old = await openPage(service, DEFAULT_PAIR);
    try {
      assert.equal(old.status, 401);
    } finally {
      await old.close();
    }
    const fresh = await openPage(service, pair);
    try {
      assert.equal(fresh.status, 200);
      await waitForPageReady(fresh.page);
      assert.equal(await text(fresh.page, '#current-login'), 'owner');
    } finally {
      await fresh.close();
    }
  });
});

describe('storage lost', () => {
  let service;
  let browser;

  before(async () => {
    service = await new Service().start({ enabled: true, mainFolder: false });
    browser = await openPage(service);
    await waitForPageReady(browser.page);
  });
  after(async () => {
    if (browser) await browser.close();
    if (service) await service.stop();
  });

  test('the banner offers to recreate the main folder and goes once it exists', async () => {
    const { page } = browser;
    assert.equal(await page.isVisible('#storage-lost'), true);
    assert.equal(await text(page, '#state-text'), 'Main folder missing');
    const question =
      `An empty folder will be made at ${service.mainFolder}. The files that were in the main folder do not ` +
      'come back: if the folder is on a drive that is not connected, connect the drive instead.';
    // Dismissed, nothing is made.
    const dismissed = answerDialog(page, false);
    await page.click('#recreate-storage');
    const first = await dismissed;
    assert.equal(first.type, 'confirm');
    assert.equal(first.message, question);
    await eventually('button usable again', async () => !(await page.isDisabled('#recreate-storage')));
    assert.equal(fs.existsSync(service.mainFolder), false);
    assert.equal(await page.isVisible('#storage-lost'), true);
    // Accepted, the folder is made.
    page.once('dialog', (dialog) => dialog.accept());
    await page.click('#recreate-storage');
    await eventually('banner gone', async () => !(await page.isVisible('#storage-lost')));
    assert.equal(await text(page, '#recreate-result'), 'The main folder was created again');
    assert.equal(await service.status(), "[{'bZadivUzedStarted':'true','ServerState':'0'}]");
    assert.ok(fs.statSync(service.mainFolder).isDirectory());
  });

  test('a main folder moved away shows at once, and its return clears the banner by itself', async () => {
    const { page } = browser;
    const away = service.mainFolder + '.away';
    fs.renameSync(service.mainFolder, away);
    try {
      await eventually('banner shown', async () => page.isVisible('#storage-lost'));
      assert.equal(await text(page, '#state-text'), 'Main folder missing');
    } finally {
      fs.renameSync(away, service.mainFolder);
    }
    await eventually('banner gone', async () => !(await page.isVisible('#storage-lost')));
    assert.equal(await text(page, '#state-text'), 'Ready');
  });

  test('another, empty folder at the main folder path keeps the banner, says so, and the recreate takes it', async () => {
    const { page } = browser;
    const away = service.mainFolder + '.away';
    fs.renameSync(service.mainFolder, away);
    try {
      await eventually('banner shown', async () => page.isVisible('#storage-lost'));
      assert.equal(await page.isVisible('#other-folder'), false);
      fs.mkdirSync(service.mainFolder);
      await eventually('other folder shown', async () => page.isVisible('#other-folder'));
      assert.equal(
        await text(page, '#other-folder'),
        "A different, empty folder is at the main folder's path: it is not the folder that went missing. " +
          'Devices stay out until the main folder is recreated, which takes this folder as the main folder.'
      );
      await sleep(2500);
      assert.equal(await page.isVisible('#storage-lost'), true);
      assert.equal(await text(page, '#state-text'), 'Main folder missing');
      const asked = new Promise((resolve) => {
        page.once('dialog', async (dialog) => {
          const message = dialog.message();
          await dialog.accept();
          resolve(message);
        });
      });
      await page.click('#recreate-storage');
      assert.equal(
        await asked,
        `The folder now at ${service.mainFolder} will be the main folder. The files that were in the main folder ` +
          'do not come back: if the folder is on a drive that is not connected, connect the drive instead.'
      );
      await eventually('banner gone', async () => !(await page.isVisible('#storage-lost')));
      assert.equal(await service.status(), "[{'bZadivUzedStarted':'true','ServerState':'0'}]");
    } finally {
      fs.rmSync(away, { recursive: true, force: true });
    }
  });

  test('a device pairs with the PIN the page shows and then appears in the status panel', async () => {
    const { page } = browser;
    const device = new Device(`Phone <i>& 'Co'`, 'aa:bb:cc:dd:ee:42');
    try {
      assert.equal(await device.pair(service.servicePort, await text(page, '#pin')), 0);
      await eventually('device listed', async () => (await page.locator('#device-list li').count()) === 1);
      assert.equal(await text(page, '#device-list li'), device.name);
      assert.equal(await page.locator('#device-list i').count(), 0);
      assert.equal(await text(page, '#state-text'), 'Synchronising');
    } finally {
      device.close();
    }
    await eventually('device gone', async () => !(await page.isVisible('#devices-box')));
  });

  test('after wrong PINs paused pairing, New PIN says so and the PIN it shows pairs', async () => {
    const { page } = browser;
    const wrong = (await text(page, '#pin')) === '1111' ? '2222' : '1111';
    // One compared try per address and PIN read: five addresses spend the PIN's wrong PINs.
    for (let i = 0; i < 5; i++) {
      const guesser = new Device('Guesser ' + i, 'aa:bb:cc:dd:ef:0' + i, { source: '127.0.0.' + (3 + i) });
      try {
        assert.equal(await guesser.pair(service.servicePort, wrong), 2003);
      } finally {
        guesser.close();
      }
    }
    await page.click('#new-pin');
    await eventually(
      'the pause told',
      async () =>
        (await text(page, '#pin-state')) ===
        'Pairing was paused after 5 wrong PINs from 5 addresses. The PIN shown now works.'
    );
    const device = new Device('Paired after the pause', 'aa:bb:cc:dd:ee:44');
    try {
      assert.equal(await device.pair(service.servicePort, await text(page, '#pin')), 0);
    } finally {
      device.close();
    }
  });

  test('changing the login keeps the PIN shown, and a device pairs with it afterwards', async () => {
    const { page } = browser;
    const pin = await text(page, '#pin');
    const replies = browser.authReplies.length;
    // PINs are drawn per second: a PIN drawn by the change would come from another second.
    await sleep(1100);
    await page.fill('#new-login', 'keeper');
    await page.fill('#new-password', 'secret');
    await page.fill('#repeat-password', 'secret');
    await page.click('#login-form button');
    await eventually('changed', async () => (await text(page, '#current-login')) === 'keeper');
    assert.match(await text(page, '#login-result'), /^The login was changed/);
    assert.equal(await text(page, '#pin'), pin);
    assert.equal(browser.authReplies.length, replies);

    const device = new Device('Second phone', 'aa:bb:cc:dd:ee:43');
    try {
      assert.equal(await device.pair(service.servicePort, pin), 0);
    } finally {
      device.close();
    }
  });
});
