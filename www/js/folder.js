'use strict';
// The main folder: a chooser over the computer's folders and the move, with its outcome.
(function () {
  const { parseReply, parseCode, request, showResult, showFailure, clearMessages, pollStatus, readSettings } =
    window.KorvelPage;
  const texts = window.KorvelTexts;
  const $ = (id) => document.getElementById(id);

  const joined = (folder, name) => (folder.endsWith('/') ? folder : folder + '/') + name;
  function parentOf(folder) {
    const trimmed = folder.replace(/\/+$/, '');
    const cut = trimmed.lastIndexOf('/');
    return cut <= 0 ? '/' : trimmed.slice(0, cut);
  }

  function item(text, onOpen) {
    const entry = document.createElement('li');
    if (onOpen) {
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'link';
      button.textContent = text;
      button.addEventListener('click', onOpen);
      entry.appendChild(button);
    } else {
      entry.textContent = text;
    }
    return entry;
  }

  // Lists a folder's sub-folders and files; an empty answer means it cannot be opened.
  async function browse(folder) {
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
        $('folder-path').value = folder;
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
      $('folder-path').value = folder;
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

  async function move(event) {
    event.preventDefault();
    const button = $('move-button');
    const result = $('move-result');
    const folder = $('folder-path').value;
    button.disabled = true;
    clearMessages(result);
    result.textContent = 'Moving the main folder… the server is busy until the copy is done';
    const progress = setInterval(pollStatus, 500);
    try {
      const answer = await request('/ajax_change_mainfolder', { MainFolder: folder });
      const code = answer === 'ResendData' ? null : parseCode(answer);
      const settings = await readSettings();
      $('move-current').textContent = settings.MainFolder;
      // The chooser shows where the main folder is now.
      if (code === 0) await browse(parentOf(settings.MainFolder));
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
      button.disabled = false;
      await pollStatus();
    }
  }

  async function start() {
    $('move-form').addEventListener('submit', move);
    $('folder-up').addEventListener('click', () => browse(parentOf($('folder-path').value)));
    $('folder-open').addEventListener('click', () => browse($('folder-path').value));
    await showDrives();
    try {
      const settings = await readSettings();
      $('move-current').textContent = settings.MainFolder;
      await browse(parentOf(settings.MainFolder));
    } catch (error) {
      showFailure($('folder-result'), error);
    }
  }

  start();
})();
