/*
 * Builds the page-side half of the bridge: a JavaScript template held as text, into which
 * bridge_script writes one view's label and token. In the script, invocations, shell operations
 * and events all go through call(), which adds the token, posts JSON text and settles its promise
 * from the reply's ok, value, bytes or error. Byte values inside an argument object leave the JSON
 * first: short ones ride beside it as base64, long ones are uploaded and named in `stashed` for
 * claim_stashed_arguments to resolve. Byte answers and events enter through __bytes and __deliver,
 * so those names and the message fields must match their callers.
 */
#include "shell/bridge_script.hpp"

#include "common/json.hpp"

namespace pixmaron::shell {

// The raw string lets the JavaScript stand unescaped, as long as the script never contains the
// closing delimiter itself. Uploads must finish before the invocation is posted, because
// claim_stashed_arguments refuses a key with parts still being read; hence invokeWith waits on
// Promise.all. A Uint8Array of 10 MiB goes as parts at offsets 0, 4194304 and 8388608, the last of
// 2 MiB, while one of 1048575 bytes stays base64. For events, the first handler of a name posts
// event.listen, later ones share its promise, and removing the last posts event.unlisten.
static const char* kTemplate = R"JS((function () {
  if (window.top !== window || location.protocol !== 'pixmaron:') return;
  if (window.pixmaron) return;
  const LABEL = __LABEL__;
  const TOKEN = __TOKEN__;
  const channel = window.webkit.messageHandlers.pixmaron;
  const post = channel.postMessage.bind(channel);
  function call(body, bytes) {
    body.token = TOKEN;
    if (bytes && Object.keys(bytes).length === 0) bytes = null;
    const text = JSON.stringify(body);
    return post(bytes ? { message: text, bytes: bytes } : text).then(function (raw) {
      const r = JSON.parse(raw);
      if (r.ok && typeof r.bytes === 'string') return takeArrived(r.bytes);
      if (r.ok) return r.value;
      throw r.error;
    });
  }
  // Answers that travel as bytes (invokeBytes) reach the page through the program's extension,
  // which hands them here before the reply that names them.
  // A picture's answer may bring its decoded pixels too: the page takes them once, for the bytes
  // of the latest picture only, so that pixels nobody asks for are not kept.
  const arrived = new Map();
  let picture = null;
  function takeArrived(id) {
    const got = arrived.get(id);
    arrived.delete(id);
    if (!got) throw 'The answer did not reach the page';
    const u8 = new Uint8Array(got.buffer);
    picture = got.pixels ? { bytes: u8, pixels: got.pixels, width: got.width, height: got.height } : null;
    return u8;
  }
  // The bytes as base64 text: text crosses to native code as it is, a typed array would not.
  function bytesToBase64(u8) {
    if (typeof u8.toBase64 === 'function') return u8.toBase64();
    let s = '';
    for (let i = 0; i < u8.length; i += 0x8000)
      s += String.fromCharCode.apply(null, u8.subarray(i, i + 0x8000));
    return btoa(s);
  }
  // Large bytes go ahead, in parts sent at once, as the bodies of requests to the shell, which
  // puts them together and keeps them for this view under a random key that the call then
  // names: far faster than text in the message. Each request copies its part when it is made.
  const SEND_AHEAD_FROM = 1 << 20;
  const PART = 4 << 20;
  const fetchBytes = window.fetch.bind(window);
  function randomKey() {
    const b = crypto.getRandomValues(new Uint8Array(16));
    return Array.from(b, function (x) { return (x + 256).toString(16).slice(1); }).join('');
  }
  function sendAhead(u8) {
    const key = randomKey();
    const parts = [];
    for (let at = 0; at < u8.length; at += PART) {
      parts.push(fetchBytes('pixmaron://localhost/.bytes', {
        method: 'POST',
        cache: 'no-store',
        body: u8.subarray(at, at + PART),
        headers: { 'X-Pixmaron-Token': TOKEN, 'X-Pixmaron-Stash': key,
                   'X-Pixmaron-Length': String(u8.length), 'X-Pixmaron-Offset': String(at) },
      }).then(function (r) { if (!r.ok) throw new Error(String(r.status)); }));
    }
    return Promise.all(parts).then(function () { return key; });
  }
  // Bytes handed over ahead of the call that takes them (sendBytes): the call names the ticket in
  // place of the bytes, and each ticket serves one call.
  const tickets = new WeakMap();
  function ticketFor(u8) {
    const ticket = Object.freeze({});
    const sent = u8.length < SEND_AHEAD_FROM ? null : sendAhead(u8);
    if (sent) sent.catch(function () {});
    tickets.set(ticket, { bytes: u8, sent: sent });
    return ticket;
  }
  function invokeWith(cmd, args, answer) {
    if (args instanceof ArrayBuffer) args = new Uint8Array(args);
    if (ArrayBuffer.isView(args)) {
      const bytes = Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      return call({ kind: 'invoke', cmd: String(cmd), bytes: bytes, answer: answer });
    }
    // Byte arguments (Uint8Array, ArrayBuffer) travel beside the JSON text, as base64 text;
    // large ones are sent ahead, and as base64 text after all if that fails.
    let bytes = null;
    const ahead = [];
    if (args && typeof args === 'object' && !Array.isArray(args)) {
      for (const key of Object.keys(args)) {
        let v = args[key];
        const held = v !== null && typeof v === 'object' ? tickets.get(v) : undefined;
        if (held) tickets.delete(v);
        else if (!(v instanceof Uint8Array || v instanceof ArrayBuffer)) continue;
        if (!bytes) {
          bytes = {};
          args = Object.assign({}, args);
        }
        const u8 = held ? held.bytes : v instanceof ArrayBuffer ? new Uint8Array(v) : v;
        delete args[key];
        const sent = held ? held.sent : u8.length < SEND_AHEAD_FROM ? null : sendAhead(u8);
        if (!sent) {
          bytes[key] = bytesToBase64(u8);
          continue;
        }
        ahead.push(sent.then(
          function (id) { return { key: key, id: id }; },
          function () { bytes[key] = bytesToBase64(u8); return null; }));
      }
    }
    const body = { kind: 'invoke', cmd: String(cmd), args: args === undefined ? {} : args,
                   answer: answer };
    if (ahead.length === 0) return call(body, bytes);
    return Promise.all(ahead).then(function (sent) {
      for (const s of sent) {
        if (!s) continue;
        if (!body.stashed) body.stashed = {};
        body.stashed[s.key] = s.id;
      }
      return call(body, bytes);
    });
  }
  const listeners = new Map();
  const pending = new Map();
  const api = {
    label: LABEL,
    invoke: function (cmd, args) { return invokeWith(cmd, args, undefined); },
    // The same call, for a command that answers base64 text or a base64 data URL: resolves with
    // its bytes as a Uint8Array where the program can send them so, else with the text itself.
    invokeBytes: function (cmd, args) { return invokeWith(cmd, args, 'bytes'); },
    // The same for a command that answers a PNG the page is to show: its decoded pixels may
    // come beside the bytes, for takePixels.
    invokePicture: function (cmd, args) { return invokeWith(cmd, args, 'picture'); },
    // The RGBA pixels of the PNG `u8` that the latest picture answer brought, as an ImageData,
    // once; null when it brought none or they were taken.
    takePixels: function (u8) {
      if (!picture || picture.bytes !== u8) return null;
      const p = picture;
      picture = null;
      return new ImageData(new Uint8ClampedArray(p.pixels), p.width, p.height);
    },
    listen: function (event, handler) {
      event = String(event);
      let set = listeners.get(event);
      let ready;
      if (!set) {
        set = new Set();
        listeners.set(event, set);
        ready = call({ kind: 'shell', op: 'event.listen', args: { event: event } }).catch(function (e) {
          listeners.delete(event);
          pending.delete(event);
          throw e;
        });
        pending.set(event, ready);
      } else {
        ready = pending.get(event) || Promise.resolve();
      }
      set.add(handler);
      return ready.then(function () {
        let done = false;
        return function unlisten() {
          if (done) return;
          done = true;
          set.delete(handler);
          if (set.size === 0 && listeners.get(event) === set) {
            listeners.delete(event);
            pending.delete(event);
            call({ kind: 'shell', op: 'event.unlisten', args: { event: event } }).catch(function () {});
          }
        };
      });
    },
    emit: function (event, payload) {
      return call({ kind: 'shell', op: 'event.emit',
                    args: { event: String(event), payload: payload === undefined ? null : payload } })
        .then(function () {});
    },
    // Starts handing the bytes to native code now; the answer stands for them in the arguments
    // of the one call that takes them. The bytes must not change until that call is made.
    sendBytes: function (u8) {
      if (u8 instanceof ArrayBuffer) u8 = new Uint8Array(u8);
      if (!(u8 instanceof Uint8Array)) throw new TypeError('sendBytes takes a Uint8Array');
      return ticketFor(u8);
    },
    shell: function (op, args) {
      return call({ kind: 'shell', op: String(op), args: args === undefined ? {} : args });
    },
    assetUrl: function (path) {
      return 'asset://localhost/' + encodeURIComponent(String(path));
    },
  };
  Object.defineProperty(api, '__bytes', {
    value: function (id, buffer, pixels, width, height) {
      arrived.set(String(id), { buffer: buffer, pixels: pixels instanceof ArrayBuffer ? pixels : null,
                                width: width, height: height });
    },
  });
  Object.defineProperty(api, '__deliver', {
    value: function (event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const fn of Array.from(set)) {
        try { fn({ event: event, payload: payload }); } catch (e) { console.error('[bridge:listen]', e); }
      }
    },
  });
  Object.freeze(api);
  Object.defineProperty(window, 'pixmaron', { value: api, writable: false, configurable: false });
})();
)JS";

// The result belongs to one view, since both values become constants inside it: a view with
// another label or token needs its own call. Both strings must be valid UTF-8, because dump()
// throws on other bytes and the exception passes through to the caller. Empty strings are accepted
// and become empty JavaScript strings.
std::string bridge_script(const std::string& label, const std::string& token) {
  // Works on a fresh copy, so the template keeps its markers and the next call can fill them with
  // other values.
  std::string s = kTemplate;
  // Edits s in place through the reference capture. The key is the bare marker without quotes
  // around it, because the quotes come with the value that replaces it.
  auto put = [&](const std::string& key, const std::string& value) {
    // Finds the first occurrence only, so a marker must stand once in the template; a second one
    // would be left in the script as an undefined JavaScript name.
    auto pos = s.find(key);
    // A marker that is not found is skipped without an error, so renaming one in the template
    // means renaming it in the calls below too. Going through json gives a quoted and escaped
    // literal: the label main turns `const LABEL = __LABEL__;` into `const LABEL = "main";`, and a
    // double quote or backslash inside a value cannot end the string early.
    if (pos != std::string::npos) s.replace(pos, key.size(), json(value).dump());
  };
  // The page can read this value back as window.pixmaron.label.
  put("__LABEL__", label);
  // Must be the same token that the view carries under kViewTokenKey: the script sends it as
  // X-Pixmaron-Token with each uploaded part, and receive_byte_upload answers 403 when the two
  // differ. It is also half of the key that the parts are stored under, so claim_stashed_arguments
  // finds them only when it is given this token. Unlike the label, it is not put on the api object
  // and stays a constant inside the script's function.
  put("__TOKEN__", token);
  return s;
}

}  // namespace pixmaron::shell
