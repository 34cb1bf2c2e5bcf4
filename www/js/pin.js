'use strict';
// The state of the PIN the page shows, asked for every 2 s without drawing a new PIN: whether a
// new device can pair with it now, and if not why; the addresses that cannot pair now, and those
// that tried last.
(function () {
  const POLL_EVERY_MS = 2000;
  const POLL_TIMEOUT_MS = 4000;
  // Addresses named in the list, of each kind; the rest are counted.
  const LISTED = 3;
  const $ = (id) => document.getElementById(id);
  const counted = (number, one, many) => number + ' ' + (Number(number) === 1 ? one : many);
  const LISTS = ['WrongAddresses', 'Tried', 'TriedLockSeconds', 'TriedPin', 'Held', 'HeldDevices', 'HeldLockSeconds',
    'HeldPin', 'HeldTries', 'HeldCompared'];

  let pin = null;
  // What the read of the PIN shown said about the pause it ended, or ''.
  let endedPause = '';
  let timer = null;
  let serial = 0;

  // Why no new device can pair whatever its PIN, by the reply's Pairing word.
  const closed = {
    off: 'No new device can pair: media synchronisation is off. Switch it on to pair one.',
    nofolder: 'No new device can pair: the main folder is missing. Recreate it, or connect its drive.',
    otherfolder:
      'No new device can pair: a different folder is at the main folder\'s path. Recreate the main folder first.',
    moving: 'No new device can pair while the main folder is being moved. Wait until the move has ended.',
  };
  const NO_ANSWER = 'No new device can pair: the service does not answer.';

  function untilText(seconds) {
    const until = new Date(Date.now() + seconds * 1000);
    const time = until.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
    const day =
      until.toDateString() === new Date().toDateString()
        ? ''
        : until.toLocaleDateString([], { weekday: 'long', day: 'numeric', month: 'long' }) + ', ';
    const allMinutes = Math.ceil(seconds / 60);
    const hours = Math.floor(allMinutes / 60);
    return day + time + ' (in ' + (hours > 0 ? hours + ' h ' : '') + (allMinutes % 60) + ' min)';
  }

  // The addresses that cannot pair now, with what the reply says of each.
  function heldOf(state) {
    return state.Held.map((address, i) => ({
      address,
      device: state.HeldDevices[i],
      lockSeconds: Number(state.HeldLockSeconds[i]),
      triedPin: state.HeldPin[i] === '1',
      tries: Number(state.HeldTries[i]),
      compared: Number(state.HeldCompared[i]),
    }));
  }

  const named = (entry) => entry.address + (entry.device ? ' ("' + entry.device + '")' : '');

  // The headline while addresses that tried the PIN shown cannot pair with it, the latest first.
  function typoText(typos) {
    const latest = typos[0];
    const more = typos.length > 2 ? ' and ' + counted(typos.length - 2, 'more address', 'more addresses') : '';
    const who = typos.slice(0, 2).map(named).join(' and ') + more;
    const why =
      latest.lockSeconds > 0
        ? ' pair now: too many wrong PINs came from there. Wait ' + latest.lockSeconds +
          ' s, then press New PIN and type the new one on that device.'
        : ' pair with the PIN shown: a wrong PIN was sent from there. Press New PIN and type the new one on that device.';
    return who + ' cannot' + why;
  }

  function countsText(state) {
    const tries = Number(state.Tries);
    const wrong = Number(state.WrongPins);
    if (tries === 0 && wrong === 0) return '';
    return ' ' + counted(tries, 'try', 'tries') + ' since it was shown, ' + counted(wrong, 'wrong PIN', 'wrong PINs') +
      ' compared' + (state.WrongAddresses.length ? ', from ' + state.WrongAddresses.join(', ') : '') + '.';
  }

  // The headline, whether it is good news, and whether the PIN pairs a new device at all.
  function stateText(state) {
    const wrong = Number(state.WrongPins);
    const from = state.WrongAddresses.length;
    if (state.State !== 'replaced' && Object.prototype.hasOwnProperty.call(closed, state.Pairing))
      return [closed[state.Pairing], false, false];
    if (state.Pairing !== 'open' && state.State !== 'replaced') throw new SyntaxError('Unexpected reply: Pairing');
    switch (state.State) {
      case 'replaced':
        return ['This PIN was replaced, by a newer read on another page or by a restart of the service: it does not pair.', false, false];
      case 'day':
        return [
          "The PIN shown can't be used now: too many wrong PINs were tried in the last 24 hours, so pairing of " +
            'new devices is paused until ' + untilText(Number(state.DayPauseSeconds)) + '. Paired devices still connect.',
          false,
          false,
        ];
      case 'paused':
        return [
          "The PIN shown can't be used now: " + counted(wrong, 'wrong PIN', 'wrong PINs') + ' came from ' +
            counted(from, 'address', 'addresses') + ' (' + state.WrongAddresses.join(', ') + ') since it was shown. ' +
            'New PIN shows another one.',
          false,
          false,
        ];
      case 'usable': {
        const typos = heldOf(state).filter((entry) => entry.tries > 0);
        if (typos.length > 0) return [typoText(typos) + countsText(state), false, true];
        const note = endedPause ? endedPause + ' The PIN shown now works.' : 'The PIN shown pairs a new device.';
        return [wrong === 0 ? note : note + countsText(state), true, true];
      }
      default:
        throw new SyntaxError('Unexpected reply: State');
    }
  }

  function heldLine(entry) {
    const why =
      entry.lockSeconds > 0
        ? 'locked after wrong PINs, ' + entry.lockSeconds + ' s left'
        : 'sent a wrong PIN for this one: needs a new PIN';
    return named(entry) + ': ' + why + '; ' + counted(entry.tries, 'try', 'tries') + ', ' + entry.compared + ' compared';
  }

  function paragraph(text) {
    const element = document.createElement('p');
    element.textContent = text;
    return element;
  }

  // Every address that cannot pair now comes first, the latest few named and the rest counted;
  // then the others that tried last.
  function showTried(state) {
    const box = $('pin-tried');
    if (state.State === 'replaced') {
      box.replaceChildren();
      return;
    }
    const parts = [];
    const held = heldOf(state);
    const heldCount = Number(state.HeldCount);
    if (heldCount > 0) {
      parts.push(paragraph(counted(heldCount, 'address cannot', 'addresses cannot') + ' pair now:'));
      const list = document.createElement('ul');
      list.className = 'held';
      for (const entry of held.slice(0, LISTED)) list.appendChild(document.createElement('li')).textContent = heldLine(entry);
      parts.push(list);
      if (heldCount > LISTED) parts.push(paragraph('and ' + counted(heldCount - LISTED, 'more address', 'more addresses') + '.'));
    }
    const others = state.Tried.filter((address) => !state.Held.includes(address));
    if (others.length > 0)
      parts.push(
        paragraph(
          'New devices tried last from: ' + others.slice(0, LISTED).join('; ') +
            (others.length > LISTED ? ' and ' + counted(others.length - LISTED, 'more address', 'more addresses') : '') + '.'
        )
      );
    box.replaceChildren(...parts);
  }

  // "New PIN" says when drawing one cannot help.
  function showNewPinNote(state) {
    $('new-pin-note').textContent =
      state && state.State === 'day'
        ? 'A new PIN cannot help until ' + untilText(Number(state.DayPauseSeconds)) + '.'
        : '';
  }

  function showHeadline(text, good, pinWorks) {
    $('pin-state').textContent = text;
    $('pin-state').className = 'result ' + (good ? 'ok' : 'bad');
    $('pin').classList.toggle('unusable', !pinWorks);
  }

  function show(state) {
    for (const name of LISTS)
      if (!Array.isArray(state[name])) throw new SyntaxError('Unexpected reply: no ' + name);
    const [text, good, pinWorks] = stateText(state);
    showHeadline(text, good, pinWorks);
    $('pin').classList.toggle('replaced', state.State === 'replaced');
    showTried(state);
    showNewPinNote(state);
    $('current-pin').hidden = state.State !== 'replaced';
  }

  function showNoAnswer() {
    showHeadline(NO_ANSWER, false, false);
    $('pin-tried').replaceChildren();
    showNewPinNote(null);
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
      // Without an answer no device can pair; a signed-out page hides the panel.
      if (mine === serial && pin !== null) showNoAnswer();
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
    $('pin').classList.remove('replaced', 'unusable');
    $('pin-tried').replaceChildren();
    showNewPinNote(null);
    $('current-pin').hidden = true;
    poll();
  }

  // The page's status found the service silent: no device can pair meanwhile.
  function silent() {
    if (pin !== null) showNoAnswer();
  }

  // The PIN in force is shown without drawing one, so the page that drew it keeps its PIN.
  async function showCurrent() {
    const button = $('current-pin');
    window.KorvelPage.setBusy(button, true);
    try {
      const info = window.KorvelPage.parseReply(await window.KorvelPage.request('/ajax_get_currentpin'))[0];
      if (!info || typeof info.PIN !== 'string') throw new SyntaxError('Unexpected reply: no PIN');
      $('pin').textContent = info.PIN;
      shown({ PIN: info.PIN });
    } catch (error) {
      window.KorvelPage.showFailure($('pin-result'), error);
    } finally {
      window.KorvelPage.setBusy(button, false);
    }
  }

  function start() {
    $('current-pin').addEventListener('click', showCurrent);
  }

  window.KorvelPin = { shown, silent };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
