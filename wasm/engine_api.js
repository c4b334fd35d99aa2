// Appended to the module (emscripten --post-js): the entry points the page's engine code
// and the Node drivers call. Bytes are copied once into an engine buffer and once out;
// a module that stopped (out of memory, a failed check) refuses every later call.
var tarvikEncoder = new TextEncoder();
var tarvikDecoder = new TextDecoder();
var tarvikBroken = null;

// Anything thrown out of engine code (an abort, or a C++ exception, which this build
// cannot catch and which leaves the module's stack unwound) ends the module.
function tarvikCall(body) {
  if (tarvikBroken) throw tarvikBroken;
  try {
    return body();
  } catch (e) {
    var why = e instanceof Error ? e.message : "an uncaught C++ exception";
    tarvikBroken = new Error("The PDF engine stopped: " + why);
    tarvikBroken.name = "EngineAbort";
    throw tarvikBroken;
  }
}

// 0 when the engine has no memory left for the bytes.
function tarvikBufferFrom(bytes) {
  var size = bytes ? bytes.length >>> 0 : 0;
  var buffer = Module["_tarvik_buffer_new"](size) >>> 0;
  if (buffer && size) HEAPU8.set(bytes, Module["_tarvik_buffer_data"](buffer) >>> 0);
  return buffer;
}

// An engine that cannot even answer has stopped.
function tarvikNoAnswer() {
  var e = new Error("The PDF engine stopped: out of memory");
  e.name = "EngineAbort";
  return e;
}

function tarvikBufferTake(buffer) {
  var data = Module["_tarvik_buffer_data"](buffer) >>> 0;
  var size = Module["_tarvik_buffer_size"](buffer) >>> 0;
  var out = HEAPU8.slice(data, data + size);
  Module["_tarvik_buffer_free"](buffer);
  return out;
}

// Text in engine memory for the length of one call.
function tarvikWithText(text, body) {
  var utf8 = tarvikEncoder.encode(text);
  var ptr = Module["_malloc"](utf8.length + 1) >>> 0;
  if (!ptr) throw tarvikNoAnswer();
  HEAPU8.set(utf8, ptr);
  try {
    return body(ptr, utf8.length);
  } finally {
    Module["_free"](ptr);
  }
}

function tarvikReadAnswer(answer) {
  if (!answer) throw tarvikNoAnswer();
  var words = answer >>> 2;
  var ok = HEAPU32[words] !== 0;
  var textPtr = HEAPU32[words + 1];
  var text = tarvikDecoder.decode(HEAPU8.subarray(textPtr, textPtr + HEAPU32[words + 2]));
  var bytesBuffer = HEAPU32[words + 3];
  var bytes = null;
  if (bytesBuffer) {
    var data = Module["_tarvik_buffer_data"](bytesBuffer) >>> 0;
    bytes = HEAPU8.slice(data, data + (Module["_tarvik_buffer_size"](bytesBuffer) >>> 0));
  }
  Module["_tarvik_answer_free"](answer);
  return { ok: ok, text: text, bytes: bytes };
}

// runJobText(job, input, optionsJson, extraSources) -> {ok, text, bytes}: the answer as
// tarvik-job prints it (the report, or the failure answer) with the document's bytes.
// A job whose bytes do not fit in engine memory gets the engine's out-of-memory answer.
Module["runJobText"] = function (job, input, optionsJson, extraSources) {
  return tarvikCall(function () {
    return tarvikWithText(String(job), function (jobPtr, jobSize) {
      return tarvikWithText(optionsJson, function (optPtr, optSize) {
        var outOfMemory = function () {
          return tarvikReadAnswer(Module["_tarvik_out_of_memory"](jobPtr, jobSize, optPtr, optSize));
        };
        var extras = 0;
        if (extraSources && extraSources.length) {
          extras = Module["_tarvik_extras_new"]() >>> 0;
          if (!extras) return outOfMemory();
          for (var i = 0; i < extraSources.length; i++) {
            var source = extraSources[i];
            var buffer = tarvikBufferFrom(source.bytes);
            var added = buffer && tarvikWithText(String(source.key), function (p, n) {
              return Module["_tarvik_extras_add"](extras, p, n, buffer);
            });
            if (!added) {
              Module["_tarvik_extras_free"](extras);
              return outOfMemory();
            }
          }
        }
        var inputBuffer = tarvikBufferFrom(input);
        if (!inputBuffer) {
          if (extras) Module["_tarvik_extras_free"](extras);
          return outOfMemory();
        }
        return tarvikReadAnswer(Module["_tarvik_run_job"](jobPtr, jobSize, inputBuffer, optPtr, optSize, extras));
      });
    });
  });
};

// runJob(job, input, options, extraSources) -> {ok: true, report, bytes} or
// {ok: false, error}: error is the failure answer (code, message, retryable, details and
// any extra details).
Module["runJob"] = function (job, input, options, extraSources) {
  var answer = Module["runJobText"](job, input, JSON.stringify(options === undefined ? {} : options), extraSources);
  var value = JSON.parse(answer.text);
  if (answer.ok) return { ok: true, report: value, bytes: answer.bytes };
  return { ok: false, error: value };
};

// inspectPdfPages(bytes, options) -> {ok: true, inspection} or {ok: false, error}; `text`
// is the answer as the native driver prints it.
Module["inspectPdfPages"] = function (bytes, options) {
  return tarvikCall(function () {
    return tarvikWithText(JSON.stringify(options === undefined || options === null ? {} : options), function (p, n) {
      var buffer = tarvikBufferFrom(bytes);
      if (!buffer) return { ok: false, error: "out of memory" };
      var answer = tarvikReadAnswer(Module["_tarvik_inspect_pdf_pages"](buffer, p, n));
      var value = JSON.parse(answer.text);
      return answer.ok ? { ok: true, inspection: value, text: answer.text } : { ok: false, error: value.error, text: answer.text };
    });
  });
};

// editPdfPages(bytes, sources [{id, data}], plan) -> {ok: true, bytes, notices, notice?}
// or {ok: false, error}.
Module["editPdfPages"] = function (bytes, sources, plan) {
  return tarvikCall(function () {
    return tarvikWithText(JSON.stringify(plan === undefined ? null : plan), function (p, n) {
      var extras = Module["_tarvik_extras_new"]() >>> 0;
      if (!extras) return { ok: false, error: "out of memory" };
      var list = sources || [];
      for (var i = 0; i < list.length; i++) {
        var buffer = tarvikBufferFrom(list[i].data);
        var added = buffer && tarvikWithText(String(list[i].id), function (kp, kn) {
          return Module["_tarvik_extras_add"](extras, kp, kn, buffer);
        });
        if (!added) {
          Module["_tarvik_extras_free"](extras);
          return { ok: false, error: "out of memory" };
        }
      }
      var input = tarvikBufferFrom(bytes);
      if (!input) {
        Module["_tarvik_extras_free"](extras);
        return { ok: false, error: "out of memory" };
      }
      var answer = tarvikReadAnswer(Module["_tarvik_edit_pdf_pages"](input, extras, p, n));
      var value = JSON.parse(answer.text);
      if (!answer.ok) return { ok: false, error: value.error, text: answer.text };
      var out = { ok: true, bytes: answer.bytes, notices: value.notices, text: answer.text };
      if ("notice" in value) out.notice = value.notice;
      return out;
    });
  });
};

Module["putAsset"] = function (name, bytes) {
  tarvikCall(function () {
    var buffer = tarvikBufferFrom(bytes);
    tarvikWithText(name, function (p, n) {
      Module["_tarvik_asset_put"](p, n, buffer);
    });
  });
};

Module["hasAsset"] = function (name) {
  return tarvikCall(function () {
    return tarvikWithText(name, function (p, n) {
      return Module["_tarvik_asset_has"](p, n) !== 0;
    });
  });
};

// The lower layers, for tests: devDeflate(bytes, 1 | 6 | "parity"),
// devInflate(bytes, raw, maxOutput, prefix) and devFlateDecode(bytes) -> {ok, bytes} or
// {ok: false, message}.
Module["devDeflate"] = function (bytes, level) {
  return tarvikCall(function () {
    return tarvikBufferTake(Module["_tarvik_dev_deflate"](tarvikBufferFrom(bytes), level === 1 || level === 6 ? level : 0) >>> 0);
  });
};

Module["devInflate"] = function (bytes, raw, maxOutput, prefix) {
  return tarvikCall(function () {
    var mode = (raw ? 1 : 0) | (prefix ? 2 : 0);
    var answer = tarvikReadAnswer(Module["_tarvik_dev_inflate"](tarvikBufferFrom(bytes), mode, maxOutput >>> 0) >>> 0);
    return answer.ok ? { ok: true, bytes: answer.bytes } : { ok: false, message: answer.text };
  });
};

Module["devFlateDecode"] = function (bytes) {
  return tarvikCall(function () {
    var answer = tarvikReadAnswer(Module["_tarvik_dev_flate_decode"](tarvikBufferFrom(bytes)) >>> 0);
    return answer.ok ? { ok: true, bytes: answer.bytes } : { ok: false, message: answer.text };
  });
};

Module["devRandom"] = function (size) {
  return tarvikCall(function () {
    var ptr = Module["_malloc"](size || 1) >>> 0;
    try {
      if (!Module["_tarvik_dev_random"](ptr, size)) throw new Error("no random source");
      return HEAPU8.slice(ptr, ptr + size);
    } finally {
      Module["_free"](ptr);
    }
  });
};

// devHold(size) -> whether size more bytes are now held (untouched); devRelease() gives
// them back. For tests that squeeze the engine's memory.
Module["devHold"] = function (size) {
  return tarvikCall(function () {
    return Module["_tarvik_dev_hold"](size) !== 0;
  });
};

Module["devRelease"] = function () {
  tarvikCall(function () {
    Module["_tarvik_dev_release"]();
  });
};

// devStructure(bytes, password) -> {ok, text}: the structure-tree report as the native
// `tarvik-dev structure` prints it, or {"error"} with ok false.
Module["devStructure"] = function (bytes, password) {
  return tarvikCall(function () {
    var has = typeof password === "string";
    return tarvikWithText(has ? password : "", function (p, n) {
      var buffer = tarvikBufferFrom(bytes);
      if (!buffer) return { ok: false, text: '{"error":"out of memory"}' };
      var answer = tarvikReadAnswer(Module["_tarvik_dev_structure"](buffer, p, n, has ? 1 : 0) >>> 0);
      return { ok: answer.ok, text: answer.text };
    });
  });
};

// devPng(pixels, width, height, channels) -> PNG bytes; devJpegEncode(pixels, width,
// height, samples, {quality, subsampling, dpi}) -> {ok, bytes} or {ok: false, message}.
Module["devPng"] = function (pixels, width, height, channels) {
  return tarvikCall(function () {
    return tarvikBufferTake(Module["_tarvik_dev_png"](tarvikBufferFrom(pixels), width >>> 0, height >>> 0, channels >>> 0) >>> 0);
  });
};

// devRender(pdf, page, scale) -> {ok: true, width, height, skipped, pixels} (RGB) or
// {ok: false, code, message}.
Module["devRender"] = function (pdf, page, scale) {
  return tarvikCall(function () {
    var answer = tarvikReadAnswer(Module["_tarvik_dev_render"](tarvikBufferFrom(pdf), page >>> 0, Number(scale)) >>> 0);
    var info = JSON.parse(answer.text);
    if (!answer.ok) return { ok: false, code: info.code, message: info.message };
    return { ok: true, width: info.width, height: info.height, skipped: info.skipped, pixels: answer.bytes };
  });
};

// devApplyRedactions(pdf, marksJson, {imageMode, lineArtMode, textMode, scrub}) and
// devOffPageText(pdf) -> {ok, text, bytes}: the redaction drivers, as tarvik-dev prints them.
Module["devApplyRedactions"] = function (pdf, marksJson, options) {
  var o = options || {};
  return tarvikCall(function () {
    var answer = tarvikReadAnswer(
      Module["_tarvik_dev_apply_redactions"](
        tarvikBufferFrom(pdf),
        tarvikBufferFrom(tarvikEncoder.encode(marksJson)),
        o.imageMode === undefined ? 2 : o.imageMode,
        o.lineArtMode === undefined ? 2 : o.lineArtMode,
        o.textMode === undefined ? 0 : o.textMode,
        (o.scrub === false ? 0 : 1) | (o.leakChecks ? 2 : 0),
      ) >>> 0,
    );
    return { ok: answer.ok, text: answer.text, bytes: answer.bytes };
  });
};

// devLeakTest(requestJson) -> {ok, text}: tarvik-dev leak-test's twin.
Module["devLeakTest"] = function (requestJson) {
  return tarvikCall(function () {
    var answer = tarvikReadAnswer(
      Module["_tarvik_dev_leak_test"](tarvikBufferFrom(tarvikEncoder.encode(requestJson))) >>> 0,
    );
    return { ok: answer.ok, text: answer.text };
  });
};

// devFontRebuild(kind, program, codes, cids) -> {ok, text, bytes}: tarvik-dev font-rebuild's twin.
Module["devFontRebuild"] = function (kind, program, codes, cids) {
  return tarvikCall(function () {
    var packed = new Uint8Array(codes.length * 4);
    for (var i = 0; i < codes.length; i++) new DataView(packed.buffer).setUint32(i * 4, codes[i] >>> 0, true);
    var answer = tarvikReadAnswer(
      Module["_tarvik_dev_font_rebuild"](
        tarvikBufferFrom(tarvikEncoder.encode(kind)),
        tarvikBufferFrom(program),
        tarvikBufferFrom(packed),
        cids ? 1 : 0,
      ) >>> 0,
    );
    return { ok: answer.ok, text: answer.text, bytes: answer.bytes };
  });
};

Module["devOffPageText"] = function (pdf) {
  return tarvikCall(function () {
    var answer = tarvikReadAnswer(Module["_tarvik_dev_offpage_text"](tarvikBufferFrom(pdf)) >>> 0);
    return { ok: answer.ok, text: answer.text, bytes: answer.bytes };
  });
};

// devRedactClean(pdf, {allowSignatureRemoval, final, rasterised, removedText}) -> {ok,
// text, bytes}: as tarvik-dev redact-clean prints it.
Module["devRedactClean"] = function (pdf, options) {
  var o = options || {};
  var json = JSON.stringify({
    allowSignatureRemoval: !!o.allowSignatureRemoval,
    final: !!o.final,
    rasterised: o.rasterised || [],
    removedText: o.removedText || "",
  });
  return tarvikCall(function () {
    var answer = tarvikReadAnswer(
      Module["_tarvik_dev_redact_clean"](tarvikBufferFrom(pdf), tarvikBufferFrom(tarvikEncoder.encode(json))) >>> 0,
    );
    return { ok: answer.ok, text: answer.text, bytes: answer.bytes };
  });
};

// devRedactAdmit(pdf, marksJson, write, allowSignatureRemoval) -> {ok, text, bytes}:
// tarvik-dev redact-admit.
Module["devRedactAdmit"] = function (pdf, marksJson, write, allowSignatureRemoval) {
  return tarvikCall(function () {
    var answer = tarvikReadAnswer(
      Module["_tarvik_dev_redact_admit"](
        tarvikBufferFrom(pdf),
        tarvikBufferFrom(tarvikEncoder.encode(marksJson)),
        write ? 1 : 0,
        allowSignatureRemoval ? 1 : 0,
      ) >>> 0,
    );
    return { ok: answer.ok, text: answer.text, bytes: answer.bytes };
  });
};

// devRenderPages(pdf, first, last, scale) -> {ok: true, pages: [{page, width, height, skipped}
// or {page, code, message}]} or {ok: false, code, message}: one load, the pixels dropped.
Module["devRenderPages"] = function (pdf, first, last, scale) {
  return tarvikCall(function () {
    var answer = tarvikReadAnswer(
      Module["_tarvik_dev_render_pages"](tarvikBufferFrom(pdf), first >>> 0, last >>> 0, Number(scale)) >>> 0,
    );
    var info = JSON.parse(answer.text);
    if (!answer.ok) return { ok: false, code: info.code, message: info.message };
    return { ok: true, pages: info.pages };
  });
};

// securityPages(pdf) -> {ok: true, report} or {ok: false, code, message}: the page list
// of the protect and redact tools.
Module["securityPages"] = function (pdf) {
  return tarvikCall(function () {
    var buffer = tarvikBufferFrom(pdf);
    if (!buffer) throw tarvikNoAnswer();
    var answer = tarvikReadAnswer(Module["_tarvik_security_pages"](buffer) >>> 0);
    var value = JSON.parse(answer.text);
    if (!answer.ok) return { ok: false, code: value.code, message: value.message };
    return { ok: true, report: value };
  });
};

// proveRedaction({original, redacted, marks, engine, rasterisedPages, date, timeLimitMs})
// -> {verdict, summary, html, reasons, durationMs, checks}. Never throws: arguments of the
// wrong kind and a stopped engine come back as a proof that could not verify. `date` (the
// caller's local date by default) is the day the report names; `timeLimitMs` is for tests.
function tarvikProofBytes(value) {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  return null;
}

function tarvikLocalDate() {
  var d = new Date();
  var two = function (n) {
    return (n < 10 ? "0" : "") + n;
  };
  return d.getFullYear() + "-" + two(d.getMonth() + 1) + "-" + two(d.getDate());
}

Module["proveRedaction"] = function (input) {
  var args = input && typeof input === "object" ? input : {};
  var request = {
    date: typeof args.date === "string" ? args.date : tarvikLocalDate(),
    marks: Array.isArray(args.marks) ? args.marks : null,
    rasterisedPages: Array.isArray(args.rasterisedPages) ? args.rasterisedPages : [],
  };
  if (typeof args.timeLimitMs === "number") request.timeLimitMs = args.timeLimitMs;
  var original = tarvikProofBytes(args.original);
  var redacted = tarvikProofBytes(args.redacted);
  if (!original) request.refusal = '"original" must be a Uint8Array of PDF bytes.';
  else if (!redacted) request.refusal = '"redacted" must be a Uint8Array of PDF bytes.';
  else if (!args.engine) request.refusal = "engine is required: pass the quenlow-pdf-engine module";
  var stopped =
    "The saved copy could not be fully checked because verification stopped unexpectedly. It may still contain " +
    "marked content.";
  try {
    return tarvikCall(function () {
      return tarvikWithText(JSON.stringify(request), function (p, n) {
        var a = request.refusal ? 0 : tarvikBufferFrom(original);
        var b = request.refusal ? 0 : tarvikBufferFrom(redacted);
        if (!request.refusal && (!a || !b)) {
          if (a) Module["_tarvik_buffer_free"](a);
          if (b) Module["_tarvik_buffer_free"](b);
          throw tarvikNoAnswer();
        }
        var answer = tarvikReadAnswer(Module["_tarvik_prove_redaction"](a, b, p, n) >>> 0);
        return JSON.parse(answer.text);
      });
    });
  } catch (e) {
    return {
      verdict: "could-not-verify",
      summary: "Redaction could not be verified: 0 words removed on 0 pages, 0 found afterwards.",
      html: "",
      reasons: [stopped],
      durationMs: 0,
      checks: [{ id: "proof", status: "not-checked", severity: "normal", detail: stopped, evidence: [] }],
    };
  }
};

Module["devJpegEncode"] = function (pixels, width, height, samples, options) {
  return tarvikCall(function () {
    var o = options || {};
    var buffer = tarvikBufferFrom(pixels);
    return tarvikWithText(String(o.subsampling || ""), function (p, n) {
      var quality = o.quality === undefined ? 75 : o.quality | 0;
      var dpi = o.dpi === undefined ? 0 : Number(o.dpi);
      var answer = tarvikReadAnswer(
        Module["_tarvik_dev_jpeg_encode"](buffer, width >>> 0, height >>> 0, samples >>> 0, quality, p, n, dpi) >>> 0,
      );
      return answer.ok ? { ok: true, bytes: answer.bytes } : { ok: false, message: answer.text };
    });
  });
};

Module["devAllocate"] = function (size) {
  return tarvikCall(function () {
    return Module["_tarvik_dev_allocate"](size) >>> 0;
  });
};

Module["memoryBytes"] = function () {
  return HEAPU8.length;
};

// ---- print copies -------------------------------------------------------------------
// The print worker's operations. Each fails by throwing an Error with the sentence the
// dialog shows; a fault of the engine itself throws a RangeError (shown as damage). The
// failures are thrown outside tarvikCall, which would take them for the engine stopping.
function tarvikPrintValue(answer) {
  var value = JSON.parse(answer.text);
  if (!answer.ok) throw value.internal ? new RangeError(value.message) : new Error(value.message);
  return value;
}

var tarvikPrintTables = null;
function tarvikTables() {
  if (!tarvikPrintTables) {
    tarvikPrintTables = tarvikPrintValue(
      tarvikCall(function () {
        return tarvikReadAnswer(Module["_tarvik_print_tables"]() >>> 0);
      }),
    );
  }
  return tarvikPrintTables;
}

// PRINT_PAPER_SIZES: {A4: {width, height}, ...} in points, portrait; PRINT_NUP_GRIDS:
// {1: {columns, rows}, ...}. Fresh copies, so a caller cannot change the engine's.
Object.defineProperty(Module, "PRINT_PAPER_SIZES", {
  enumerable: true,
  get: function () {
    return JSON.parse(JSON.stringify(tarvikTables().paperSizes));
  },
});
Object.defineProperty(Module, "PRINT_NUP_GRIDS", {
  enumerable: true,
  get: function () {
    return JSON.parse(JSON.stringify(tarvikTables().nupGrids));
  },
});

// parsePrintPageRanges(text, total) -> page numbers in the order written.
Module["parsePrintPageRanges"] = function (text, total) {
  var answer = tarvikCall(function () {
    return tarvikWithText(text === null || text === undefined ? "" : String(text), function (p, n) {
      return tarvikReadAnswer(Module["_tarvik_print_ranges"](p, n, Number(total)) >>> 0);
    });
  });
  return tarvikPrintValue(answer);
};

// selectPrintPages({total, mode, range, currentPage, parity, reverse}) -> page numbers.
Module["selectPrintPages"] = function (choice) {
  var answer = tarvikCall(function () {
    return tarvikWithText(JSON.stringify(choice === undefined || choice === null ? {} : choice), function (p, n) {
      return tarvikReadAnswer(Module["_tarvik_print_select"](p, n) >>> 0);
    });
  });
  return tarvikPrintValue(answer);
};

// buildPrintCopy(bytes, options) -> {bytes, sheets, paper: [width, height], landscape, scale}.
Module["buildPrintCopy"] = function (bytes, options) {
  if (!(bytes instanceof Uint8Array)) throw new TypeError("Expected PDF bytes.");
  var optionsText = JSON.stringify(options === undefined || options === null ? {} : options);
  var answer = tarvikCall(function () {
    return tarvikWithText(optionsText, function (p, n) {
      var input = tarvikBufferFrom(bytes);
      if (!input) return null;
      return tarvikReadAnswer(Module["_tarvik_print_build"](input, p, n) >>> 0);
    });
  });
  if (!answer) throw new RangeError("Not enough memory to process this PDF (out of memory).");
  var value = tarvikPrintValue(answer);
  return { bytes: answer.bytes, sheets: value.sheets, paper: value.paper, landscape: value.landscape, scale: value.scale };
};

// devPrintPageCount(bytes) -> the page count buildPrintCopy opens with.
Module["devPrintPageCount"] = function (bytes) {
  var answer = tarvikCall(function () {
    return tarvikReadAnswer(Module["_tarvik_dev_print_page_count"](tarvikBufferFrom(bytes)) >>> 0);
  });
  return tarvikPrintValue(answer);
};

// The forms worker's operations: formsInspect(bytes), formsApply(bytes, changes) and
// formsDetect(pagesTextItems) -> {ok: true, result} (the inspection, the new bytes, the
// proposals) or {ok: false, error} (the failure answer, as runJob's).
function tarvikFormsAnswer(answer, bytesResult) {
  if (!answer.ok) return { ok: false, error: JSON.parse(answer.text) };
  return { ok: true, result: bytesResult ? answer.bytes : JSON.parse(answer.text) };
}

function tarvikFormsNoMemory(job) {
  return tarvikWithText(job, function (jobPtr, jobSize) {
    return tarvikWithText("{}", function (optPtr, optSize) {
      return tarvikReadAnswer(Module["_tarvik_out_of_memory"](jobPtr, jobSize, optPtr, optSize));
    });
  });
}

Module["formsInspect"] = function (bytes) {
  return tarvikCall(function () {
    var buffer = tarvikBufferFrom(bytes);
    if (!buffer) return tarvikFormsAnswer(tarvikFormsNoMemory("inspectPdfForms"), false);
    return tarvikFormsAnswer(tarvikReadAnswer(Module["_tarvik_forms_inspect"](buffer) >>> 0), false);
  });
};

Module["formsApply"] = function (bytes, changes) {
  return tarvikCall(function () {
    return tarvikWithText(JSON.stringify(changes === undefined ? {} : changes), function (p, n) {
      var buffer = tarvikBufferFrom(bytes);
      if (!buffer) return tarvikFormsAnswer(tarvikFormsNoMemory("applyPdfForms"), true);
      return tarvikFormsAnswer(tarvikReadAnswer(Module["_tarvik_forms_apply"](buffer, p, n) >>> 0), true);
    });
  });
};

Module["formsDetect"] = function (pagesTextItems) {
  return tarvikCall(function () {
    return tarvikWithText(JSON.stringify(pagesTextItems === undefined ? null : pagesTextItems), function (p, n) {
      return tarvikFormsAnswer(tarvikReadAnswer(Module["_tarvik_forms_detect"](p, n) >>> 0), false);
    });
  });
};

// ---- page marks -----------------------------------------------------------------------
// addPdfUnderlines(bytes, marks, password, measureScale, now) -> the new bytes;
// readPdfPageMarkup(bytes, password) -> the marks; readPdfMeasures(bytes, password, now) ->
// {marks, pages, measureScale?}. A failure throws an Error with the sentence and, when it
// has one, the page's `code`; a missing font asset throws with code ASSET_MISSING and its
// details (the page fetches the font and calls again); a fault of the engine itself throws a
// RangeError (shown as damage). The failures are thrown outside tarvikCall, which would take
// them for the engine stopping.
function tarvikMarksValue(answer) {
  if (!answer) throw new RangeError("Not enough memory to process this PDF (out of memory).");
  if (answer.ok) return answer;
  var value = JSON.parse(answer.text);
  if (value.internal) throw new RangeError(value.message);
  var error = new Error(value.message);
  if (value.engineCode === "ASSET_MISSING") {
    error.code = "ASSET_MISSING";
    error.details = value.details;
  } else if (value.code) {
    error.code = value.code;
  }
  throw error;
}

function tarvikMarksBytes(bytes) {
  if (!(bytes instanceof Uint8Array)) throw new TypeError("Expected PDF bytes.");
  return bytes;
}

function tarvikPassword(password) {
  return password === undefined || password === null ? "" : String(password);
}

function tarvikNow(now) {
  var ms = now === undefined || now === null ? Date.now() : Number(now);
  if (!Number.isFinite(ms)) throw new RangeError("Invalid time.");
  return Math.trunc(ms);
}

Module["addPdfUnderlines"] = function (bytes, marks, password, measureScale, now) {
  tarvikMarksBytes(bytes);
  var marksText = JSON.stringify(marks === undefined ? null : marks);
  var scaleText = JSON.stringify(measureScale === undefined ? null : measureScale);
  var passwordText = tarvikPassword(password);
  var ms = tarvikNow(now);
  var answer = tarvikCall(function () {
    return tarvikWithText(marksText === undefined ? "null" : marksText, function (mp, mn) {
      return tarvikWithText(passwordText, function (pp, pn) {
        return tarvikWithText(scaleText === undefined ? "null" : scaleText, function (sp, sn) {
          var input = tarvikBufferFrom(bytes);
          if (!input) return null;
          return tarvikReadAnswer(Module["_tarvik_marks_save"](input, mp, mn, pp, pn, sp, sn, ms) >>> 0);
        });
      });
    });
  });
  return tarvikMarksValue(answer).bytes;
};

Module["readPdfPageMarkup"] = function (bytes, password) {
  tarvikMarksBytes(bytes);
  var passwordText = tarvikPassword(password);
  var answer = tarvikCall(function () {
    return tarvikWithText(passwordText, function (pp, pn) {
      var input = tarvikBufferFrom(bytes);
      if (!input) return null;
      return tarvikReadAnswer(Module["_tarvik_marks_read"](input, pp, pn) >>> 0);
    });
  });
  return JSON.parse(tarvikMarksValue(answer).text);
};

Module["readPdfMeasures"] = function (bytes, password, now) {
  tarvikMarksBytes(bytes);
  var passwordText = tarvikPassword(password);
  var ms = tarvikNow(now);
  var answer = tarvikCall(function () {
    return tarvikWithText(passwordText, function (pp, pn) {
      var input = tarvikBufferFrom(bytes);
      if (!input) return null;
      return tarvikReadAnswer(Module["_tarvik_measures_read"](input, pp, pn, ms) >>> 0);
    });
  });
  return JSON.parse(tarvikMarksValue(answer).text);
};

// measureValue(kind, points, scale) -> the measured value; measureText(kind, points, scale)
// -> its text ("1.00 in"); makeMeasureRecord(page, kind, points, scale, id, now) -> the mark
// of a new measurement (a random UUID when id is absent). Invalid input throws an Error
// "Invalid measurement.".
function tarvikMeasureCall(kind, points, scale) {
  var pointsText = JSON.stringify(points === undefined ? null : points);
  var scaleText = JSON.stringify(scale === undefined ? null : scale);
  var answer = tarvikCall(function () {
    return tarvikWithText(String(kind), function (kp, kn) {
      return tarvikWithText(pointsText, function (pp, pn) {
        return tarvikWithText(scaleText, function (sp, sn) {
          return tarvikReadAnswer(Module["_tarvik_measure_value"](kp, kn, pp, pn, sp, sn) >>> 0);
        });
      });
    });
  });
  return JSON.parse(tarvikMarksValue(answer).text);
}

Module["measureValue"] = function (kind, points, scale) {
  return tarvikMeasureCall(kind, points, scale).value;
};

Module["measureText"] = function (kind, points, scale) {
  return tarvikMeasureCall(kind, points, scale).text;
};

Module["makeMeasureRecord"] = function (page, kind, points, scale, id, now) {
  var texts = [page, points, scale, id].map(function (v) {
    var text = JSON.stringify(v === undefined ? null : v);
    return text === undefined ? "null" : text;
  });
  var ms = tarvikNow(now);
  var answer = tarvikCall(function () {
    return tarvikWithText(texts[0], function (ap, an) {
      return tarvikWithText(String(kind), function (kp, kn) {
        return tarvikWithText(texts[1], function (pp, pn) {
          return tarvikWithText(texts[2], function (sp, sn) {
            return tarvikWithText(texts[3], function (ip, inn) {
              return tarvikReadAnswer(Module["_tarvik_measure_record"](ap, an, kp, kn, pp, pn, sp, sn, ip, inn, ms) >>> 0);
            });
          });
        });
      });
    });
  });
  return JSON.parse(tarvikMarksValue(answer).text);
};

// ---- PDF/UA --------------------------------------------------------------------------
// inspectPdfUa(bytes, options) -> the audit; preparePdfUa(bytes, options, now) -> {bytes,
// before, after, fixesApplied, actions, notices, stats}; `now` is the metadata date (ISO
// 8601 UTC without fractions; the current time when absent). A refusal throws an Error
// named "PdfUaError" with its `code`; running out of memory a RangeError. The failures are
// thrown outside tarvikCall, which would take them for the engine stopping.
function tarvikPdfUaValue(answer) {
  if (!answer) throw new RangeError("Not enough memory to process this PDF (out of memory).");
  var value = JSON.parse(answer.text);
  if (answer.ok) return value;
  if (value.internal) throw new RangeError(value.message);
  var error = new Error(value.error);
  error.name = "PdfUaError";
  error.code = value.code;
  throw error;
}

function tarvikPdfUaCall(bytes, options, body) {
  if (!(bytes instanceof Uint8Array)) throw new TypeError("Expected PDF bytes.");
  var optionsText = JSON.stringify(options === undefined || options === null ? {} : options);
  return tarvikCall(function () {
    return tarvikWithText(optionsText === undefined ? "{}" : optionsText, function (p, n) {
      var input = tarvikBufferFrom(bytes);
      if (!input) return null;
      return body(input, p, n);
    });
  });
}

function tarvikIsoNow() {
  return new Date().toISOString().replace(/\.\d+Z$/, "Z");
}

Module["inspectPdfUa"] = function (bytes, options) {
  return tarvikPdfUaValue(
    tarvikPdfUaCall(bytes, options, function (input, p, n) {
      return tarvikReadAnswer(Module["_tarvik_pdfua_inspect"](input, p, n) >>> 0);
    }),
  );
};

Module["preparePdfUa"] = function (bytes, options, now) {
  var date = now === undefined || now === null ? tarvikIsoNow() : String(now);
  var answer = tarvikPdfUaCall(bytes, options, function (input, p, n) {
    return tarvikWithText(date, function (dp, dn) {
      return tarvikReadAnswer(Module["_tarvik_pdfua_prepare"](input, p, n, dp, dn) >>> 0);
    });
  });
  var value = tarvikPdfUaValue(answer);
  var result = { bytes: answer.bytes };
  for (var key in value) result[key] = value[key];
  return result;
};

// The text editor. PdfTextInspectionSession: load(bytes, page, password) and
// inspectPage(page) -> the inspection, destroy(). inspectPdfText(bytes, page, password) ->
// the inspection; replacePdfText(bytes, page, lineId, expectedText, newText, options
// {fitToOriginalWidth, password}) -> the result with the new PDF in bytes. Failures
// throw Error with the editor's sentence.
function tarvikTextValue(answer) {
  if (!answer) throw new RangeError("Not enough memory to process this PDF (out of memory).");
  return tarvikPrintValue(answer);
}

function tarvikTextBytes(bytes) {
  if (!(bytes instanceof Uint8Array)) throw new Error("Choose a PDF smaller than 100 MB.");
  return bytes;
}

function PdfTextInspectionSession() {
  this.handle = 0;
}
PdfTextInspectionSession.prototype.load = function (bytes, page, password) {
  tarvikTextBytes(bytes);
  var self = this;
  if (!self.handle) {
    self.handle = tarvikCall(function () {
      return Module["_tarvik_text_session_new"]() >>> 0;
    });
    if (!self.handle) throw new RangeError("Not enough memory to process this PDF (out of memory).");
  }
  var answer = tarvikCall(function () {
    return tarvikWithText(password ? String(password) : "", function (p, n) {
      var input = tarvikBufferFrom(bytes);
      if (!input) return null;
      return tarvikReadAnswer(Module["_tarvik_text_session_load"](self.handle, input, Number(page), p, n) >>> 0);
    });
  });
  return tarvikTextValue(answer);
};
PdfTextInspectionSession.prototype.inspectPage = function (page) {
  if (!this.handle) throw new Error("Choose a PDF page before editing its text.");
  var self = this;
  return tarvikTextValue(
    tarvikCall(function () {
      return tarvikReadAnswer(Module["_tarvik_text_session_inspect"](self.handle, Number(page)) >>> 0);
    }),
  );
};
PdfTextInspectionSession.prototype.destroy = function () {
  if (this.handle) Module["_tarvik_text_session_free"](this.handle);
  this.handle = 0;
};
Module["PdfTextInspectionSession"] = PdfTextInspectionSession;

Module["inspectPdfText"] = function (bytes, page, password) {
  var session = new PdfTextInspectionSession();
  try {
    return session.load(bytes, page, password);
  } finally {
    session.destroy();
  }
};

Module["replacePdfText"] = function (bytes, page, lineId, expectedText, newText, options) {
  tarvikTextBytes(bytes);
  var opts = options || {};
  var request = JSON.stringify({
    page: Number(page),
    id: String(lineId),
    expectedText: String(expectedText),
    newText: String(newText),
    fitToOriginalWidth: opts.fitToOriginalWidth !== false,
    password: opts.password ? String(opts.password) : "",
  });
  var answer = tarvikCall(function () {
    return tarvikWithText(request, function (p, n) {
      var input = tarvikBufferFrom(bytes);
      if (!input) return null;
      return tarvikReadAnswer(Module["_tarvik_text_replace"](input, p, n) >>> 0);
    });
  });
  var value = tarvikTextValue(answer);
  value.bytes = answer.bytes;
  return value;
};

// The searchable-PDF build, a page at a time. searchableStart(bytes, pagesJson, latin,
// arabic) -> {ok, value} with value {handle, total}, or {ok: false, value: {code, error}};
// searchableStep(handle) -> value {done, completed, total, page}; searchableFinish(handle)
// -> {ok, value: {unchanged}, bytes}; searchableFree(handle) releases the build.
function tarvikSearchableAnswer(answer) {
  return { ok: answer.ok, value: JSON.parse(answer.text), bytes: answer.bytes };
}

Module["searchableStart"] = function (bytes, pagesJson, latin, arabic) {
  return tarvikCall(function () {
    return tarvikWithText(pagesJson, function (p, n) {
      var input = tarvikBufferFrom(bytes);
      var latinBuffer = latin ? tarvikBufferFrom(latin) : 0;
      var arabicBuffer = arabic ? tarvikBufferFrom(arabic) : 0;
      if (!input || (latin && !latinBuffer) || (arabic && !arabicBuffer)) throw tarvikNoAnswer();
      return tarvikSearchableAnswer(
        tarvikReadAnswer(Module["_tarvik_searchable_start"](input, p, n, latinBuffer, arabicBuffer) >>> 0),
      );
    });
  });
};

Module["searchableStep"] = function (handle) {
  return tarvikCall(function () {
    return tarvikSearchableAnswer(tarvikReadAnswer(Module["_tarvik_searchable_step"](handle) >>> 0));
  });
};

Module["searchableFinish"] = function (handle) {
  return tarvikCall(function () {
    return tarvikSearchableAnswer(tarvikReadAnswer(Module["_tarvik_searchable_finish"](handle) >>> 0));
  });
};

Module["searchableFree"] = function (handle) {
  Module["_tarvik_searchable_free"](handle);
};

// Redaction. redactPdfDetailed(bytes, {regions, layout, fallback, allowSignatureRemoval,
// signal, onProgress, onNotice}) -> Promise of {bytes, boxes, layout, fallback, notices,
// removedBeyondMarks, rasterisedPages}; redactPdf(bytes, options) -> Promise of the bytes;
// inspectSecurityPdf(bytes, {operation}) -> {pageCount, pages, notices}. Refusals throw a
// PdfSecurityError (name, code, message); an abort throws the signal's reason. Between
// steps the wrapper checks the signal, reports progress and yields (a zero-delay timer).
// runRedactionWorker(bytes, regions, {signal, onPhase, onProgress, date, timeLimitMs}) ->
// Promise of {bytes, notices, proof: {verdict, summary, reasons, html}, redactionMs,
// fallback, firstAttempt, rasterisedPages}: the security worker's policy.
function tarvikSecurityError(value) {
  var e = new Error(value.message);
  e.name = "PdfSecurityError";
  if (value.code) e.code = value.code;
  return e;
}

function tarvikYield() {
  return new Promise(function (resolve) {
    setTimeout(resolve, 0);
  });
}

function tarvikCheckSignal(signal) {
  if (signal && signal.aborted) throw signal.reason;
}

function tarvikStepped(start, step, finish, free, onStep, signal) {
  var first = tarvikCall(start);
  var value = JSON.parse(first.text);
  if (!first.ok) return Promise.reject(tarvikSecurityError(value));
  var handle = value.handle;
  var freed = false;
  var release = function () {
    if (!freed) Module[free](handle);
    freed = true;
  };
  var run = async function () {
    try {
      for (;;) {
        tarvikCheckSignal(signal);
        var stepped = tarvikCall(function () {
          return tarvikReadAnswer(Module[step](handle) >>> 0);
        });
        var info = JSON.parse(stepped.text);
        if (!stepped.ok) throw tarvikSecurityError(info);
        onStep(info);
        await tarvikYield();
        if (info.done) break;
      }
      tarvikCheckSignal(signal);
      var finished = tarvikCall(function () {
        return tarvikReadAnswer(Module[finish](handle) >>> 0);
      });
      var result = JSON.parse(finished.text);
      if (!finished.ok) throw tarvikSecurityError(result);
      result.bytes = finished.bytes;
      return result;
    } finally {
      release();
    }
  };
  return run();
}

Module["redactPdfDetailed"] = function (bytes, options) {
  var o = options || {};
  var request = JSON.stringify({
    regions: o.regions,
    layout: o.layout === undefined ? "keep" : o.layout,
    fallback: o.fallback === undefined ? "none" : o.fallback,
    allowSignatureRemoval: o.allowSignatureRemoval === true,
  });
  return tarvikStepped(
    function () {
      return tarvikWithText(request, function (p, n) {
        var input = tarvikBufferFrom(bytes);
        if (!input) throw tarvikNoAnswer();
        return tarvikReadAnswer(Module["_tarvik_redact_start"](input, p, n) >>> 0);
      });
    },
    "_tarvik_redact_step",
    "_tarvik_redact_finish",
    "_tarvik_redact_free",
    function (info) {
      if (info.progress && o.onProgress) o.onProgress(info.progress);
    },
    o.signal,
  ).then(function (result) {
    if (o.onNotice) result.notices.forEach(o.onNotice);
    return result;
  });
};

Module["redactPdf"] = function (bytes, options) {
  return Module["redactPdfDetailed"](bytes, options).then(function (result) {
    return result.bytes;
  });
};

Module["inspectSecurityPdf"] = function (bytes, options) {
  var operation = options && options.operation !== undefined ? String(options.operation) : "redact";
  var answer = tarvikCall(function () {
    return tarvikWithText(operation, function (p, n) {
      var input = tarvikBufferFrom(bytes);
      if (!input) throw tarvikNoAnswer();
      return tarvikReadAnswer(Module["_tarvik_inspect_security"](input, p, n) >>> 0);
    });
  });
  var value = JSON.parse(answer.text);
  if (!answer.ok) throw tarvikSecurityError(value);
  return value;
};

Module["runRedactionWorker"] = function (bytes, regions, options) {
  var o = options || {};
  var request = JSON.stringify({ regions: regions, date: o.date || "", timeLimitMs: o.timeLimitMs });
  return tarvikStepped(
    function () {
      return tarvikWithText(request, function (p, n) {
        var input = tarvikBufferFrom(bytes);
        if (!input) throw tarvikNoAnswer();
        return tarvikReadAnswer(Module["_tarvik_redaction_worker_start"](input, p, n) >>> 0);
      });
    },
    "_tarvik_redaction_worker_step",
    "_tarvik_redaction_worker_finish",
    "_tarvik_redaction_worker_free",
    function (info) {
      info.events.forEach(function (event) {
        if (event.phase && o.onPhase) o.onPhase(event.phase);
        if (event.progress && o.onProgress) o.onProgress(event.progress);
      });
    },
    o.signal,
  ).then(function (result) {
    result.proof.html = result.html;
    delete result.html;
    delete result.ok;
    return result;
  });
};
