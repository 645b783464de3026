// The page interface. Runs at document start in the top frame, before any
// script of the page; defines the global only on the application's own HTML
// pages. Host events arrive through a non-writable dispatch hook.
//
// The run key never leaves this closure. Everything a call relies on is taken
// here, before the page can replace it, and the request is made of objects
// without a prototype, so that no getter, iterator or hook of the page runs
// with the key in reach. And only text or a checked byte array is ever sent:
// the engine cannot deliver a Blob or a File in a request body to the host
// (see read_request_body in body.cpp), so the key must not get to code that
// could send one.
//
// The host fills in each @NAME@ (policy.cpp, page_interface_script) and
// injects the script from its first line after this comment, as it stands.
(() => {
  'use strict';
  if (location.protocol !== '@SCHEME@:' || location.host !== 'localhost' || document.contentType !== 'text/html') return;
  const KEY = @KEY@, LABEL = @LABEL@, IPC = @IPC@, BAD_REQUEST = @BADREQUEST@;
  const MAX_BODY = @MAXBODY@, BYTES_TOO_LONG = @BYTESTOOLONG@;
  const LISTEN = @LISTEN@, DESTROY = @DESTROY@, CLOSE = @CLOSE@;

  const { apply, getPrototypeOf } = Reflect;
  const own = Object.getOwnPropertyDescriptor;
  const send = globalThis.fetch;
  const stringify = JSON.stringify, parse = JSON.parse, encode = encodeURIComponent, text = String;
  const typedArray = getPrototypeOf(Uint8Array.prototype);
  const arrayKind = own(typedArray, Symbol.toStringTag).get;
  const byteLength = own(typedArray, 'byteLength').get;
  const responseOk = own(Response.prototype, 'ok').get;
  const responseText = Response.prototype.text, responseBytes = Response.prototype.arrayBuffer;
  const responseHeaders = own(Response.prototype, 'headers').get, headersGet = Headers.prototype.get;
  const startsWith = String.prototype.startsWith, charCodeAt = String.prototype.charCodeAt, ByteArray = Uint8Array;
  // Bodies the host cannot be handed: each test throws for anything else.
  const unsendable = [own(Blob.prototype, 'size').get, FormData.prototype.has, URLSearchParams.prototype.has,
    own(ReadableStream.prototype, 'locked').get];
  const branded = (test, value) => { try { apply(test, value, ['']); return true; } catch (_) { return false; } };

  // Whether a text is longer in UTF-8, as it is sent, than the host takes.
  // JSON.stringify leaves no lone surrogate, so each unit of a pair counts 2.
  const overBound = (body) => {
    if (body.length > MAX_BODY) return true;
    if (body.length * 3 <= MAX_BODY) return false;
    let n = 0;
    for (let i = 0; i < body.length; i++) {
      const c = apply(charCodeAt, body, [i]);
      n += c < 0x80 ? 1 : c < 0x800 || (c >= 0xD800 && c <= 0xDFFF) ? 2 : 3;
    }
    return n > MAX_BODY;
  };

  const listeners = new Map();
  let nextId = 1;

  async function invoke(command, args) {
    for (let i = 0; i < unsendable.length; i++) if (branded(unsendable[i], args)) throw BAD_REQUEST;
    const raw = apply(arrayKind, args, []) === 'Uint8Array';
    // The engine would hold the whole of a body the host is bound to refuse
    // in the host's memory first: refuse it here, with the host's text.
    if (raw && apply(byteLength, args, []) > MAX_BODY) throw BYTES_TOO_LONG;
    const body = raw ? args : stringify(args == null ? {} : args);
    if (typeof body === 'string' && overBound(body)) throw BAD_REQUEST;
    const headers = { __proto__: null, 'Content-Type': raw ? 'application/octet-stream' : 'application/json' };
    headers[@KEYHEADER@] = KEY;
    if (raw) headers[@LENGTHHEADER@] = text(apply(byteLength, args, []));
    const init = { __proto__: null, method: 'POST', cache: 'no-store', headers, body: typeof body === 'string' || raw ? body : '{}' };
    const response = await send(IPC + '/' + encode(text(command)), init);
    // A binary reply is a byte array, as a byte array is sent.
    const type = apply(headersGet, apply(responseHeaders, response, []), ['Content-Type']) || '';
    if (apply(responseOk, response, []) && apply(startsWith, type, ['application/octet-stream']))
      return new ByteArray(await apply(responseBytes, response, []));
    const reply = await apply(responseText, response, []);
    if (!apply(responseOk, response, [])) throw reply;
    return reply === '' ? null : parse(reply);
  }

  async function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('handler must be a function');
    const id = nextId++;
    listeners.set(id, { event: String(event), handler });
    try {
      await invoke(LISTEN, { event: String(event), handler: id });
    } catch (error) {
      listeners.delete(id);
      throw error;
    }
    // Stopping is local: the host keeps no per-listener state worth undoing.
    return async () => { listeners.delete(id); };
  }

  const destroy = () => invoke(DESTROY, {}).then(() => undefined);

  function dispatch(event, payload) {
    const targets = [...listeners.entries()].filter(([, l]) => l.event === event);
    // Nobody wants to veto any more: close as the window would without a hook.
    if (event === CLOSE && targets.length === 0) { destroy().catch(() => {}); return; }
    for (const [id, l] of targets) {
      try {
        const result = l.handler({ event, id, payload });
        if (result && typeof result.then === 'function') result.then(undefined, () => {});
      } catch (_) { /* a listener's failure is its own */ }
    }
  }

  const currentWindow = Object.freeze({
    label: LABEL,
    onCloseRequested(handler) {
      return listen(CLOSE, async () => {
        let vetoed = false;
        await handler({ preventDefault() { vetoed = true; } });
        if (!vetoed) await destroy();
      });
    },
    destroy,
  });

  const api = {
    core: Object.freeze({ invoke }),
    window: Object.freeze({ getCurrentWindow: () => currentWindow }),
    event: Object.freeze({ listen }),
  };
  Object.defineProperty(globalThis, '__BILDKARTOTHEK__', { value: api, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(globalThis, '__BILDKARTOTHEK_DISPATCH__', { value: dispatch, enumerable: false, configurable: false, writable: false });
})();
