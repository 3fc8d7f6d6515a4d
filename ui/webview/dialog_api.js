// The dialog service's page API: the top frame's alert and confirm become native message
// boxes. alert returns at once; confirm answers with a promise of true (OK) or false.
(function () {
  'use strict';
  if (window.top !== window || !window.ShellIpc) return;
  const invoke = window.ShellIpc.core.invoke;
  const text = (args) => (args.length ? String(args[0]) : '');

  window.alert = function alert() {
    invoke('shell:dialog|message', { message: text(arguments), kind: 'info' }).catch(() => {});
  };
  window.confirm = function confirm() {
    return invoke('shell:dialog|message', { message: text(arguments), kind: 'confirm' }).then((ok) => ok === true);
  };
})();
