'use strict';
// The paired devices: their switches and their unlinking, every value written as text. The list
// is read again every few seconds and whenever the synchronising devices change.
(function () {
  const {
    parseReply,
    request,
    requestCode,
    showResult,
    showFailure,
    clearMessages,
    needsService,
    setBusy,
    serverState,
    onSyncingChange,
  } = window.KorvelPage;
  const texts = window.KorvelTexts;
  const $ = (id) => document.getElementById(id);
  const REFRESH_EVERY_MS = 5000;
  const SERVER_BUSY = 4;
  const SWITCHES = [
    { property: 'Notify', field: 'shouldBeNotified', label: 'Notify of new files' },
    { property: 'AllowBrowsing', field: 'allowBrowsing', label: 'Allow browsing' },
  ];
  // Each cell's label on a narrow screen: its column's header, unless that names a label of its own.
  const LABELS = Array.from(
    document.querySelectorAll('table.devices thead th'),
    (th) => th.dataset.label ?? th.textContent
  );

  function cell(row, text) {
    const element = document.createElement('td');
    element.textContent = text;
    element.dataset.label = LABELS[row.children.length];
    row.appendChild(element);
    return element;
  }

  function dateCell(row, text) {
    const date = texts.localDate(text);
    if (!date.iso) return cell(row, text);
    const time = document.createElement('time');
    time.dateTime = date.iso;
    time.textContent = date.text;
    const element = cell(row, '');
    element.appendChild(time);
    return element;
  }

  function switchCell(row, device, item) {
    const label = document.createElement('label');
    const box = needsService(document.createElement('input'));
    box.type = 'checkbox';
    box.classList.add('device-' + item.property);
    box.checked = device[item.field] === '1';
    box.setAttribute('aria-label', item.label + ': ' + device.deviceName);
    box.addEventListener('change', () => changeSwitch(box, device, item));
    label.appendChild(box);
    cell(row, '').appendChild(label);
  }

  function unlinkCell(row, device) {
    const box = cell(row, '');
    const button = needsService(document.createElement('button'));
    button.type = 'button';
    button.classList.add('unlink');
    button.textContent = 'Unlink…';
    button.addEventListener('click', () => askUnlink(device));
    box.appendChild(button);
  }

  // The unlink question opens in a row of its own below the device's row; unused, it waits
  // hidden below the list.
  const question = $('unlink-confirm');
  const questionRow = document.createElement('tr');
  questionRow.className = 'confirm-row';
  questionRow.appendChild(document.createElement('td')).colSpan = LABELS.length;
  let unlinking = null;

  const deviceRow = (mac) =>
    Array.from($('paired-devices').children).find((row) => row !== questionRow && row.dataset.mac === mac);

  function closeUnlink() {
    question.hidden = true;
    $('no-devices').after(question);
    questionRow.remove();
    unlinking = null;
  }

  function placeUnlink() {
    const row = unlinking && deviceRow(unlinking.MAC);
    if (!row) {
      closeUnlink();
      return;
    }
    questionRow.firstChild.appendChild(question);
    row.after(questionRow);
    question.hidden = false;
  }

  let shown = null;

  function showDevices(devices) {
    // The same list again leaves the rows, and whatever has the focus in them, alone.
    const text = JSON.stringify(devices);
    if (text === shown) return;
    shown = text;
    $('paired-devices').replaceChildren(
      ...devices.map((device) => {
        const row = document.createElement('tr');
        row.dataset.mac = device.MAC;
        cell(row, device.deviceName).className = 'device-name';
        dateCell(row, device.lastSyncDate);
        cell(row, texts.device(device.DeviceType, device.DeviceOS));
        for (const item of SWITCHES) switchCell(row, device, item);
        unlinkCell(row, device);
        return row;
      })
    );
    if (unlinking) placeUnlink();
    $('no-devices').hidden = devices.length !== 0;
  }

  const FIELDS = ['deviceName', 'lastSyncDate', 'shouldBeNotified', 'allowBrowsing', 'MAC', 'DeviceType', 'DeviceOS'];

  async function readDevices() {
    const devices = parseReply(await request('/ajax_get_devinfo'));
    for (const device of devices)
      for (const key of FIELDS)
        if (typeof device[key] !== 'string') throw new SyntaxError('Unexpected reply: no ' + key);
    showDevices(devices);
  }

  async function refresh() {
    try {
      await readDevices();
    } catch (error) {
      showFailure($('devices-result'), error);
    }
  }

  // While an action of this panel runs, its own refresh at the end shows the outcome; a read
  // still waiting for its answer is not asked again.
  let acting = 0;
  let reading = false;
  async function refreshQuietly() {
    if (acting > 0 || reading) return;
    reading = true;
    try {
      await readDevices();
    } catch {
      // The status line says when the service does not answer.
    } finally {
      reading = false;
    }
  }

  // Runs an action, then shows the list afresh: a switch the service refused goes back.
  async function act(action) {
    acting++;
    try {
      await action();
    } finally {
      acting--;
    }
    shown = null;
    await refresh();
  }

  function changeSwitch(box, device, item) {
    return act(async () => {
      clearMessages(box);
      setBusy(box, true);
      try {
        const code = await requestCode('/ajax_change_dsettings', {
          mac: device.MAC,
          [item.property]: box.checked ? '1' : '0',
        });
        showResult($('devices-result'), code, 'Saved');
      } catch (error) {
        showFailure($('devices-result'), error);
      }
    });
  }

  // The button that acts says whether the files go.
  function nameUnlink() {
    $('unlink-yes').textContent = $('unlink-delete').checked ? 'Unlink and delete its files' : 'Unlink';
  }

  function askUnlink(device) {
    clearMessages($('devices-result'));
    unlinking = device;
    $('unlink-name').textContent = device.deviceName;
    $('unlink-keep').checked = true;
    nameUnlink();
    placeUnlink();
    // The safe answer has the focus, as in a browser's own question.
    $('unlink-no').focus();
  }

  // "No": the question closes and the focus goes back to the device's Unlink button.
  function cancelUnlink() {
    const row = unlinking && deviceRow(unlinking.MAC);
    closeUnlink();
    const opener = row && row.querySelector('button.unlink');
    if (opener) opener.focus();
  }

  function unlink() {
    const device = unlinking;
    if (!device) return undefined;
    return act(async () => {
      clearMessages($('devices-result'));
      const keep = $('unlink-keep').checked;
      setBusy($('unlink-yes'), true);
      try {
        const code = await requestCode('/ajax_unlink_device', { [device.MAC]: keep ? 'FALSE' : 'TRUE' });
        showResult(
          $('devices-result'),
          code,
          keep ? 'Unlinked; its files were kept' : 'Unlinked; its files were deleted',
          texts.unlinkCode(code, serverState() === SERVER_BUSY)
        );
        closeUnlink();
      } catch (error) {
        showFailure($('devices-result'), error);
      } finally {
        setBusy($('unlink-yes'), false);
      }
    });
  }

  $('unlink-yes').addEventListener('click', unlink);
  $('unlink-no').addEventListener('click', cancelUnlink);
  question.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    cancelUnlink();
  });
  for (const choice of ['unlink-keep', 'unlink-delete']) $(choice).addEventListener('change', nameUnlink);
  $('refresh-devices').addEventListener('click', () => {
    clearMessages($('devices-result'));
    refresh();
  });
  onSyncingChange(refreshQuietly);
  setInterval(refreshQuietly, REFRESH_EVERY_MS);
  refresh();
})();
