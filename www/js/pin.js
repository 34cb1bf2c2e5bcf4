'use strict';
// The state of the PIN the page shows, asked for every 2 s without drawing a new PIN: whether it
// pairs a new device now, and if not why; and the addresses that tried last.
(function () {
  const POLL_EVERY_MS = 2000;
  const POLL_TIMEOUT_MS = 4000;
  const $ = (id) => document.getElementById(id);
  const counted = (number, one, many) => number + ' ' + (Number(number) === 1 ? one : many);

  let pin = null;
  // What the read of the PIN shown said about the pause it ended, or ''.
  let endedPause = '';
  let timer = null;
  let serial = 0;

  function untilText(seconds) {
    const until = new Date(Date.now() + seconds * 1000);
    const time = until.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
    const hours = Math.floor(seconds / 3600);
    const minutes = Math.ceil((seconds % 3600) / 60);
    return time + ' (in ' + (hours > 0 ? hours + ' h ' : '') + minutes + ' min)';
  }

  function stateText(state) {
    const wrong = Number(state.WrongPins);
    const from = state.WrongAddresses.length;
    switch (state.State) {
      case 'replaced':
        return 'This PIN was replaced, by a newer read on another page or by a restart of the service: it does not pair.';
      case 'day':
        return (
          "The PIN shown can't be used now: too many wrong PINs were tried in the last 24 hours, so pairing of " +
          'new devices is paused until ' + untilText(Number(state.DayPauseSeconds)) + '. Paired devices still connect.'
        );
      case 'paused':
        return (
          "The PIN shown can't be used now: " + counted(wrong, 'wrong PIN', 'wrong PINs') + ' came from ' +
          counted(from, 'address', 'addresses') + ' (' + state.WrongAddresses.join(', ') + ') since it was shown. ' +
          'New PIN shows another one.'
        );
      case 'usable': {
        const note = endedPause ? endedPause + ' The PIN shown now works.' : 'The PIN shown pairs a new device.';
        if (wrong === 0) return note;
        return note + ' ' + counted(wrong, 'wrong PIN', 'wrong PINs') + ' since it was shown, from ' +
          state.WrongAddresses.join(', ') + '.';
      }
      default:
        throw new SyntaxError('Unexpected reply: State');
    }
  }

  // The addresses that tried last; those that cannot pair now say why and come first.
  function triedText(state) {
    if (state.State === 'replaced' || state.Tried.length === 0) return '';
    const held = [];
    const others = [];
    state.Tried.forEach((address, i) => {
      const locked = Number(state.TriedLockSeconds[i]);
      if (locked > 0) held.push(address + ' (locked after wrong PINs, ' + locked + ' s left)');
      else if (state.TriedPin[i] === '1') held.push(address + ' (tried a wrong PIN for this one: needs a new PIN)');
      else others.push(address);
    });
    return 'New devices tried last from: ' + held.concat(others).join('; ') + '.';
  }

  function show(state) {
    for (const name of ['WrongAddresses', 'Tried', 'TriedLockSeconds', 'TriedPin'])
      if (!Array.isArray(state[name])) throw new SyntaxError('Unexpected reply: no ' + name);
    $('pin-state').textContent = stateText(state);
    $('pin-state').className = 'result ' + (state.State === 'usable' ? 'ok' : 'bad');
    $('pin-tried').textContent = triedText(state);
    $('current-pin').hidden = state.State !== 'replaced';
  }

  async function poll() {
    clearTimeout(timer);
    const mine = ++serial;
    try {
      const reply = await window.KorvelPage.request('/ajax_get_pinstate', { PIN: pin }, POLL_TIMEOUT_MS);
      if (mine !== serial) return;
      const state = window.KorvelPage.parseReply(reply)[0];
      if (!state) throw new SyntaxError('Unexpected reply: no state');
      show(state);
    } catch {
      // The status line says when the service does not answer; the state shown stays.
    }
    if (mine === serial) timer = setTimeout(poll, POLL_EVERY_MS);
  }

  // A PIN was read: its state is asked for at once and then every 2 s. No state is claimed
  // before the first answer.
  function shown(info) {
    pin = info.PIN;
    endedPause =
      info.PausedWrongPins === undefined
        ? ''
        : 'Pairing was paused after ' + counted(info.PausedWrongPins, 'wrong PIN', 'wrong PINs') + ' from ' +
          counted(info.PausedAddresses, 'address', 'addresses') + '.';
    $('pin-state').textContent = '';
    $('pin-state').className = 'result';
    $('pin-tried').textContent = '';
    $('current-pin').hidden = true;
    poll();
  }

  // A read of the PIN draws a new one, which is then the current one.
  function start() {
    $('current-pin').addEventListener('click', () => $('new-pin').click());
  }

  window.KorvelPin = { shown };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
