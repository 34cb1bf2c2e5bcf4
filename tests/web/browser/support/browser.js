'use strict';
// Debian's Chromium, headless, with a fresh profile for every context.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const CHROMIUM = '/usr/bin/chromium';
const ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

// A browser whose login dialog is answered with the given pair (as a person would type it);
// with ignoreHTTPSErrors it goes past the warning about a self-signed certificate. A width below
// 500 px stands for a phone's screen. colorScheme ('light' or 'dark'), timezoneId and locale
// are the system's, as the page sees them.
async function openBrowser(credentials, { ignoreHTTPSErrors = false, width = 1280, ...system } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'korvel-chromium-'));
  const phone = width < 500;
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ARGS,
    httpCredentials: credentials,
    ignoreHTTPSErrors,
    viewport: { width, height: phone ? 844 : 900 },
    isMobile: phone,
    hasTouch: phone,
    ...system,
  });
  const page = context.pages()[0] || (await context.newPage());
  return {
    context,
    page,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The next dialog of the page, accepted or dismissed from its own handler (a click can wait on
// the page, which a dialog left open blocks); its type and message. Fails when none comes within
// the time limit.
function answerDialog(page, accept, timeoutMs = 10000) {
  return new Promise((resolve, reject) => {
    const answer = async (dialog) => {
      clearTimeout(timer);
      const seen = { type: dialog.type(), message: dialog.message() };
      await (accept ? dialog.accept() : dialog.dismiss());
      resolve(seen);
    };
    const timer = setTimeout(() => {
      page.off('dialog', answer);
      reject(new Error('no dialog'));
    }, timeoutMs);
    page.once('dialog', answer);
  });
}

module.exports = { openBrowser, answerDialog };
