// The JavaScript half of the page build's platform layer (an emscripten library).
// DEFLATE comes from the pako 2.x instance the loader hands the module as `pako`;
// randomness from crypto.getRandomValues. Everything here runs synchronously inside an
// engine call, so no engine memory is allocated while a view into it is held.
mergeInto(LibraryManager.library, {
  $tarvikWaiting: { chunks: [], size: 0 },

  tarvik_js_inflate_raw__deps: ["$tarvikWaiting"],
  tarvik_js_inflate_raw: function (input, size, cap, consumedOut, producedOut) {
    input >>>= 0;
    size >>>= 0;
    cap >>>= 0;
    var pako = Module["pako"];
    var stop = {};
    var chunks = [];
    var total = 0;
    var over = false;
    var inflater = new pako.Inflate({ raw: true, chunkSize: 65536 });
    // Chunks arrive one output buffer at a time; the first that would pass the cap
    // ends the push at once, so a small stream cannot inflate into a huge one. What fits
    // below the cap is kept for a caller that wants the stream's head.
    inflater.onData = function (chunk) {
      if (chunk.length > cap - total) {
        over = true;
        if (cap > total) {
          chunks.push(chunk.subarray(0, cap - total));
          total = cap;
        }
        throw stop;
      }
      chunks.push(chunk);
      total += chunk.length;
    };
    try {
      inflater.push(HEAPU8.subarray(input, input + size), false);
    } catch (e) {
      if (e !== stop) throw e;
    }
    var strm = inflater.strm;
    var status;
    if (over) status = 3;
    else if (inflater.ended && inflater.err === 0) status = 0;
    else if (inflater.ended) status = 2;
    else status = 1;
    // Data that stops early keeps what it produced (the caller may want the prefix),
    // including the part still in the inflater's output buffer.
    if ((status === 1 || status === 2) && strm.output && strm.next_out) {
      var pending = strm.output.slice(0, strm.next_out);
      chunks.push(pending);
      total += pending.length;
    }
    HEAPU32[consumedOut >>> 2] = status === 0 ? strm.next_in : 0;
    HEAPU32[producedOut >>> 2] = total;
    tarvikWaiting.chunks = chunks;
    tarvikWaiting.size = total;
    return status;
  },

  // pako's output buffer is the engine memory itself: the compressed data lands in the
  // caller's buffer with no chunks and no copies. Nothing in pako calls into the engine,
  // so the memory cannot grow (and HEAPU8 stay valid) while it writes.
  tarvik_js_deflate_raw: function (input, size, level, out, room) {
    input >>>= 0;
    size >>>= 0;
    out >>>= 0;
    room >>>= 0;
    var deflater = new Module["pako"].Deflate({ level: level, raw: true });
    var strm = deflater.strm;
    strm.output = HEAPU8;
    strm.next_out = out;
    strm.avail_out = room;
    deflater.onData = function () {};
    deflater.onEnd = function () {};
    deflater.push(HEAPU8.subarray(input, input + size), true);
    // Past the room pako moves on to buffers of its own: too little room (never with
    // the worst case the caller allows for).
    if (strm.output !== HEAPU8) return room + 1;
    return strm.next_out - out;
  },

  tarvik_js_take_output__deps: ["$tarvikWaiting"],
  tarvik_js_take_output: function (out) {
    out >>>= 0;
    var chunks = tarvikWaiting.chunks;
    tarvikWaiting.chunks = [];
    tarvikWaiting.size = 0;
    if (!out) return;
    for (var i = 0; i < chunks.length; i++) {
      HEAPU8.set(chunks[i], out);
      out += chunks[i].length;
    }
  },

  tarvik_js_now_ms: function () {
    var p = globalThis.performance;
    return p && typeof p.now === "function" ? p.now() : Date.now();
  },

  tarvik_js_random: function (out, size) {
    out >>>= 0;
    size >>>= 0;
    try {
      var c = globalThis.crypto;
      // getRandomValues fills at most 65,536 bytes per call.
      for (var at = 0; at < size; at += 65536) {
        c.getRandomValues(HEAPU8.subarray(out + at, out + Math.min(size, at + 65536)));
      }
      return 1;
    } catch (e) {
      return 0;
    }
  },
});
