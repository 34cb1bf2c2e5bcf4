'use strict';
// The administration page in headless Chromium over HTTPS, with a certificate the service's own
// certificate maker wrote (its self-signed warning passed over, as an owner would).
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { Service, binDir, portAccepts } = require('./support/service');
const { openBrowser } = require('./support/browser');

const maker = process.env.KORVEL_CERT_MAKER || path.resolve(binDir, '..', 'tests', 'korvel_make_certificate');

// Runs a copy of the certificate maker in a fresh folder, where it writes its files; the
// combined file's path.
function makeCertificate(folder) {
  const copy = path.join(folder, 'korvel_make_certificate');
  fs.copyFileSync(maker, copy);
  fs.chmodSync(copy, 0o755);
  const subject = ['DE', 'Bavaria', 'Munich', 'Korvel', 'Sync', 'owner@example.org', '127.0.0.1'];
  const [code, certPath] = execFileSync(copy, [path.join(folder, 'none.cfg'), '', ...subject], { timeout: 20000 })
    .toString()
    .split('\n');
  assert.equal(code, '0');
  return certPath;
}

describe('administration page over HTTPS', () => {
  let folder;
  let service;
  let browser;

  before(async () => {
    folder = fs.mkdtempSync(path.join(os.tmpdir(), 'korvel-https-'));
    service = await new Service().start({ certPath: makeCertificate(folder) });
    browser = await openBrowser({ username: 'chief', password: 'quib' }, { ignoreHTTPSErrors: true });
  });
  after(async () => {
    if (browser) await browser.close();
    if (service) await service.stop();
    if (folder) fs.rmSync(folder, { recursive: true, force: true });
  });

  test('the default pair logs in and the page shows the PIN; the plain port is closed', async () => {
    const { page } = browser;
    const response = await page.goto(service.url + '/');
    assert.equal(response.status(), 200);
    assert.match(page.url(), /^https:\/\/127\.0\.0\.1:\d+\/$/);
    await page.waitForFunction(() => /^\d{4}$/.test(document.getElementById('pin').textContent));
    assert.equal(await page.locator('#version').textContent(), '1.0.0.0001(pr. 4.0)');

    const security = await response.securityDetails();
    assert.equal(security.subjectName, '127.0.0.1');
    assert.equal(security.issuer, '127.0.0.1');
    assert.equal(security.validTo - security.validFrom, 365 * 24 * 3600);
    const cookies = await browser.context.cookies();
    assert.ok(cookies.length > 0);
    for (const cookie of cookies) assert.equal(cookie.secure, true, cookie.name);

    assert.equal(await portAccepts(service.plainPort), false);
  });
});
