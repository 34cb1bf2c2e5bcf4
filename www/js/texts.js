'use strict';
// Texts for what the service sends as numbers and codes: status codes, server states, the kinds
// and systems of devices, and dates.
(function (root) {
  const codes = {
    0: 'Done',
    1: 'Failed',
    101: 'The server is busy. Please try again later',
    102: 'The server is stopped. Please start it',
    103: 'The main folder was not found. Please check the server settings',
    1001: 'Not found',
    1002: 'The settings were not saved. The settings file may be damaged or read-only',
    1003: 'File system error',
    1004: 'A file arrived damaged: its checksum does not match',
    1005: 'The connection broke during a transfer',
    1006: 'Not enough free space on the server',
    1007: "The main folder could not be moved: the new folder can't be written (it may be read-only) or has too little free space. The service's log names the cause",
    1008: 'Please choose an empty folder',
    1009: 'The main folder cannot be moved while devices are synchronising',
    1010: 'An interrupted transfer could not be resumed',
    1011: 'File not found',
    1012: 'Access denied. Please close all open files and try again',
    1013: 'The main folder cannot be moved inside itself',
    2001: 'Unknown device',
    2002: 'Another device with the same name is already connected',
    2003: 'Wrong PIN. Please read the newest PIN on this page',
    2004: 'Browsing is not allowed for this device',
    2005: 'Another connection from this device is pending',
    5000: 'No thumbnail for a file of this type',
  };
  const states = {
    0: 'Ready',
    1: 'Synchronising',
    2: 'Stopped',
    3: 'Not enough free space',
    4: 'Busy',
    5: 'Main folder missing',
  };
  const languages = {
    en: 'English',
    de: 'Deutsch',
    fi: 'Suomi',
    pl: 'Polski',
    ru: 'Русский',
    tr: 'Türkçe',
    fr: 'Français',
    cs: 'Čeština',
    sv: 'Svenska',
    'zh-rCN': '简体中文',
    'zh-rTW': '繁體中文',
  };
  // The numbers the phone application sends for its device and its system.
  const deviceKinds = { 1: 'Phone', 2: 'Tablet' };
  const deviceSystems = { 1: 'Android', 2: 'iOS' };
  const own = (table, key) => Object.prototype.hasOwnProperty.call(table, key);
  const word = (table, n, unknown) => (own(table, n) ? table[n] : unknown + ' ' + n);

  // A date the service writes as UTC "%Y-%m-%d-%H-%M-%S", as the browser's local date and time;
  // any other text stays as it is.
  function localDate(text) {
    const parts = /^(\d{4})-(\d{2})-(\d{2})-(\d{2})-(\d{2})-(\d{2})$/.exec(text);
    if (!parts) return { text, iso: null };
    const [year, month, day, hour, minute, second] = parts.slice(1).map(Number);
    const date = new Date(Date.UTC(year, month - 1, day, hour, minute, second));
    if (Number.isNaN(date.getTime())) return { text, iso: null };
    const local = date.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'medium' });
    return { text: local, iso: date.toISOString() };
  }

  const code = (n) => (own(codes, n) ? codes[n] : 'Unknown error') + (n === 0 ? '' : ' (' + n + ')');

  // The causes the service knows behind a code of one action.
  function moveCode(n, folder) {
    if (n !== 1001) return code(n);
    return folder.startsWith('/')
      ? 'The main folder was not moved: the new folder could not be made (1001)'
      : 'The main folder was not moved: not an absolute path (1001)';
  }
  function unlinkCode(n, serverBusy) {
    if (n !== 101 || serverBusy) return code(n);
    return 'Disconnect the device first: it cannot be unlinked while it is connected or another device synchronises (101)';
  }

  root.KorvelTexts = {
    code,
    moveCode,
    unlinkCode,
    state: (n) => (own(states, n) ? states[n] : 'Unknown state ' + n),
    language: (c) => (own(languages, c) ? languages[c] + ' (' + c + ')' : c === '' ? 'Not set' : c),
    device: (kind, system) =>
      word(deviceKinds, kind, 'Unknown kind') + ', ' + word(deviceSystems, system, 'unknown system'),
    localDate,
  };
})(typeof window !== 'undefined' ? window : globalThis);
