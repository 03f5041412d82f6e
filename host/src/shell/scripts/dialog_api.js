// The dialog service's operations on the host bridge.
(function () {
  'use strict';
  var h = window.vantrelHost;
  if (!h || h.dialog) return;
  var call = h.call;
  Object.defineProperty(h, 'dialog', {
    enumerable: true,
    value: Object.freeze({
      // options: directory, multiple, title, defaultPath; gives a path, a list, or null
      open: function (options) { return call('dialog', 'open', options || {}); },
      save: function (options) { return call('dialog', 'save', options || {}); },
      // options: title, kind ("info", "warning", "error"), buttons ("ok", "okCancel")
      message: function (message, options) {
        var o = Object.assign({}, options || {}, { message: String(message) });
        return call('dialog', 'message', o);
      }
    })
  });
})();
