'use strict';
// What an open page shows of changes made from another page, on a phone's screen, in headless
// Chromium against the real service.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { Service, binDir, eventually } = require('./support/service');
const { openBrowser, answerDialog } = require('./support/browser');

const DEFAULT_PAIR = { username: 'chief', password: 'quib' };
const WIDTH = 390;
// The poll runs every 2 s; a busy machine may take longer.
const NEXT_POLL_MS = 15000;
const artifactDir = process.env.KORVEL_ARTIFACT_DIR || path.resolve(binDir, '..', 'test-artifacts');

const text = (page, selector) => page.locator(selector).textContent();
const screenshot = (target, name) => {
  fs.mkdirSync(artifactDir, { recursive: true });
  return target.screenshot({ path: path.join(artifactDir, name) });
};

async function openPage(service, pair = DEFAULT_PAIR) {
  const browser = await openBrowser(pair, { width: WIDTH });
  await browser.page.goto(service.url + '/');
  await browser.page.waitForFunction(() => /^\d{4}$/.test(document.getElementById('pin').textContent));
  await browser.page.waitForFunction(() => !document.getElementById('sync-switch').disabled);
  return browser;
}

// Every control that sends a request to the service, by its id, its label or its text.
const enabledControls = (page) =>
  page.$$eval('.needs-service:enabled', (found) =>
    found.map((c) => c.id || c.getAttribute('aria-label') || c.textContent.trim())
  );

describe(`changes made from another page, at ${WIDTH} px`, () => {
  let service;
  let mover;
  let watcher;

  before(async () => {
    service = await new Service().start({ enabled: true });
    mover = await openPage(service);
    watcher = await openPage(service);
  });
  after(async () => {
    for (const browser of [mover, watcher]) if (browser) await browser.close();
    if (service) await service.stop();
  });

  test('a main folder moved from another page shows on this one at its next poll, in both places', async () => {
    const target = path.join(path.dirname(service.mainFolder), 'moved elsewhere');
    for (const place of ['#main-folder', '#move-current'])
      assert.equal((await text(watcher.page, place)).replace(/\/$/, ''), service.mainFolder);

    const { page } = mover;
    await page.fill('#folder-path', target);
    const accepted = answerDialog(page, true);
    await page.click('#move-button');
    await accepted;
    const moved = 'The main folder is now ' + target;
    await eventually('moved', async () => (await text(page, '#move-result')) === moved, 30000);

    const shown = async () =>
      (await text(watcher.page, '#main-folder')) === target && (await text(watcher.page, '#move-current')) === target;
    await eventually('the new main folder on the other page', shown, NEXT_POLL_MS);
    await watcher.page.locator('#folder-panel').scrollIntoViewIfNeeded();
    await screenshot(watcher.page.locator('#folder-panel'), `moved-from-another-page-${WIDTH}.png`);
  });

  test('a page signed out by a login change says so at its next poll and offers to sign in again', async () => {
    const { page } = mover;
    const pair = { username: 'owner', password: 'new pass' };
    await page.fill('#new-login', pair.username);
    await page.fill('#new-password', pair.password);
    await page.fill('#repeat-password', pair.password);
    await page.click('#login-form button');
    await eventually('changed', async () => (await text(page, '#current-login')) === 'owner');

    const signedOut = async () => watcher.page.isVisible('#signed-out');
    await eventually('the other page signed out', signedOut, NEXT_POLL_MS);
    assert.equal(
      (await text(watcher.page, '#signed-out')).replace(/\s+/g, ' ').trim(),
      'Signed out: the administrator login has changed or this session ended. Sign in again'
    );
    assert.equal(await watcher.page.isVisible('#pin-panel'), false);
    assert.equal(await watcher.page.isVisible('#pin'), false);
    assert.equal(await watcher.page.isVisible('#login-panel'), false);
    assert.deepEqual(await enabledControls(watcher.page), []);
    assert.equal(await watcher.page.getAttribute('#sign-in', 'href'), '/');
    // The state still shows: the status needs no login.
    assert.equal(await text(watcher.page, '#state-text'), 'Ready');
    await watcher.page.evaluate(() => window.scrollTo(0, 0));
    await screenshot(watcher.page, `signed-out-${WIDTH}.png`);

    // Signed out, the page asks nothing that would be refused again; the status goes on.
    const asked = [];
    const onRequest = (request) => asked.push(new URL(request.url()).pathname);
    watcher.page.on('request', onRequest);
    const statusReads = () => asked.filter((pathname) => pathname === '/query_status').length;
    await eventually('three status reads', async () => statusReads() >= 3, NEXT_POLL_MS);
    watcher.page.off('request', onRequest);
    assert.deepEqual(asked.filter((pathname) => pathname !== '/query_status'), []);

    // The page that made the change stays signed in.
    assert.equal(await mover.page.isVisible('#signed-out'), false);
    assert.equal(await mover.page.isVisible('#pin'), true);
    assert.ok((await enabledControls(mover.page)).length >= 10);

    // Signing in again loads the page, whose login prompt no longer names a login.
    const [response] = await Promise.all([
      watcher.page.waitForNavigation(),
      watcher.page.click('#sign-in'),
    ]);
    assert.equal(response.status(), 401);
    assert.equal(response.headers()['www-authenticate'], 'Basic realm="Please log in to access the server"');
    assert.equal(await text(watcher.page, 'h1'), 'Log in to KorvelSync');
    await screenshot(watcher.page, `sign-in-again-${WIDTH}.png`);

    const fresh = await openPage(service, pair);
    try {
      assert.equal(await fresh.page.isVisible('#signed-out'), false);
      assert.equal(await text(fresh.page, '#current-login'), 'owner');
    } finally {
      await fresh.close();
    }
  });
});
