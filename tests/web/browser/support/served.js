'use strict';
// A service with media synchronisation on for the tests of one describe block, and the pages
// they open on it: each test adds its pages to served.pages, and all end after the block.
const { before, after } = require('node:test');

const { Service } = require('./service');

function servedService() {
  const served = { pages: [] };
  before(async () => {
    served.service = await new Service().start({ enabled: true });
  });
  after(async () => {
    for (const page of served.pages) await page.close();
    if (served.service) await served.service.stop();
  });
  return served;
}

module.exports = { servedService };
