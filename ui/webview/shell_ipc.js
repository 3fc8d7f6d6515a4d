// The shell's page API, injected into the top frame before any page script. Every message
// carries the run's token, which only this closure holds; the shell refuses messages without
// it, so frames of other origins (which can reach the message handler but not this closure)
// cannot call commands.
(function () {
  'use strict';
  if (window.top !== window || window.ShellIpc) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillory;
  if (!channel) return;
  const token = '@SHELL_TOKEN@';
  const post = channel.postMessage.bind(channel);
  const documentId = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join('');
  const handlers = new Map();
  let nextHandlerId = 1;

  function toError(reason) {
    if (reason instanceof Error) return reason;
    if (typeof reason === 'string') return new Error(reason);
    return new Error(reason && reason.message ? String(reason.message) : String(reason));
  }

  function send(command, args) {
    let message;
    try {
      message = JSON.stringify({ token, doc: documentId, cmd: String(command), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(toError(error));
    }
    return post(message).then(
      (reply) => (typeof reply === 'string' ? JSON.parse(reply) : null),
      (reason) => { throw toError(reason); });
  }

  function deliver(event, ids, payload) {
    for (const id of ids) {
      const handler = handlers.get(id);
      if (typeof handler !== 'function') continue;
      try {
        handler({ event, id, payload });
      } catch (error) {
        console.error('ShellIpc: handler of ' + event + ' failed', error);
      }
    }
  }
  Object.defineProperty(window, '__SHELL_IPC_DELIVER__', { value: deliver });

  const ShellIpc = Object.freeze({
    core: Object.freeze({
      invoke(command, args) {
        return send(command, args);
      },
    }),
    event: Object.freeze({
      listen(event, handler) {
        const id = nextHandlerId++;
        handlers.set(id, handler);
        return send('shell:event|listen', { event: String(event), handler: id }).then(
          () => id,
          (error) => { handlers.delete(id); throw error; });
      },
      unlisten(id) {
        handlers.delete(id);
        return send('shell:event|unlisten', { id }).then(() => undefined);
      },
      emit(event, payload) {
        return send('shell:event|emit', { event: String(event), payload: payload === undefined ? null : payload })
          .then(() => undefined);
      },
    }),
  });
  Object.defineProperty(window, 'ShellIpc', { value: ShellIpc, enumerable: true });
})();
