'use strict';
// The paired devices: their switches and their unlinking, every value written as text.
(function () {
  const { parseReply, request, requestCode, showResult, showFailure } = window.KorvelPage;
  const $ = (id) => document.getElementById(id);
  const SWITCHES = [
    { property: 'Notify', field: 'shouldBeNotified', label: 'Notify of new files' },
    { property: 'AllowBrowsing', field: 'allowBrowsing', label: 'Allow browsing' },
  ];

  function cell(row, text) {
    const element = document.createElement('td');
    element.textContent = text;
    row.appendChild(element);
    return element;
  }

  function switchCell(row, device, item) {
    const label = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.className = 'device-' + item.property;
    box.checked = device[item.field] === '1';
    box.setAttribute('aria-label', item.label + ': ' + device.deviceName);
    box.addEventListener('change', () => changeSwitch(box, device, item));
    label.appendChild(box);
    cell(row, '').appendChild(label);
  }

  function unlinkCell(row, device) {
    const box = cell(row, '');
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'unlink';
    button.textContent = 'Unlink…';
    button.addEventListener('click', () => askUnlink(device));
    box.appendChild(button);
  }

  function showDevices(devices) {
    $('paired-devices').replaceChildren(
      ...devices.map((device) => {
        const row = document.createElement('tr');
        row.dataset.mac = device.MAC;
        cell(row, device.deviceName).className = 'device-name';
        cell(row, device.lastSyncDate === 'Never' ? 'Never' : device.lastSyncDate);
        cell(row, 'Type ' + device.DeviceType + ', system ' + device.DeviceOS);
        for (const item of SWITCHES) switchCell(row, device, item);
        unlinkCell(row, device);
        return row;
      })
    );
    $('no-devices').hidden = devices.length !== 0;
  }

  async function readDevices() {
    const devices = parseReply(await request('/ajax_get_devinfo'));
    for (const device of devices)
      for (const key of ['deviceName', 'lastSyncDate', 'shouldBeNotified', 'allowBrowsing', 'MAC'])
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

  async function changeSwitch(box, device, item) {
    box.disabled = true;
    try {
      const code = await requestCode('/ajax_change_dsettings', { mac: device.MAC, [item.property]: box.checked ? '1' : '0' });
      showResult($('devices-result'), code, 'Saved');
    } catch (error) {
      showFailure($('devices-result'), error);
    }
    await refresh();
  }

  let unlinking = null;

  function askUnlink(device) {
    unlinking = device;
    $('unlink-name').textContent = device.deviceName;
    $('unlink-keep').checked = true;
    $('unlink-confirm').hidden = false;
    $('unlink-yes').focus();
  }

  async function unlink() {
    const device = unlinking;
    if (!device) return;
    const keep = $('unlink-keep').checked;
    $('unlink-yes').disabled = true;
    try {
      const code = await requestCode('/ajax_unlink_device', { [device.MAC]: keep ? 'FALSE' : 'TRUE' });
      showResult($('devices-result'), code, keep ? 'Unlinked; its files were kept' : 'Unlinked; its files were deleted');
      $('unlink-confirm').hidden = true;
      unlinking = null;
    } catch (error) {
      showFailure($('devices-result'), error);
    } finally {
      $('unlink-yes').disabled = false;
    }
    await refresh();
  }

  $('unlink-yes').addEventListener('click', unlink);
  $('unlink-no').addEventListener('click', () => {
    $('unlink-confirm').hidden = true;
    unlinking = null;
  });
  $('refresh-devices').addEventListener('click', refresh);
  refresh();
})();
