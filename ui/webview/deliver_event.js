// The body of the function the shell calls to deliver one event to the top frame's listeners
// (webkit_web_view_call_async_javascript_function). Its three arguments are JSON texts: the
// event's name, the ids of its listeners and the payload.
window.__SHELL_IPC_DELIVER__(JSON.parse(event), JSON.parse(listeners), JSON.parse(payload));
