/*
 * Builds the JavaScript text that the host places into pages. A window's set is a bridge script
 * carrying its label, followed by two constant scripts that call that bridge. Messages from the
 * page leave through the bridge's post function, either straight to WebView2 or as a document
 * event that the script from relay picks up, and answers are matched to their calls by id. The
 * list of distinct scripts is made through the same functions as a single window's set, so both
 * hold identical text.
 */
#include "core/placed_scripts.hpp"

#include "core/window_layout.hpp"

#include <algorithm>

namespace tavrell::placed_scripts {
namespace {

// Calls: {"id":N,"cmd":…,"args":{…}}; emits: {"emit":…,"payload":…}. The host answers a call
// with __reply({"id":N,"ok":…} | {"id":N,"err":"…"}) and delivers events with
// __dispatch(name, payload).
constexpr std::string_view bridge_body = R"js(
  const post = (() => {
    const wv = window.chrome && window.chrome.webview;
    if (wv) return (text) => wv.postMessage(text);
    // WebKitGTK: the transport lives in a script world of its own, in the top frame only. Its
    // script takes each message as an event of this document and cancels the event to say so;
    // what it could not take yet (it may start after this script) waits for its "ready".
    const waiting = [];
    const send = (text) =>
      !document.dispatchEvent(new CustomEvent('tavrell-post', { detail: text, cancelable: true }));
    document.addEventListener('tavrell-ready', () => { for (const text of waiting.splice(0)) send(text); });
    return (text) => { if (!send(text)) waiting.push(text); };
  })();
  let nextId = 1;
  const pending = new Map();
  const listeners = new Map();
  const bridge = {
    label,
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        try {
          post(JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args }));
        } catch (e) {
          pending.delete(id);
          reject(e instanceof Error ? e : new Error(String(e)));
        }
      });
    },
    listen(event, handler) {
      const name = String(event);
      let set = listeners.get(name);
      if (!set) { set = new Set(); listeners.set(name, set); }
      const entry = (payload) => handler(payload);
      set.add(entry);
      return () => { set.delete(entry); };
    },
    emit(event, payload) {
      post(JSON.stringify({ emit: String(event), payload: payload === undefined ? null : payload }));
    },
    __reply(message) {
      const call = pending.get(message && message.id);
      if (!call) return;
      pending.delete(message.id);
      if ('err' in message) call.reject(new Error(String(message.err)));
      else call.resolve(message.ok);
    },
    __dispatch(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const handler of [...set]) {
        try { handler(payload); } catch (e) { setTimeout(() => { throw e; }); }
      }
    },
  };
  Object.defineProperty(window, '__TAVRELL__', { value: Object.freeze(bridge), enumerable: false, configurable: false, writable: false });
})();
)js";

// Links opened with target "_blank", Ctrl or Shift go to the system's default handler.
constexpr std::string_view link_handler_script = R"js((() => {
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  document.addEventListener('click', (event) => {
    let node = event.target;
    while (node && !(node instanceof HTMLAnchorElement)) node = node.parentElement;
    if (!node) return;
    const url = node.href;
    if (!url || !schemes.some((s) => url.startsWith(s))) return;
    if (node.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    event.preventDefault();
    window.__TAVRELL__.invoke('opener_open_url', { url }).catch(() => {});
  });
})();
)js";

// window.Notification backed by the host's desktop notifications.
constexpr std::string_view notification_script = R"js((() => {
  const host = window.__TAVRELL__;
  let permission = 'default';
  const ask = () => host.invoke('notification_is_permission_granted', {}).then(
    (granted) => { if (permission === 'default') permission = granted ? 'granted' : 'denied'; return permission; },
    () => permission);
  class HostNotification extends EventTarget {
    constructor(title, options = {}) {
      super();
      this.title = String(title);
      this.body = options && options.body != null ? String(options.body) : '';
      this.tag = options && options.tag != null ? String(options.tag) : '';
      this.onclick = null; this.onshow = null; this.onerror = null; this.onclose = null;
      host.invoke('notification_notify', { title: this.title, body: this.body }).catch(() => {});
    }
    close() {}
    static get permission() { return permission; }
    static async requestPermission(callback) {
      let answer = 'denied';
      try { answer = String(await host.invoke('notification_request_permission', {})); } catch {}
      permission = answer;
      if (typeof callback === 'function') callback(answer);
      return answer;
    }
  }
  Object.defineProperty(window, 'Notification', { value: HostNotification, configurable: true, writable: true });
  ask();
})();
)js";

} // namespace

// Bytes from 0x80 up are copied unchanged, so UTF-8 text keeps its form. Quotes and backslashes
// are escaped so that a label cannot end the literal early when bridge puts it into its script.
std::string json_string(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    // Plain char may be signed: taken as a negative number, a UTF-8 byte would pass for a control
    // character and index hex out of range.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (c < 0x20 || c == 0x7F) {
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
      } else {
        out += ch;
      }
    }
  }
  out += '"';
  return out;
}

// Opens the function that the last line of bridge_body closes, and declares the label constant
// that the body puts into the bridge object. The early return matters when the script runs twice
// in one document: the global is neither writable nor configurable, so defining it again would
// throw.
std::string bridge(std::string_view label) {
  return "(() => {\n  if (window.__TAVRELL__) return;\n  const label = " + json_string(label) +
         ";" + std::string(bridge_body);
}

// The listener has to be in place before "tavrell-ready" is sent. That event makes the bridge send
// its waiting messages at once and drop them from its queue whatever the outcome, so a later
// listener would miss them. Cancelling an event tells the bridge that the message was taken; an
// event whose detail is not a string stays uncancelled.
std::string relay() {
  return "(() => {\n"
         "  const transport = window.webkit.messageHandlers." +
         std::string(message_handler) +
         ";\n"
         "  document.addEventListener('tavrell-post', (event) => {\n"
         "    if (typeof event.detail !== 'string') return;\n"
         "    event.preventDefault();\n"
         "    transport.postMessage(event.detail);\n"
         "  });\n"
         "  document.dispatchEvent(new CustomEvent('tavrell-ready'));\n"
         "})();\n";
}

// The view refers to a constant with static storage, so it stays valid for the whole run. The text
// holds no label and is the same for every window.
std::string_view link_handler() {
  return link_handler_script;
}
std::string_view notifications() {
  return notification_script;
}

// The bridge goes first. The link handler looks it up at the time of a click, but the notification
// script calls it while it loads and would throw without it.
std::vector<std::string> for_window(std::string_view label) {
  return {bridge(label), std::string(link_handler()), std::string(notifications())};
}

// The bridge text differs by label while the other two scripts do not: three distinct labels give
// nine scripts, of which five are kept.
std::vector<std::string> all() {
  std::vector<std::string> out;
  // Every label the host ever gives a window: "main" and one per overlay section.
  std::vector<std::string> labels{std::string(layout::main_label)};
  // Labels come from the window settings, not from a list of their own, so a new overlay spec is
  // covered without a change here.
  for (const auto& spec : layout::OVERLAY_SPECS)
    labels.push_back(layout::overlay_window_settings(spec).label);
  // Scripts stay in order of first appearance. A script is moved out after the search has compared
  // it.
  for (const auto& label : labels)
    for (auto& script : for_window(label))
      if (std::find(out.begin(), out.end(), script) == out.end()) out.push_back(std::move(script));
  return out;
}

} // namespace tavrell::placed_scripts
