// The main page's error dialog: the backend's queued errors (fetched once the bridge is ready,
// then by the bridge's polling) and the page's own script errors, one line each.
'use strict';

var PENDING_RETRY_MS = 200;
var PENDING_MAX_RETRIES = 25;

var _pendingRetries = 0;

function showError(title, message, level) {
  byId('errorModalTitle').textContent = title || '提示';
  var body = byId('errorModalBody');
  var line = element('div', 'error-entry',
      (level === 'warning' ? '⚠ ' : '✖ ') + (message == null ? '' : String(message)));
  body.appendChild(line);
  body.scrollTop = body.scrollHeight;
  byId('errorModal').style.display = 'flex';
}

function closeErrorModal() {
  byId('errorModal').style.display = 'none';
  byId('errorModalBody').textContent = '';
}

function showScriptError(event) {
  showError('前端错误',
    String(event.message) + ' @ ' + String(event.filename || '') + ':' + (event.lineno || 0), 'error');
}

function showUnhandledRejection(event) {
  var reason = event.reason;
  showError('前端错误', reason && reason.message ? reason.message : String(reason), 'error');
}

function retryPullPendingErrors() {
  if (_pendingRetries >= PENDING_MAX_RETRIES) return;
  _pendingRetries++;
  setTimeout(pullPendingErrors, PENDING_RETRY_MS);
}

function pullPendingErrors() {
  if (!window.deskhost || !window.deskhost.api) {
    retryPullPendingErrors();
    return;
  }
  var answer;
  try {
    answer = deskhost.api.get_pending_errors();
  } catch (e) {
    retryPullPendingErrors();
    return;
  }
  answer.then(function (errors) {
    (errors || []).forEach(function (error) { showError(error[0], error[1], error[2]); });
  });
}

window.addEventListener('error', showScriptError);
window.addEventListener('unhandledrejection', showUnhandledRejection);
window.addEventListener('deskhostready', pullPendingErrors);
document.addEventListener('DOMContentLoaded', pullPendingErrors);
