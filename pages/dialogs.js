// The main page's dialogs: the dictionary information, and closing the dialogs (their close
// buttons and Escape, which closes the dialog on top).
'use strict';

// The backend has escaped every value of html; a description runs in its own sandboxed frame.
function showDictInfoModal(title, html) {
  byId('dictInfoTitle').textContent = title == null ? '' : String(title);
  byId('dictInfoBody').innerHTML = html == null ? '' : String(html);
  byId('dictInfoModal').style.display = 'flex';
}

function closeDictInfo() {
  byId('dictInfoModal').style.display = 'none';
}

function isShown(modal) {
  return modal.style.display === 'flex';
}

function closeModals() {
  var modals = document.getElementsByClassName('modal');
  for (var i = 0; i < modals.length; i++) {
    if (modals[i].id !== 'errorModal') modals[i].style.display = 'none';
  }
}

function closeTopModalOnEscape(event) {
  if (!isEscape(event)) return;
  var modals = document.getElementsByClassName('modal');
  for (var i = 0; i < modals.length; i++) {
    if (!isShown(modals[i])) continue;
    if (modals[i].id === 'errorModal') closeErrorModal();
    else closeModals();
    return;
  }
}

document.addEventListener('keydown', closeTopModalOnEscape);
