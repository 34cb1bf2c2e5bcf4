'use strict';
// The main folder: a chooser over the computer's folders and the move, with its outcome.
(function () {
  const {
    parseReply,
    parseCode,
    request,
    showResult,
    showFailure,
    clearMessages,
    needsService,
    setBusy,
    pollStatus,
    readSettings,
    withoutSlash,
  } = window.KorvelPage;
  const texts = window.KorvelTexts;
  const $ = (id) => document.getElementById(id);

  const joined = (folder, name) => (folder.endsWith('/') ? folder : folder + '/') + name;
  function parentOf(folder) {
    const trimmed = withoutSlash(folder);
    const cut = trimmed.lastIndexOf('/');
    return cut <= 0 ? '/' : trimmed.slice(0, cut);
  }

  function item(text, onOpen) {
    const entry = document.createElement('li');
    if (onOpen) {
      const button = needsService(document.createElement('button'));
      button.type = 'button';
      button.classList.add('link');
      button.textContent = text;
      button.addEventListener('click', onOpen);
      entry.appendChild(button);
    } else {
      entry.textContent = text;
    }
    return entry;
  }

  // The folder whose sub-folders and files are listed.
  let listed = '/';

  // Lists a folder's sub-folders and files; an empty answer means it cannot be opened. Unless
  // told not to, the folder becomes the target of a move.
  async function browse(folder, asTarget = true) {
    const result = $('folder-result');
    clearMessages(result);
    try {
      const subfolders = await request('/ajax_load_subdirs', { Folder: folder });
      const files = await request('/ajax_load_files', { Folder: folder });
      if (subfolders === '' || files === '') {
        $('subfolders').replaceChildren();
        $('folder-files').replaceChildren();
        result.textContent = 'This folder cannot be opened; it is made when the main folder moves there';
        result.className = 'result';
        if (asTarget) $('folder-path').value = folder;
        return;
      }
      $('subfolders').replaceChildren(
        ...parseReply(subfolders).map((entry) =>
          item(entry.DirectoryName + (entry.HasSubDirs === '1' ? ' ›' : ''), () =>
            browse(joined(folder, entry.DirectoryName))
          )
        )
      );
      const names = parseReply(files).map((entry) => entry.FileName);
      $('folder-files').replaceChildren(...names.map((name) => item(name)));
      $('files-note').textContent = names.length === 0 ? 'No files in this folder' : names.length + ' files in this folder';
      listed = folder;
      if (asTarget) $('folder-path').value = folder;
    } catch (error) {
      showFailure(result, error);
    }
  }

  async function showDrives() {
    try {
      const drives = parseReply(await request('/ajax_get_logical_drives'));
      $('drives').replaceChildren(...drives.map((drive) => item(drive.DriveLetter, () => browse(drive.DriveLetter))));
    } catch (error) {
      showFailure($('folder-result'), error);
    }
  }

  // Says what the move does to the folder it leaves.
  function moveQuestion(from, to) {
    return (
      'Move the main folder from ' + from + ' to ' + to + '? Its files are copied there, and ' + from +
      ' is deleted once the copy is checked.'
    );
  }

  async function move(event) {
    event.preventDefault();
    const button = $('move-button');
    const result = $('move-result');
    const folder = $('folder-path').value;
    clearMessages(result);
    if (folder === '') {
      result.textContent = 'Choose a folder first';
      result.className = 'result bad';
      return;
    }
    if (!window.confirm(moveQuestion(withoutSlash($('move-current').textContent), folder))) return;
    setBusy(button, true);
    result.textContent = 'Moving the main folder… the server is busy until the copy is done';
    const progress = setInterval(pollStatus, 500);
    try {
      const answer = await request('/ajax_change_mainfolder', { MainFolder: folder });
      const code = answer === 'ResendData' ? null : parseCode(answer);
      const settings = await readSettings();
      // The chooser shows where the main folder is now, and nothing is the target of a move.
      if (code === 0) {
        $('folder-path').value = '';
        await browse(parentOf(settings.MainFolder), false);
      }
      if (code === null) {
        result.textContent = 'Choose a folder first';
        result.className = 'result bad';
      } else {
        showResult(result, code, 'The main folder is now ' + settings.MainFolder, texts.moveCode(code, folder));
      }
    } catch (error) {
      showFailure(result, error);
    } finally {
      clearInterval(progress);
      setBusy(button, false);
      await pollStatus();
    }
  }

  async function start() {
    $('move-form').addEventListener('submit', move);
    $('folder-up').addEventListener('click', () => browse(parentOf($('folder-path').value || listed)));
    $('folder-open').addEventListener('click', () => browse($('folder-path').value || listed));
    await showDrives();
    try {
      const settings = await readSettings();
      await browse(parentOf(settings.MainFolder), false);
    } catch (error) {
      showFailure($('folder-result'), error);
    }
  }

  start();
})();
