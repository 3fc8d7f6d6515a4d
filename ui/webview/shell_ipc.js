// The shell's page API, injected into the top frame's main world before any page script. It
// holds no key to the shell: each call goes as a DOM event to the shell's own script world
// (command_relay.js), which alone reaches the shell, and the answer comes back as another.
// Frames of other origins cannot send events to this window, so they cannot call commands.
(function () {
  'use strict';
  if (window.top !== window || window.ShellIpc) return;
  const dispatch = window.dispatchEvent.bind(window);
  const Custom = window.CustomEvent;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const waiting = new Map();  // call number -> {resolve, reject}
  const handlers = new Map();
  let nextCallId = 1;
  let nextHandlerId = 1;

  function toError(reason) {
    if (reason instanceof Error) return reason;
    if (typeof reason === 'string') return new Error(reason);
    return new Error(reason && reason.message ? String(reason.message) : String(reason));
  }

  window.addEventListener('quillory-shell-answer', (event) => {
    if (typeof event.detail !== 'string') return;
    let answer;
    try {
      answer = parse(event.detail);
    } catch (error) {
      return;
    }
    const call = answer && waiting.get(answer.id);
    if (!call) return;
    waiting.delete(answer.id);
    if (answer.ok === true) call.resolve(answer.value);
    else call.reject(toError(answer.value));
  });

  function send(command, args) {
    let detail;
    const id = nextCallId++;
    try {
      detail = stringify({ id, cmd: String(command), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(toError(error));
    }
    return new Promise((resolve, reject) => {
      waiting.set(id, { resolve, reject });
      dispatch(new Custom('quillory-shell-call', { detail }));
    });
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
