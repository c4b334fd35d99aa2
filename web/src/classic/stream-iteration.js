// Asynchronous iteration of readable streams, for web engines whose streams lack it (WebKitGTK).
// This file is also inlined into the classic /theme-init.js, so it stays plain JavaScript.
export function addStreamIteration(scope) {
  var Stream = scope && scope.ReadableStream;
  if (typeof Stream !== "function") return;
  var proto = Stream.prototype;
  var hasValues = typeof proto.values === "function";
  var hasIterator = typeof proto[Symbol.asyncIterator] === "function";
  if (hasValues && hasIterator) return;

  function values(options) {
    var preventCancel = Boolean(options && options.preventCancel);
    var reader = this.getReader();
    var finished = false;
    function finish() {
      finished = true;
      reader.releaseLock();
    }
    return {
      next: function () {
        if (finished) return Promise.resolve({ done: true, value: undefined });
        return reader.read().then(
          function (result) {
            if (result.done) {
              finish();
              return { done: true, value: undefined };
            }
            return { done: false, value: result.value };
          },
          function (error) {
            finish();
            throw error;
          }
        );
      },
      return: function (value) {
        if (finished) return Promise.resolve({ done: true, value: value });
        finished = true;
        var cancelled = preventCancel ? Promise.resolve() : reader.cancel(value);
        return cancelled.then(
          function () {
            reader.releaseLock();
            return { done: true, value: value };
          },
          function (error) {
            reader.releaseLock();
            throw error;
          }
        );
      },
      [Symbol.asyncIterator]: function () {
        return this;
      },
    };
  }

  if (!hasValues) Object.defineProperty(proto, "values", { value: values, writable: true, configurable: true });
  if (!hasIterator) {
    Object.defineProperty(proto, Symbol.asyncIterator, { value: proto.values, writable: true, configurable: true });
  }
}
