'use strict';
// The administration page: reads the service's replies with the strict reader, writes every
// value as text, and re-reads whatever it changed to show the real outcome (the login excepted,
// since reading it draws a new PIN).
(function () {
  const { parseReply, parseCode } = window.KorvelReply;
  const texts = window.KorvelTexts;
  const STATUS_EVERY_MS = 2000;
  // A status that takes longer than this counts as no answer; without one the next try starts
  // this long after the last one started.
  const STATUS_TIMEOUT_MS = 5000;
  const RETRY_EVERY_MS = 5000;
  const STORAGE_LOST = 5;
  const NO_ANSWER = 'No answer from the service';
  const NO_ANSWER_LINE = NO_ANSWER + '; the page retries every 5 s';

  const $ = (id) => document.getElementById(id);
  // A folder's path without the slashes at its end, the root excepted.
  const withoutSlash = (folder) => folder.replace(/(.)\/+$/, '$1');

  // A request that the service refused for want of a session, after the browser had its try at
  // signing in again: the login was changed, or the session ended.
  class SignedOut extends Error {}

  // The one request that the service answers without a session.
  const STATUS_PATH = '/query_status';

  // Every request carries the header that marks it as the page's own; with timeoutMs it fails
  // when the answer has not come by then. Signed out, only the status is asked for: anything
  // else would be refused again.
  async function request(path, params, timeoutMs) {
    if (signedOut && path !== STATUS_PATH) throw new SignedOut('signed out');
    const query = Object.entries(params || {})
      .map(([name, value]) => encodeURIComponent(name) + '=' + encodeURIComponent(value))
      .join('&');
    const response = await fetch(query ? path + '?' + query : path, {
      headers: { 'X-Requested-With': 'XMLHttpRequest' },
      credentials: 'same-origin',
      cache: 'no-store',
      signal: timeoutMs ? AbortSignal.timeout(timeoutMs) : undefined,
    });
    if (response.status === 401) {
      showSignedOut();
      throw new SignedOut('signed out');
    }
    if (!response.ok) throw new Error('HTTP ' + response.status);
    return response.text();
  }
  const requestObject = async (path, params) => {
    const list = parseReply(await request(path, params));
    if (list.length !== 1) throw new SyntaxError('Unexpected reply: ' + list.length + ' objects');
    return list[0];
  };
  const requestCode = async (path, params) => parseCode(await request(path, params));

  function field(object, name) {
    if (typeof object[name] !== 'string') throw new SyntaxError('Unexpected reply: no ' + name);
    return object[name];
  }

  // The code's own text names a failure unless the action knows its cause better.
  function showResult(element, code, doneText, failedText = texts.code(code)) {
    element.textContent = code === 0 ? doneText : failedText;
    element.className = 'result ' + (code === 0 ? 'ok' : 'bad');
  }
  function showFailure(element, error) {
    element.textContent =
      error instanceof SignedOut ? 'Signed out' : 'No valid answer from the service (' + error.message + ')';
    element.className = 'result bad';
  }

  // Controls that send a request to the service (class "needs-service") are usable only while
  // it answers, the page is signed in and their own action does not run. Null until the first
  // status.
  let answering = null;
  let signedOut = false;
  const usable = (control) => !signedOut && answering !== false && control.dataset.busy !== '1';

  function needsService(control) {
    control.classList.add('needs-service');
    control.disabled = !usable(control);
    return control;
  }
  function setBusy(control, isBusy) {
    control.dataset.busy = isBusy ? '1' : '';
    control.disabled = !usable(control);
  }
  function setAnswering(value) {
    if (value === answering) return;
    answering = value;
    for (const control of document.querySelectorAll('.needs-service')) control.disabled = !usable(control);
    $('pin').hidden = !value;
    $('connection').textContent = value ? '' : NO_ANSWER_LINE;
  }

  // Signed out, the page shows neither the PIN nor the login, and no control works until it is
  // loaded again, which lets the browser ask for the login.
  function showSignedOut() {
    if (signedOut) return;
    signedOut = true;
    for (const control of document.querySelectorAll('.needs-service')) control.disabled = true;
    $('pin-panel').hidden = true;
    $('login-panel').hidden = true;
    $('signed-out').hidden = false;
  }

  // A new action makes the earlier messages of its panel old: they go when it starts.
  function clearMessages(element) {
    for (const message of element.closest('.panel, .banner').querySelectorAll('.result')) {
      message.textContent = '';
      message.className = 'result';
    }
  }

  // Runs an action with its button disabled and any failure shown beside it.
  async function busy(button, resultElement, action) {
    clearMessages(resultElement);
    setBusy(button, true);
    try {
      await action();
    } catch (error) {
      showFailure(resultElement, error);
    } finally {
      setBusy(button, false);
    }
  }

  // Status

  let statusTimer = null;
  // Only the newest status request may update the page and schedule the next one.
  let pollSerial = 0;
  let switching = false;
  // The state last reported, null while the service does not answer.
  let serverState = null;
  // Called whenever the names of the synchronising devices change, as after a pairing.
  const syncingListeners = [];
  let syncingNames = null;

  function showState(state) {
    serverState = state;
    $('state-text').textContent = texts.state(state);
    $('about-state').textContent = texts.state(state) + ' (' + state + ')';
    $('storage-lost').hidden = state !== STORAGE_LOST;
  }

  // What stands at the main folder's path while it is missing: null for nothing, else 'empty'
  // or 'not empty' for a folder that is not the one that went missing.
  let otherFolder = null;
  function showOtherFolder(kind) {
    otherFolder = kind === 'empty' || kind === 'not empty' ? kind : null;
    $('other-folder').hidden = otherFolder === null;
    $('other-folder').textContent =
      (otherFolder === 'empty' ? 'A different, empty folder is' : 'A different folder, which holds files, is') +
      ' at the main folder\'s path: it is not the folder that went missing. Devices stay out until the main ' +
      'folder is recreated, which takes this folder as the main folder.';
  }

  function showNoAnswer() {
    serverState = null;
    $('state-text').textContent = NO_ANSWER;
    $('about-state').textContent = NO_ANSWER;
    $('devices-box').hidden = true;
    $('storage-lost').hidden = true;
    setAnswering(false);
    window.KorvelPin.silent();
  }

  function showSyncing(devices) {
    $('device-list').replaceChildren(
      ...devices.map((name) => {
        const item = document.createElement('li');
        item.textContent = name;
        return item;
      })
    );
    $('devices-box').hidden = devices.length === 0;
    const names = JSON.stringify(devices);
    if (names === syncingNames) return;
    syncingNames = names;
    for (const listener of syncingListeners) listener();
  }

  function stopPolling() {
    clearTimeout(statusTimer);
    pollSerial++;
  }

  async function pollStatus() {
    stopPolling();
    const serial = pollSerial;
    const started = Date.now();
    let next = STATUS_EVERY_MS;
    try {
      const reply = await request(STATUS_PATH, null, STATUS_TIMEOUT_MS);
      if (serial !== pollSerial) return;
      const status = parseReply(reply)[0];
      if (!status) throw new SyntaxError('Unexpected reply: no status');
      const enabled = field(status, 'bZadivUzedStarted');
      if (enabled !== 'true' && enabled !== 'false') throw new SyntaxError('Unexpected reply: bZadivUzedStarted');
      showState(Number(field(status, 'ServerState')));
      showOtherFolder(status.OtherFolder);
      $('sync-word').textContent = enabled === 'true' ? 'on' : 'off';
      if (!switching) $('sync-switch').checked = enabled === 'true';
      showSyncing(Array.isArray(status.Devices) ? status.Devices : []);
      setAnswering(true);
      if (firstReads.length > 0) readFirst();
      await pollSession();
      if (serial !== pollSerial) return;
    } catch {
      if (serial !== pollSerial) return;
      showNoAnswer();
      next = Math.max(0, RETRY_EVERY_MS - (Date.now() - started));
    }
    statusTimer = setTimeout(pollStatus, next);
  }

  // The poll's read within the session keeps it, and shows a main folder moved from another
  // page; it finds a session that ended.
  async function pollSession() {
    try {
      const settings = parseReply(await request('/ajax_get_msettings', null, STATUS_TIMEOUT_MS))[0];
      if (settings) showMainFolder(field(settings, 'MainFolder'));
    } catch {
      // The status says whether the service answers.
    }
  }

  async function switchMediaSync() {
    const control = $('sync-switch');
    const wanted = control.checked;
    // Switching off can take a while: no status is read until it has finished.
    stopPolling();
    clearMessages(control);
    switching = true;
    setBusy(control, true);
    $('sync-result').textContent = wanted ? 'Starting…' : 'Stopping…';
    $('sync-result').className = 'result';
    try {
      const answer = await requestObject('/ajax_zadivuzed_control', { SetZadivUzedEnabled: wanted ? 'TRUE' : 'FALSE' });
      const result = Number(field(answer, 'Result'));
      showResult($('sync-result'), result, wanted ? 'Media synchronisation is on' : 'Media synchronisation is off');
      showState(Number(field(answer, 'State')));
    } catch (error) {
      showFailure($('sync-result'), error);
    } finally {
      switching = false;
      setBusy(control, false);
      await pollStatus();
    }
  }

  // Says what the button does: it makes an empty folder, or takes the one that is there, and it
  // does not find the old one.
  function recreateQuestion(folder) {
    const made = otherFolder
      ? 'The folder now at ' + folder + ' will be the main folder.'
      : 'An empty folder will be made at ' + folder + '.';
    return (
      made + ' The files that were in the main folder do not come back: ' +
      'if the folder is on a drive that is not connected, connect the drive instead.'
    );
  }

  async function recreateStorage() {
    await busy($('recreate-storage'), $('recreate-result'), async () => {
      $('recreate-result').textContent = '';
      const folder = withoutSlash(field(await readSettings(), 'MainFolder'));
      if (!window.confirm(recreateQuestion(folder))) return;
      const code = await requestCode('/ajax_recreate_mainfolder');
      showResult($('recreate-result'), code, 'The main folder was created again');
      await pollStatus();
    });
  }

  // PIN and login

  async function readAuthInfo() {
    const info = await requestObject('/ajax_get_authinfo');
    $('pin').textContent = field(info, 'PIN');
    $('current-login').textContent = field(info, 'Login');
    window.KorvelPin.shown(info);
    return info;
  }

  async function newPin() {
    await busy($('new-pin'), $('pin-result'), readAuthInfo);
  }

  async function changeLogin(event) {
    event.preventDefault();
    const login = $('new-login').value;
    const password = $('new-password').value;
    const repeated = $('repeat-password').value;
    const result = $('login-result');
    clearMessages(result);
    if (login === '' || password === '') {
      result.textContent = 'Enter a login and a password';
      result.className = 'result bad';
      return;
    }
    if (password !== repeated) {
      result.textContent = 'The two passwords differ';
      result.className = 'result bad';
      return;
    }
    const button = event.target.querySelector('button');
    await busy(button, result, async () => {
      const code = await requestCode('/ajax_change_auth', { Login: login, Password: password });
      $('new-password').value = '';
      $('repeat-password').value = '';
      // Re-reading the login would draw a new PIN: the answer tells the outcome.
      if (code === 0) {
        $('current-login').textContent = login;
        $('new-login').value = '';
      }
      showResult(result, code, 'The login was changed. Use the new login the next time you sign in');
    });
  }

  // Server name, language, defaults

  function fillLanguages(list, current) {
    const select = $('language');
    const codes = list.split(',').filter((code) => code !== '');
    if (!codes.includes(current)) codes.unshift(current);
    select.replaceChildren(
      ...codes.map((code) => {
        const option = document.createElement('option');
        option.value = code;
        option.textContent = texts.language(code);
        return option;
      })
    );
    select.value = current;
  }

  let languageList = '';

  function showMainFolder(folder) {
    $('main-folder').textContent = folder;
    $('move-current').textContent = folder;
  }

  async function readSettings() {
    const settings = await requestObject('/ajax_get_msettings');
    const name = field(settings, 'ServerName');
    $('server-name').value = name;
    $('header-name').textContent = name;
    showMainFolder(field(settings, 'MainFolder'));
    fillLanguages(languageList, field(settings, 'InterfaceLanguage'));
    return settings;
  }

  async function readDefaults() {
    const defaults = await requestObject('/ajax_get_defaults');
    languageList = field(defaults, 'Languages');
    $('version').textContent = field(defaults, 'Version');
    $('os').textContent = field(defaults, 'OS');
    showState(Number(field(defaults, 'State')));
  }

  async function changeServerName(event) {
    event.preventDefault();
    const name = $('server-name').value;
    const result = $('name-result');
    clearMessages(result);
    if (name === '') {
      result.textContent = 'Enter a name';
      result.className = 'result bad';
      return;
    }
    await busy(event.target.querySelector('button'), result, async () => {
      const code = await requestCode('/ajax_change_servername', { newname: name });
      const settings = await readSettings();
      showResult(result, code, settings.ServerName === name ? 'Saved' : 'Saved as shown');
    });
  }

  async function changeLanguage(event) {
    event.preventDefault();
    const language = $('language').value;
    const result = $('language-result');
    await busy(event.target.querySelector('button'), result, async () => {
      const code = await requestCode('/ajax_change_language', { InterfaceLanguage: language });
      const settings = await readSettings();
      showResult(result, code === 0 && settings.InterfaceLanguage !== language ? 1 : code, 'Saved');
    });
  }

  // What the page reads once at its start. A read that fails (the service busy or starting) is
  // tried again after the next status that answers, so that the PIN still shows.
  const firstReads = [readDefaults, readSettings, readAuthInfo];
  let readingFirst = false;
  async function readFirst() {
    if (readingFirst) return;
    readingFirst = true;
    try {
      while (firstReads.length > 0) {
        await firstReads[0]();
        firstReads.shift();
      }
    } catch {
      // The status line says when the service does not answer.
    } finally {
      readingFirst = false;
    }
  }

  async function start() {
    $('sync-switch').addEventListener('change', switchMediaSync);
    $('recreate-storage').addEventListener('click', recreateStorage);
    $('new-pin').addEventListener('click', newPin);
    $('login-form').addEventListener('submit', changeLogin);
    $('name-form').addEventListener('submit', changeServerName);
    $('language-form').addEventListener('submit', changeLanguage);
    await readFirst();
    await pollStatus();
  }

  // What the device and folder panels share with the rest of the page.
  window.KorvelPage = {
    parseReply,
    parseCode,
    request,
    requestCode,
    showResult,
    showFailure,
    clearMessages,
    needsService,
    setBusy,
    pollStatus,
    readSettings,
    withoutSlash,
    serverState: () => serverState,
    onSyncingChange: (listener) => syncingListeners.push(listener),
  };

  start();
})();
