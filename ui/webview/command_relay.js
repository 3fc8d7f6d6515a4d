// The shell's end of the command channel, in a script world of the shell's own in the top
// frame. Only this world reaches the shell's message handler: frames of other origins cannot
// post to it at all, and the main world's scripts see neither the handler nor the run's token,
// which only this closure holds. The main world's ShellIpc (shell_ipc.js) hands each call over
// as a DOM event on the window, whose detail is the call's JSON text; the answer comes back the
// same way, under the call's number.
(function () {
  'use strict';
  if (window.top !== window) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillory;
  if (!channel) return;
  const token = '@SHELL_TOKEN@';
  const post = channel.postMessage.bind(channel);
  const documentId = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join('');

  function answer(id, ok, valueJson) {
    const detail = '{"id":' + id + ',"ok":' + ok + ',"value":' + valueJson + '}';
    window.dispatchEvent(new CustomEvent('quillory-shell-answer', { detail }));
  }

  function relay(event) {
    if (typeof event.detail !== 'string') return;
    let call;
    try {
      call = JSON.parse(event.detail);
    } catch (error) {
      return;
    }
    if (!call || !Number.isSafeInteger(call.id)) return;
    const id = call.id;
    let message;
    try {
      message = JSON.stringify({ token, doc: documentId, cmd: String(call.cmd), args: call.args === undefined ? {} : call.args });
    } catch (error) {
      answer(id, false, JSON.stringify(String(error)));
      return;
    }
    // The shell's reply is its own JSON text: it goes on as it is, parsed once, by the page.
    post(message).then(
      (reply) => answer(id, true, typeof reply === 'string' ? reply : 'null'),
      (reason) => answer(id, false, JSON.stringify(reason && reason.message ? String(reason.message) : String(reason))));
  }

  window.addEventListener('quillory-shell-call', relay);
})();
