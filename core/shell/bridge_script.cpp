/*
 * Holds the page bridge as one JavaScript text for the host to inject into each page.
 */
#include "core/shell/bridge_script.h"

namespace vox {

// The script stops at once when a bridge already exists or no channel is found. Call ids pair the
// random sitzung prefix with a counter, so an answer from another page load finds no entry in
// offen and is ignored; listener ids share that counter. A call whose arguments cannot be
// stringified is rejected without being sent. A throwing handler is logged, and the other handlers
// still run. The window properties are defined non-writable and non-configurable, so page code
// cannot replace them.
const char* const bridge_script = R"JS((function () {
  'use strict';
  if (window.__VOXTRELLIS__) return;
  const webkit = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.voxtrellis;
  const kanal = window.__voxtrellisKanal ||
    (webkit && { senden: function (id, text) { webkit.postMessage(text); } });
  if (!kanal) return;
  const sitzung = Math.random().toString(36).slice(2) + Date.now().toString(36);
  const offen = new Map();
  const hoerer = new Map();
  let naechste = 1;
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      const id = sitzung + ':' + (naechste++);
      offen.set(id, { resolve: resolve, reject: reject });
      let text;
      try {
        text = JSON.stringify({ id: id, cmd: String(cmd), args: args === undefined || args === null ? {} : args });
      } catch (e) {
        offen.delete(id);
        reject(String(e));
        return;
      }
      kanal.senden(id, text);
    });
  }
  function listen(event, handler) {
    const id = naechste++;
    hoerer.set(id, { event: String(event), handler: handler });
    return Promise.resolve(function () { hoerer.delete(id); });
  }
  Object.defineProperty(window, '__voxtrellisAnswer', {
    value: function (id, resolved, value) {
      const wartend = offen.get(id);
      if (!wartend) return;
      offen.delete(id);
      (resolved ? wartend.resolve : wartend.reject)(value);
    }
  });
  Object.defineProperty(window, '__voxtrellisEmit', {
    value: function (event, payload) {
      hoerer.forEach(function (h) {
        if (h.event !== event) return;
        try { h.handler({ event: event, payload: payload }); } catch (e) { console.error(e); }
      });
    }
  });
  Object.defineProperty(window, '__VOXTRELLIS__', {
    value: Object.freeze({ invoke: invoke, listen: listen })
  });
})();)JS";

}  // namespace vox
