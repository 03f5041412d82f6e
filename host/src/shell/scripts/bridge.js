// The host bridge: defined at document start, before the page's own scripts.
(function () {
  'use strict';
  if (window.vantrelHost) return;
  var KEY = '@KEY@';
  var MEDIA_BASE = '@MEDIA_BASE@';
  // Put there by the web-process side of the shell; taken before any page script can reach it.
  var send = window.__vantrelSend;
  delete window.__vantrelSend;

  // Replies come back as the JSON value, an ArrayBuffer, or a rejection with the host's text.
  function raw(body) {
    if (typeof send !== 'function') return Promise.reject('the host bridge is not connected');
    return new Promise(function (resolve, reject) { send(JSON.stringify(body), resolve, reject); });
  }

  function call(route, body) {
    body.route = route;
    body.key = KEY;
    return raw(body);
  }

  var listeners = Object.create(null);
  var host = {
    invoke: function (cmd, args) {
      return call('invoke', { cmd: String(cmd), args: args === undefined ? {} : args });
    },
    call: function (group, cmd, args) {
      return call('shell', { group: String(group), cmd: String(cmd), args: args === undefined ? {} : args });
    },
    mediaUrl: function (path, scheme) {
      scheme = scheme || 'media';
      var enc = encodeURIComponent(path);
      return scheme === 'media' && MEDIA_BASE ? MEDIA_BASE + enc : scheme + '://localhost/' + enc;
    },
    event: {
      listen: function (name, handler) {
        return host.call('events', 'listen', { event: String(name) }).then(function (id) {
          listeners[id] = handler;
          return function () { return host.event.unlisten(name, id); };
        });
      },
      unlisten: function (name, id) {
        delete listeners[id];
        return host.call('events', 'unlisten', { event: String(name), id: id });
      },
      emit: function (name, payload) {
        return host.call('events', 'emit', { event: String(name), payload: payload === undefined ? null : payload });
      },
      emitTo: function (target, name, payload) {
        return host.call('events', 'emit_to', { target: String(target), event: String(name), payload: payload === undefined ? null : payload });
      }
    }
  };
  Object.defineProperty(host, '_send', { value: raw });
  // The shell delivers events through this; it carries the run's key like every call.
  Object.defineProperty(host, '_deliver', {
    value: function (key, id, name, payload) {
      if (key !== KEY || !listeners[id]) return;
      try { listeners[id]({ event: name, id: id, payload: payload }); } catch (e) { console.error(e); }
    }
  });
  Object.defineProperty(window, 'vantrelHost', { value: host, enumerable: true });
})();
