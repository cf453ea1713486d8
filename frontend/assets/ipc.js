// Client for the native side. The desktop shell installs the bridge before any
// page script runs:
//
//   window.__PLOVARIX_IPC__ = {
//     // Runs a command; resolves with its JSON result (an ArrayBuffer for a
//     // binary answer), rejects with its error string. `args` given as an
//     // ArrayBuffer or typed array travels as the raw request body.
//     invoke(cmd: string, args: object, headers: object): Promise<any>,
//     // Calls handler({ event, id, payload }) for each event; resolves with a function that stops listening.
//     listen(event: string, handler: (message) => void): Promise<() => void>,
//   };

function bridge() {
  const ipc = window.__PLOVARIX_IPC__;
  if (!ipc || typeof ipc.invoke !== "function" || typeof ipc.listen !== "function") {
    throw new Error("the native bridge is not available");
  }
  return ipc;
}

export function invoke(cmd, args = {}, headers = {}) {
  try {
    return Promise.resolve(bridge().invoke(cmd, args, headers));
  } catch (error) {
    return Promise.reject(error.message);
  }
}

export function listen(event, handler) {
  try {
    return Promise.resolve(bridge().listen(event, handler));
  } catch (error) {
    return Promise.reject(error.message);
  }
}

export function hasBridge() {
  return Boolean(window.__PLOVARIX_IPC__);
}
