// The page engine (the WebAssembly build) from the command line, as the twin of the
// native drivers, so that tests can compare the two builds byte for byte:
//
//   node wasm_tool.mjs job JOB IN.pdf [OPTIONS_JSON] [-o OUT.pdf] [--fonts DIR]  like tarvik-job
//        (the fonts go into the module's asset store, as the forms worker preloads them)
//   node wasm_tool.mjs forms-inspect IN.pdf                            like tarvik-dev forms-inspect
//   node wasm_tool.mjs forms-apply IN.pdf CHANGES_JSON -o OUT.pdf [--fonts DIR]
//                                                                     like tarvik-dev forms-apply
//   node wasm_tool.mjs forms-detect ITEMS_JSON_FILE                   like tarvik-dev forms-detect
//   node wasm_tool.mjs deflate 1|6|--parity < in > out               like tarvik-dev deflate
//   node wasm_tool.mjs inflate [--raw] [--prefix] [--max N] < in > out  like tarvik-dev inflate
//   node wasm_tool.mjs png W H C < pixels > out.png                   like tarvik-dev png
//   node wasm_tool.mjs structure IN.pdf [--password PW]               like tarvik-dev structure
//   node wasm_tool.mjs pdfua inspect IN [OPTIONS_JSON]                 like tarvik-dev pdfua inspect
//   node wasm_tool.mjs pdfua prepare IN [OPTIONS_JSON] -o OUT [--now ISO]  like tarvik-dev pdfua prepare
//   node wasm_tool.mjs jpeg-encode W H S Q [--subsampling X] [--dpi D] < pixels > out.jpg
//                                                                     like tarvik-dev jpeg-encode
//   node wasm_tool.mjs batch LIST                                     one job per line of LIST
//   node wasm_tool.mjs time JOB IN.pdf [OPTIONS_JSON] ROUNDS [--fonts DIR]  best time of ROUNDS runs
//                                                                     (ms), outcome, first run (ms)
//   node wasm_tool.mjs squeeze JOB IN.pdf [OPTIONS_JSON]              the job's answer with the
//        engine's memory held but for a little room, then its answer once the memory is back
//   node wasm_tool.mjs memory JOB IN.pdf [OPTIONS_JSON]               MB the process grows by
//        running the job (rss delta), the module's memory after it (its high-water mark), outcome
//   node wasm_tool.mjs printcopy IN.pdf OPTIONS_JSON -o OUT.pdf [--fonts DIR]
//                                                                     like tarvik-dev printcopy, through
//                                                                     the page's print-copy operations
//   node wasm_tool.mjs searchable IN PAGES_JSON -o OUT [--fonts DIR [--no-arabic]]
//                                                                     like tarvik-dev searchable, through
//                                                                     the searchable-PDF worker's steps
//   node wasm_tool.mjs pages inspect IN [OPTIONS_JSON]                 like tarvik-dev pages inspect
//   node wasm_tool.mjs pages edit IN PLAN_JSON [--source ID=FILE ...] [-o OUT]  like tarvik-dev pages edit
//   node wasm_tool.mjs pages time ROUNDS IN PLAN_JSON [--source ID=FILE ...]  best time of the
//                                                                     edit in ms (module start left out)
//   node wasm_tool.mjs marks-save IN MARKS.json -o OUT --fonts DIR [--password PW] [--scale SCALE_JSON]
//        [--now MS]                                                   like tarvik-dev marks-save
//   node wasm_tool.mjs marks-read IN [--password PW]                  like tarvik-dev marks-read
//   node wasm_tool.mjs measures-read IN [--password PW] [--now MS]    like tarvik-dev measures-read
//   node wasm_tool.mjs marks-batch LIST                               one of those three per line of LIST
//   node wasm_tool.mjs render IN.pdf FIRST LAST SCALE                  renders the pages and drops the
//                                                                     pixels (for timing); one line per
//                                                                     page: number, width, height, skips
//   node wasm_tool.mjs prove ORIGINAL REDACTED MARKS.json [--rasterised N,M,...] [--date YYYY-MM-DD]
//        [--html OUT.html] [--time-limit-ms N] [--fonts DIR]      like tarvik-dev prove
//   node wasm_tool.mjs text-inspect IN PAGE [--password PW]           like tarvik-dev text-inspect
//   node wasm_tool.mjs text-replace IN PAGE ID EXPECTED NEW [--no-fit] [--password PW] [--fonts DIR] -o OUT
//                                                                     like tarvik-dev text-replace
//   node wasm_tool.mjs run-batch LIST                                 any of the commands above, one per
//                                                                     line of LIST, in one process
//
// A batch line is a JSON array [JOB, IN, OPTIONS_JSON, OUT]; for each it prints one line,
// "ok" or "fail", then the answer (OUT is written when the job produced a document).
//
// A run-batch line is a JSON array [COMMAND, ...ARGS], or {"args": [COMMAND, ...ARGS],
// "stdin": FILE} for a command that reads its standard input (which is otherwise empty).
// Each line runs in a fresh instance of the module (compiled once), so that no call sees
// what an earlier one left behind (the asset store, a stopped engine, grown memory): its
// answer is the one a process of its own gives. For each line it prints one JSON line,
// {"code": EXIT, "stdout": TEXT, "stderr": TEXT}, with "stdout64" (base64) in place of
// "stdout" when the output is not UTF-8. A bad line or a usage error answers code 2 and the
// batch goes on; an exception out of a command answers code 1 with its stack. The timings
// (time, pages time) want a process of their own and are refused, as is a nested run-batch;
// memory's first number there is the batch process's growth (its second, the module's, is
// the call's own).
// The module comes from TARVIK_PAGE_ENGINE (its folder) and pako from TARVIK_PAKO (the
// package folder). Exit codes as the native drivers: 0, 1 on failure, 2 bad arguments.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const engineDir = process.env.TARVIK_PAGE_ENGINE;
const pakoDir = process.env.TARVIK_PAKO;
if (!engineDir || !pakoDir) {
  process.stderr.write("wasm_tool: set TARVIK_PAGE_ENGINE and TARVIK_PAKO\n");
  process.exit(2);
}

const { default: createTarvikEngine } = await import(pathToFileURL(join(engineDir, "tarvik-engine.mjs")).href);
const pako = await import(pathToFileURL(join(pakoDir, "dist", "pako.esm.mjs")).href);
const wasmBinary = readFileSync(join(engineDir, "tarvik-engine.wasm"));

// The module the current call runs in.
let engine = null;

const USAGE =
  "usage: wasm_tool.mjs job JOB IN [OPTIONS_JSON] [-o OUT] [--fonts DIR] | forms-inspect IN | forms-apply IN CHANGES_JSON -o OUT [--fonts DIR] | forms-detect ITEMS_JSON_FILE | deflate 1|6|--parity | inflate [--raw] [--max N] | png W H C | jpeg-encode W H S Q [--subsampling X] [--dpi D] | batch LIST | time JOB IN [OPTIONS_JSON] ROUNDS | render IN FIRST LAST SCALE | marks-save IN MARKS.json -o OUT --fonts DIR [--password PW] [--scale SCALE_JSON] [--now MS] | marks-read IN [--password PW] | measures-read IN [--password PW] [--now MS] | structure IN [--password PW] | apply-redactions IN MARKS.json -o OUT [--modes I,L,T] [--no-scrub] [--fonts DIR] [--rounds N] [--leak-checks] | offpage-text IN -o OUT | redact-admit IN MARKS.json [--allow-signature-removal] [-o OUT] [--rounds N] | redact IN MARKS.json -o OUT [--fallback F] [--layout L] [--worker] [--allow-signature-removal] [--date D] [--html OUT] [--fonts DIR] | inspect-security IN [--operation redact|protect] | redact-clean IN -o OUT [--allow-signature-removal] [--final] [--rasterised N,M,... --removed-text TEXT] [--rounds N] | leak-test TEXT|--numbers N,... --removed RUN,... [--mode M] | font-rebuild KIND FONTFILE --codes N,... [--cids] [-o OUT] | pdfua inspect|prepare IN [OPTIONS_JSON] [-o OUT] [--now ISO] | run-batch LIST (a line: [COMMAND, ...ARGS], or {\"args\": [...], \"stdin\": FILE} for deflate, inflate, png, jpeg-encode; not time, pages time)\n";

// A bad command line: the message goes to stderr and the call exits 2.
class UsageError extends Error {}
function usage(message = USAGE) {
  throw new UsageError(message);
}

// Each call writes through io: out(text or bytes), err(text), stdin() (its input's bytes).
const readInput = (io, path) => (path === "-" ? io.stdin() : readFileSync(path));
const writeOut = (io, bytes) => io.out(Buffer.from(bytes.buffer, bytes.byteOffset, bytes.length));

function runOne(io, job, input, optionsText, out) {
  let options = optionsText ?? "{}";
  if (options.startsWith("@")) options = readFileSync(options.slice(1), "utf8");
  JSON.parse(options); // tarvik-job refuses options that are not JSON; so does this twin
  const answer = engine.runJobText(job, new Uint8Array(readInput(io, input)), options);
  if (answer.ok && out && answer.bytes) writeFileSync(out, answer.bytes);
  return answer;
}

// The twelve Liberation programs of DIR into the module's asset store, by their fixed names.
function putFonts(dir) {
  for (const family of ["Sans", "Serif", "Mono"])
    for (const style of ["Regular", "Bold", "Italic", "BoldItalic"]) {
      const file = `Liberation${family}-${style}.ttf`;
      let bytes;
      try {
        bytes = new Uint8Array(readFileSync(join(dir, file)));
      } catch {
        continue; // the job reports it missing
      }
      engine.putAsset(`fonts/standard/${file}`, bytes);
    }
}

// Options and flags: the positional arguments, with -o and --fonts taken out.
function splitArgs(list) {
  const rest = [];
  let out = null;
  for (let i = 0; i < list.length; i++) {
    if (list[i] === "-o") out = list[++i] ?? usage();
    else if (list[i] === "--fonts") putFonts(list[++i] ?? usage());
    else rest.push(list[i]);
  }
  return { rest, out };
}

const formsFailure = (error) => JSON.stringify({ ok: false, code: error.code, message: error.message });

// The page marks' flags: -o, --fonts (into the asset store, as the worker preloads them;
// fontDirs, the folders already put, is the call's own), --password, --scale (JSON text, or
// @FILE) and --now (milliseconds since 1970).
function marksArgs(list, fontDirs) {
  const out = { rest: [], out: null, fonts: false, password: null, scale: null, now: Date.now() };
  for (let i = 0; i < list.length; i++) {
    const flag = list[i];
    const value = () => (i + 1 < list.length ? list[++i] : usage());
    if (flag === "-o") out.out = value();
    else if (flag === "--fonts") {
      const dir = value();
      if (!fontDirs.has(dir)) putFonts(dir);
      fontDirs.add(dir);
      out.fonts = true;
    } else if (flag === "--password") out.password = value();
    else if (flag === "--scale") {
      const text = value();
      out.scale = JSON.parse(text.startsWith("@") ? readFileSync(text.slice(1), "utf8") : text);
    } else if (flag === "--now") {
      const text = value();
      if (!/^-?\d+$/.test(text)) usage();
      out.now = Number(text);
    } else out.rest.push(flag);
  }
  return out;
}

// The answer line of a page-marks call: {"ok":true, ...} or {"ok":false,"error"[,"code"]};
// and the exit code.
function marksAnswer(body) {
  try {
    return { line: JSON.stringify({ ok: true, ...body() }), code: 0 };
  } catch (error) {
    const failure = { ok: false, error: error instanceof Error ? error.message : String(error) };
    if (error && typeof error.code === "string" && error.code) failure.code = error.code;
    return { line: JSON.stringify(failure), code: 1 };
  }
}

// A file the native driver cannot read answers in its words.
const STRERROR = { ENOENT: "No such file or directory", EACCES: "Permission denied", EISDIR: "Is a directory" };
class Unreadable extends Error {}
function readMarksFile(io, path, text) {
  try {
    return text ? readFileSync(path, "utf8") : new Uint8Array(readInput(io, path));
  } catch (error) {
    throw new Unreadable(`cannot open ${path}: ${STRERROR[error.code] ?? error.message}`);
  }
}

function marksCommand(io, name, list, fontDirs) {
  try {
    return marksCall(io, name, list, fontDirs);
  } catch (error) {
    if (!(error instanceof Unreadable)) throw error;
    return { line: JSON.stringify({ ok: false, error: error.message }), code: 1 };
  }
}

function marksCall(io, name, list, fontDirs) {
  const o = marksArgs(list, fontDirs);
  if (name === "marks-save") {
    if (o.rest.length !== 2 || !o.out || !o.fonts) usage();
    const input = readMarksFile(io, o.rest[0]);
    const marks = JSON.parse(readMarksFile(io, o.rest[1], true));
    return marksAnswer(() => {
      const bytes = engine.addPdfUnderlines(input, marks, o.password, o.scale, o.now);
      writeFileSync(o.out, bytes);
      return { size: bytes.length };
    });
  }
  if (o.rest.length !== 1 || o.out) usage();
  const input = readMarksFile(io, o.rest[0]);
  if (name === "marks-read") return marksAnswer(() => ({ marks: engine.readPdfPageMarkup(input, o.password) }));
  return marksAnswer(() => engine.readPdfMeasures(input, o.password, o.now));
}

const MARKS_COMMANDS = ["marks-save", "marks-read", "measures-read"];

function marksSingle(name) {
  return (args, io) => {
    const { line, code } = marksCommand(io, name, args, new Set());
    io.out(line + "\n");
    return code;
  };
}

// One call per line of LIST (a JSON array: the command and its arguments); for each, the
// exit code and the answer line.
function marksBatch(args, io) {
  if (args.length !== 1) usage();
  const fontDirs = new Set();
  const lines = [];
  for (const line of readFileSync(args[0], "utf8").split("\n")) {
    if (!line) continue;
    const [name, ...rest] = JSON.parse(line);
    if (!MARKS_COMMANDS.includes(name)) usage();
    const answer = marksCommand(io, name, rest, fontDirs);
    lines.push(`${answer.code} ${answer.line}\n`);
  }
  io.out(lines.join(""));
  return 0;
}

function formsInspect(args, io) {
  if (args.length !== 1) usage();
  const answer = engine.formsInspect(new Uint8Array(readInput(io, args[0])));
  io.out((answer.ok ? JSON.stringify({ ok: true, ...answer.result }) : formsFailure(answer.error)) + "\n");
  return answer.ok ? 0 : 1;
}

function formsApply(args, io) {
  const { rest, out } = splitArgs(args);
  if (rest.length !== 2 || !out) usage();
  const text = rest[1].startsWith("@") ? readFileSync(rest[1].slice(1), "utf8") : rest[1];
  const answer = engine.formsApply(new Uint8Array(readInput(io, rest[0])), JSON.parse(text));
  if (answer.ok) writeFileSync(out, answer.result);
  io.out((answer.ok ? JSON.stringify({ ok: true, size: answer.result.length }) : formsFailure(answer.error)) + "\n");
  return answer.ok ? 0 : 1;
}

function formsDetect(args, io) {
  if (args.length !== 1) usage();
  const answer = engine.formsDetect(JSON.parse(readFileSync(args[0], "utf8")));
  io.out((answer.ok ? JSON.stringify(answer.result) : formsFailure(answer.error)) + "\n");
  return answer.ok ? 0 : 1;
}

function jobCommand(args, io) {
  const { rest, out } = splitArgs(args);
  if (rest.length < 2 || rest.length > 3) usage();
  const answer = runOne(io, rest[0], rest[1], rest[2], out);
  io.out(answer.text + "\n");
  return answer.ok ? 0 : 1;
}

function jobBatch(args, io) {
  if (args.length !== 1) usage();
  const lines = [];
  for (const line of readFileSync(args[0], "utf8").split("\n")) {
    if (!line) continue;
    const [job, input, options, out] = JSON.parse(line);
    const answer = runOne(io, job, input, options, out);
    lines.push(`${answer.ok ? "ok" : "fail"} ${answer.text}\n`);
  }
  io.out(lines.join(""));
  return 0;
}

function timeCommand(args, io) {
  const { rest } = splitArgs(args);
  if (rest.length < 3 || rest.length > 4 || !/^\d+$/.test(rest.at(-1))) usage();
  const input = new Uint8Array(readInput(io, rest[1]));
  let options = rest.length === 4 ? rest[2] : "{}";
  if (options.startsWith("@")) options = readFileSync(options.slice(1), "utf8");
  let best = Infinity;
  let first = 0;
  let outcome = "ok";
  for (let i = 0; i < Number(rest.at(-1)); i++) {
    const start = performance.now();
    const answer = engine.runJobText(rest[0], input, options);
    const ms = performance.now() - start;
    best = Math.min(best, ms);
    if (i === 0) first = ms;
    if (!answer.ok) outcome = JSON.parse(answer.text).code;
  }
  io.out(`${best.toFixed(3)} ${outcome} ${first.toFixed(3)}\n`);
  return 0;
}

function squeeze(args, io) {
  if (args.length < 2 || args.length > 3) usage();
  const input = new Uint8Array(readInput(io, args[1]));
  const options = args[2] ?? "{}";
  // Grow the module to all the memory it may have, then hold all of it but room for the
  // input and a megabyte: the job starts, and runs out of memory inside.
  for (let size = 1 << 30; size >= 1 << 16; size >>>= 1) while (engine.devHold(size));
  engine.devRelease();
  const total = engine.memoryBytes();
  const room = input.length + (1 << 20);
  let held = 0;
  for (let size = 1 << 30; size >= 1 << 16; size >>>= 1) {
    while (held + size + room < total && engine.devHold(size)) held += size;
  }
  const squeezed = engine.runJobText(args[0], input, options);
  engine.devRelease();
  const again = engine.runJobText(args[0], input, options);
  io.out(squeezed.text + "\n" + again.text + "\n");
  return 0;
}

function memory(args, io) {
  if (args.length < 2 || args.length > 3) usage();
  const input = new Uint8Array(readInput(io, args[1]));
  // The process's growth (which holds what the JavaScript engine compiles on the way), and
  // the module's memory at the end, which never shrinks: the engine's own high-water mark.
  const before = process.memoryUsage().rss;
  const answer = engine.runJobText(args[0], input, args[2] ?? "{}");
  const after = process.memoryUsage().rss;
  const mb = (n) => (n / 1048576).toFixed(1);
  io.out(`${mb(after - before)} ${mb(engine.memoryBytes())} ${answer.ok ? "ok" : JSON.parse(answer.text).code}\n`);
  return 0;
}

function render(args, io) {
  if (args.length !== 4 || !/^\d+$/.test(args[1]) || !/^\d+$/.test(args[2]) || !(Number(args[3]) > 0)) usage();
  // The Liberation files serve as the standard fonts, as the page serves them.
  const fonts = process.env.TARVIK_LIBERATION_FONTS ?? "/usr/share/fonts/truetype/liberation2";
  for (const family of ["Sans", "Serif", "Mono"])
    for (const style of ["Regular", "Bold", "Italic", "BoldItalic"]) {
      const file = `Liberation${family}-${style}.ttf`;
      try {
        engine.putAsset(`fonts/standard/${file}`, new Uint8Array(readFileSync(join(fonts, file))));
      } catch {
        // a missing file is the renderer's to report
      }
    }
  const r = engine.devRenderPages(new Uint8Array(readInput(io, args[0])), Number(args[1]), Number(args[2]), Number(args[3]));
  if (!r.ok) {
    io.out(`${r.code} ${r.message}\n`);
    return 1;
  }
  const lines = r.pages.map((p) => ("code" in p ? `${p.page} ${p.code}\n` : `${p.page} ${p.width} ${p.height} ${p.skipped.length}\n`));
  io.out(lines.join(""));
  return r.pages.some((p) => "code" in p) ? 1 : 0;
}

function printcopy(args, io) {
  let out = null;
  let fonts = null;
  const rest = [];
  for (let i = 0; i < args.length; i++) {
    if (args[i] === "-o" && i + 1 < args.length) out = args[++i];
    else if (args[i] === "--fonts" && i + 1 < args.length) fonts = args[++i];
    else rest.push(args[i]);
  }
  if (rest.length !== 2 || !out) usage();
  let optionsText = rest[1];
  if (optionsText.startsWith("@")) optionsText = readFileSync(optionsText.slice(1), "utf8");
  let options;
  try {
    options = JSON.parse(optionsText);
  } catch {
    options = null;
  }
  if (!options || typeof options !== "object" || Array.isArray(options)) usage("OPTIONS_JSON must be a JSON object\n");
  if (fonts) {
    for (const family of ["Sans", "Serif", "Mono"])
      for (const style of ["Regular", "Bold", "Italic", "BoldItalic"]) {
        const file = `Liberation${family}-${style}.ttf`;
        try {
          engine.putAsset(`fonts/standard/${file}`, new Uint8Array(readFileSync(join(fonts, file))));
        } catch {
          // as the native driver: a missing program is left out
        }
      }
  }
  const bytes = new Uint8Array(readInput(io, rest[0]));
  try {
    let pages;
    let build;
    if ("pages" in options) {
      pages = options.pages;
      build = options;
    } else {
      // as the print worker chooses them
      const choice = { ...options };
      if (!("total" in choice)) choice.total = engine.devPrintPageCount(bytes);
      pages = engine.selectPrintPages(choice);
      build = { pages };
      for (const key of ["paper", "orientation", "sizing", "nup", "order", "border", "markups"])
        if (key in options) build[key] = options[key];
    }
    const result = engine.buildPrintCopy(bytes, build);
    writeFileSync(out, result.bytes);
    const report = { pages, sheets: result.sheets, paper: result.paper, landscape: result.landscape, scale: result.scale };
    io.out(JSON.stringify(report) + "\n");
    return 0;
  } catch (error) {
    io.out(JSON.stringify({ error: error instanceof Error ? error.message : String(error) }) + "\n");
    return 1;
  }
}

function putStandardFonts(fonts) {
  for (const family of ["Sans", "Serif", "Mono"])
    for (const style of ["Regular", "Bold", "Italic", "BoldItalic"]) {
      const file = `Liberation${family}-${style}.ttf`;
      try {
        engine.putAsset(`fonts/standard/${file}`, new Uint8Array(readFileSync(join(fonts, file))));
      } catch {
        // as the native driver: a missing program is left out
      }
    }
}

function textEdit(replace) {
  return (args, io) => {
    let out = null;
    let fonts = null;
    let password = "";
    let fit = true;
    const rest = [];
    for (let i = 0; i < args.length; i++) {
      if (args[i] === "-o" && i + 1 < args.length) out = args[++i];
      else if (args[i] === "--fonts" && i + 1 < args.length) fonts = args[++i];
      else if (args[i] === "--password" && i + 1 < args.length) password = args[++i];
      else if (args[i] === "--no-fit") fit = false;
      else rest.push(args[i]);
    }
    if (replace ? rest.length !== 5 || !out : rest.length !== 2) usage();
    if (!/^[0-9]+$/.test(rest[1])) usage();
    if (fonts) putStandardFonts(fonts);
    const bytes = new Uint8Array(readInput(io, rest[0]));
    try {
      if (!replace) {
        io.out(JSON.stringify(engine.inspectPdfText(bytes, Number(rest[1]), password)) + "\n");
        return 0;
      }
      const result = engine.replacePdfText(bytes, Number(rest[1]), rest[2], rest[3], rest[4], {
        fitToOriginalWidth: fit,
        password,
      });
      const { bytes: written, ...report } = result;
      writeFileSync(out, written);
      io.out(JSON.stringify({ byteLength: written.length, ...report }) + "\n");
      return 0;
    } catch (error) {
      io.out(JSON.stringify({ error: error instanceof Error ? error.message : String(error) }) + "\n");
      return 1;
    }
  };
}

// The Arabic blocks the searchable-PDF worker looks for in the records.
const ARABIC_TEXT = /[\u0600-\u06FF\u0750-\u077F\u08A0-\u08FF\uFB50-\uFDFF\uFE70-\uFEFF]/u;

function recordsNeedArabic(pages) {
  if (!Array.isArray(pages)) return false;
  return pages.some(
    (record) =>
      record &&
      typeof record === "object" &&
      (record.language === "ara" ||
        (typeof record.text === "string" && ARABIC_TEXT.test(record.text)) ||
        (Array.isArray(record.words) &&
          record.words.some((word) => word && typeof word.text === "string" && ARABIC_TEXT.test(word.text)))),
  );
}

function searchableRun(bytes, pagesText, latin, arabic) {
  const started = engine.searchableStart(bytes, pagesText, latin, arabic);
  if (!started.ok) return started;
  const { handle } = started.value;
  try {
    for (;;) {
      const step = engine.searchableStep(handle);
      if (!step.ok) return step;
      if (step.value.done) break;
    }
    return engine.searchableFinish(handle);
  } finally {
    engine.searchableFree(handle);
  }
}

function searchable(args, io) {
  let out = null;
  let fonts = null;
  let noArabic = false;
  const rest = [];
  for (let i = 0; i < args.length; i++) {
    if (args[i] === "-o" && i + 1 < args.length) out = args[++i];
    else if (args[i] === "--fonts" && i + 1 < args.length) fonts = args[++i];
    else if (args[i] === "--no-arabic") noArabic = true;
    else rest.push(args[i]);
  }
  if (rest.length !== 2 || !out) usage();
  let pagesText = rest[1];
  if (pagesText.startsWith("@")) pagesText = readFileSync(pagesText.slice(1), "utf8");
  let pages;
  try {
    pages = JSON.parse(pagesText);
  } catch {
    usage("PAGES_JSON must be JSON\n");
  }
  const bytes = new Uint8Array(readInput(io, rest[0]));
  const latin = fonts ? new Uint8Array(readFileSync(join(fonts, "NotoSans.ttf"))) : null;
  const arabic = fonts && !noArabic ? new Uint8Array(readFileSync(join(fonts, "NotoSansArabic.ttf"))) : null;
  const upFront = arabic && recordsNeedArabic(pages);
  let result = searchableRun(bytes, pagesText, latin, upFront ? arabic : null);
  let retried = false;
  if (!result.ok && result.value.code === "UNSUPPORTED_GLYPH" && arabic && !upFront) {
    result = searchableRun(bytes, pagesText, latin, arabic);
    retried = true;
  }
  if (!result.ok) {
    io.out(JSON.stringify({ ok: false, code: result.value.code, error: result.value.error }) + "\n");
    return 1;
  }
  writeFileSync(out, result.bytes);
  io.out(
    JSON.stringify({
      ok: true,
      byteLength: result.bytes.length,
      unchanged: result.value.unchanged,
      retriedWithArabic: retried,
    }) + "\n",
  );
  return 0;
}

function deflate(args, io) {
  if (args.length !== 1 || !["1", "6", "--parity"].includes(args[0])) usage();
  writeOut(io, engine.devDeflate(new Uint8Array(io.stdin()), args[0] === "--parity" ? "parity" : Number(args[0])));
  return 0;
}

function inflate(args, io) {
  let raw = false;
  let prefix = false;
  let max = 104857600;
  for (let i = 0; i < args.length; i++) {
    if (args[i] === "--raw") raw = true;
    else if (args[i] === "--prefix") prefix = true;
    else if (args[i] === "--max" && /^\d+$/.test(args[i + 1] ?? "")) max = Number(args[++i]);
    else usage();
  }
  const result = engine.devInflate(new Uint8Array(io.stdin()), raw, max, prefix);
  if (result.ok) {
    writeOut(io, result.bytes);
    return 0;
  }
  io.err(result.message + "\n");
  return 1;
}

function pagesTime(args, io) {
  const [, rounds, input, plan, ...rest] = args;
  if (!/^\d+$/.test(rounds ?? "") || !input || plan === undefined) usage();
  const sources = [];
  for (let i = 0; i < rest.length; i++) {
    if (rest[i] !== "--source" || i + 1 >= rest.length) usage();
    const spec = rest[++i];
    sources.push({ id: spec.slice(0, spec.indexOf("=")), data: new Uint8Array(readInput(io, spec.slice(spec.indexOf("=") + 1))) });
  }
  const bytes = new Uint8Array(readInput(io, input));
  const parsed = JSON.parse(plan);
  let best = Infinity;
  let answer = null;
  for (let r = 0; r < Number(rounds); r++) {
    const start = performance.now();
    answer = engine.editPdfPages(bytes, sources, parsed);
    best = Math.min(best, performance.now() - start);
  }
  io.out(`${best.toFixed(1)} ${answer && answer.ok ? "ok" : "fail"}\n`);
  return 0;
}

function pages(args, io) {
  if (args[0] === "time") return pagesTime(args, io);
  const [what, input, third, ...rest] = args;
  if (what === "inspect" && input && rest.length === 0) {
    const answer = engine.inspectPdfPages(new Uint8Array(readInput(io, input)), third === undefined ? {} : JSON.parse(third));
    io.out(answer.text + "\n");
    return answer.ok ? 0 : 1;
  }
  if (what === "edit" && input && third !== undefined) {
    const sources = [];
    let out = null;
    for (let i = 0; i < rest.length; i++) {
      if (rest[i] === "-o" && i + 1 < rest.length) out = rest[++i];
      else if (rest[i] === "--source" && i + 1 < rest.length && rest[i + 1].includes("=")) {
        const spec = rest[++i];
        const eq = spec.indexOf("=");
        sources.push({ id: spec.slice(0, eq), data: new Uint8Array(readInput(io, spec.slice(eq + 1))) });
      } else usage();
    }
    const answer = engine.editPdfPages(new Uint8Array(readInput(io, input)), sources, JSON.parse(third));
    if (answer.ok && out) writeFileSync(out, answer.bytes);
    io.out(answer.text + "\n");
    return answer.ok ? 0 : 1;
  }
  return usage();
}

function structure(args, io) {
  const [input, flag, password, ...rest] = args;
  if (!input || rest.length || (flag !== undefined && (flag !== "--password" || password === undefined))) usage();
  const answer = engine.devStructure(new Uint8Array(readInput(io, input)), flag ? password : undefined);
  io.out(answer.text + "\n");
  return answer.ok ? 0 : 1;
}

function png(args, io) {
  if (args.length !== 3 || !args.every((a) => /^\d+$/.test(a))) usage();
  writeOut(io, engine.devPng(new Uint8Array(io.stdin()), ...args.map(Number)));
  return 0;
}

function jpegEncode(args, io) {
  if (args.length < 4 || !args.slice(0, 3).every((a) => /^\d+$/.test(a)) || !/^-?\d+$/.test(args[3])) usage();
  const options = { quality: Number(args[3]) };
  for (let i = 4; i < args.length; i++) {
    if (args[i] === "--subsampling" && i + 1 < args.length) options.subsampling = args[++i];
    else if (args[i] === "--dpi" && i + 1 < args.length) options.dpi = Number(args[++i]);
    else usage();
  }
  const [w, h, s] = args.slice(0, 3).map(Number);
  const result = engine.devJpegEncode(new Uint8Array(io.stdin()), w, h, s, options);
  if (result.ok) {
    writeOut(io, result.bytes);
    return 0;
  }
  io.err(result.message + "\n");
  return 1;
}

// The PDF/UA audit and preparation through inspectPdfUa and preparePdfUa, printing what
// tarvik-dev pdfua prints (the drivers' fixed date unless --now gives one).
function pdfua(args, io) {
  const [sub, input, ...rest] = args;
  if ((sub !== "inspect" && sub !== "prepare") || input === undefined) usage();
  let optionsText = null;
  let out = null;
  let now = "2024-05-01T09:30:00Z";
  for (let i = 0; i < rest.length; i++) {
    if (sub === "prepare" && rest[i] === "-o" && i + 1 < rest.length) out = rest[++i];
    else if (sub === "prepare" && rest[i] === "--now" && i + 1 < rest.length) now = rest[++i];
    else if (optionsText === null) optionsText = rest[i];
    else usage();
  }
  if (sub === "prepare" && out === null) usage();
  let options = {};
  if (optionsText !== null) {
    try {
      options = JSON.parse(optionsText);
    } catch {
      usage("OPTIONS_JSON must be JSON\n");
    }
  }
  const bytes = new Uint8Array(readInput(io, input));
  try {
    if (sub === "inspect") {
      io.out(JSON.stringify(engine.inspectPdfUa(bytes, options)) + "\n");
      return 0;
    }
    const { bytes: prepared, ...result } = engine.preparePdfUa(bytes, options, now);
    writeFileSync(out, prepared);
    io.out(JSON.stringify({ byteLength: prepared.length, ...result }) + "\n");
    return 0;
  } catch (error) {
    if (error && error.name === "PdfUaError") {
      io.out(JSON.stringify({ error: error.message, code: error.code }) + "\n");
      return 1;
    }
    throw error;
  }
}

// Each command: (args, io) -> exit code.
// The redaction proof through proveRedaction, printing what tarvik-dev prove prints.
function proveCommand(args, io) {
  const files = [];
  const input = { rasterisedPages: [] };
  let html = null;
  for (let i = 0; i < args.length; i++) {
    const a = args[i];
    const value = () => args[++i] ?? usage();
    if (a === "--rasterised") {
      const parts = value().split(",");
      if (!parts.every((p) => /^[0-9]+$/.test(p) && Number(p) >= 1)) usage();
      input.rasterisedPages.push(...parts.map(Number));
    } else if (a === "--date") input.date = value();
    else if (a === "--html") html = value();
    else if (a === "--time-limit-ms") {
      const n = Number(value());
      if (!(n >= 0)) usage();
      input.timeLimitMs = n;
    } else if (a === "--fonts") putFonts(value());
    else if (a.startsWith("-")) usage();
    else files.push(a);
  }
  if (files.length !== 3) usage();
  input.original = new Uint8Array(readInput(io, files[0]));
  input.redacted = new Uint8Array(readInput(io, files[1]));
  input.marks = JSON.parse(readFileSync(files[2], "utf8"));
  input.engine = engine;
  if (input.date === undefined) input.date = "";
  const result = engine.proveRedaction(input);
  if (html !== null) writeFileSync(html, result.html);
  const { verdict, summary, reasons, durationMs, checks } = result;
  io.out(JSON.stringify({ verdict, summary, reasons, durationMs, checks }) + "\n");
  return 0;
}

// The redaction drivers through devApplyRedactions and devOffPageText, printing what
// tarvik-dev apply-redactions and offpage-text print.
function applyRedactions(args, io) {
  const files = [];
  let out = null;
  let rounds = 0;
  const options = {};
  for (let i = 0; i < args.length; i++) {
    const a = args[i];
    const value = () => args[++i] ?? usage();
    if (a === "-o") out = value();
    else if (a === "--modes") {
      const m = /^([0-2]),([0-2]),([01])$/.exec(value());
      if (!m) usage();
      [options.imageMode, options.lineArtMode, options.textMode] = m.slice(1).map(Number);
    } else if (a === "--no-scrub") options.scrub = false;
    else if (a === "--leak-checks") options.leakChecks = true;
    else if (a === "--fonts") putFonts(value());
    else if (a === "--rounds") {
      rounds = Number(value());
      if (!Number.isInteger(rounds) || rounds < 1 || rounds > 1000) usage();
    } else if (a.startsWith("-")) usage();
    else files.push(a);
  }
  if (files.length !== 2 || !out) usage();
  const pdf = new Uint8Array(readInput(io, files[0]));
  const marks = readFileSync(files[1], "utf8");
  // --rounds N: N calls in this module, the best call's milliseconds on stderr (as
  // tarvik-dev prints them), the last call's output.
  let answer;
  let best = Infinity;
  for (let r = 0; r < Math.max(rounds, 1); r++) {
    const start = performance.now();
    answer = engine.devApplyRedactions(pdf, marks, options);
    best = Math.min(best, performance.now() - start);
  }
  if (rounds) io.err(JSON.stringify({ bestMs: Number(best.toFixed(3)) }) + "\n");
  if (answer.ok) writeFileSync(out, answer.bytes);
  io.out(answer.text + "\n");
  return answer.ok ? 0 : 1;
}

function offPageText(args, io) {
  if (args.length !== 3 || args[1] !== "-o") usage();
  const answer = engine.devOffPageText(new Uint8Array(readInput(io, args[0])));
  if (answer.ok) writeFileSync(args[2], answer.bytes);
  io.out(answer.text + "\n");
  return answer.ok ? 0 : 1;
}

// leak-test TEXT|--numbers N,... --removed RUN,... [--mode M]: tarvik-dev leak-test's twin.
function leakTest(args, io) {
  const request = {};
  let removed = null;
  for (let i = 0; i < args.length; i++) {
    const a = args[i];
    const value = () => args[++i] ?? usage();
    if (a === "--numbers" && !("text" in request) && !("numbers" in request)) {
      request.numbers = value().split(",").map((n) => {
        if (n === "" || !Number.isFinite(Number(n))) usage();
        return Number(n);
      });
    } else if (a === "--removed") removed = value().split(",");
    else if (a === "--mode") request.mode = value();
    else if (!("text" in request) && !("numbers" in request) && (!a.startsWith("-") || a.length === 1))
      request.text = a;
    else usage();
  }
  if (removed === null || !("text" in request || "numbers" in request)) usage();
  request.removed = removed;
  const answer = engine.devLeakTest(JSON.stringify(request));
  io.out(answer.text + "\n");
  return answer.ok ? 0 : 1;
}

// font-rebuild KIND FONTFILE --codes N,M,... [--cids] [-o OUT]: tarvik-dev font-rebuild's twin.
function fontRebuild(args, io) {
  const files = [];
  let codes = null;
  let cids = false;
  let out = null;
  for (let i = 0; i < args.length; i++) {
    const a = args[i];
    const value = () => args[++i] ?? usage();
    if (a === "--codes") {
      codes = value()
        .split(",")
        .filter((n) => n !== "")
        .map((n) => {
          if (!/^[0-9]+$/.test(n) || Number(n) > 0x10ffff) usage();
          return Number(n);
        });
    } else if (a === "--cids") cids = true;
    else if (a === "-o") out = value();
    else if (a.startsWith("-")) usage();
    else files.push(a);
  }
  if (files.length !== 2 || codes === null) usage();
  const answer = engine.devFontRebuild(files[0], new Uint8Array(readFileSync(files[1])), codes, cids);
  if (answer.ok && out) writeFileSync(out, answer.bytes);
  io.out(answer.text + "\n");
  return answer.ok ? 0 : 1;
}

// tarvik-dev redact-admit's twin.
function redactAdmit(args, io) {
  const files = [];
  let out = null;
  let allowSignatureRemoval = false;
  let rounds = 0;
  for (let i = 0; i < args.length; i++) {
    if (args[i] === "-o") out = args[++i] ?? usage();
    else if (args[i] === "--allow-signature-removal") allowSignatureRemoval = true;
    else if (args[i] === "--rounds") {
      rounds = Number(args[++i]);
      if (!Number.isInteger(rounds) || rounds < 1 || rounds > 1000) usage();
    }
    else if (args[i].startsWith("-")) usage();
    else files.push(args[i]);
  }
  if (files.length !== 2) usage();
  const pdf = new Uint8Array(readInput(io, files[0]));
  const marks = readFileSync(files[1], "utf8");
  let answer;
  let best = Infinity;
  for (let r = 0; r < Math.max(rounds, 1); r++) {
    const start = performance.now();
    answer = engine.devRedactAdmit(pdf, marks, !!out, allowSignatureRemoval);
    best = Math.min(best, performance.now() - start);
  }
  if (rounds) io.err(JSON.stringify({ bestMs: Number(best.toFixed(3)) }) + "\n");
  if (answer.ok && out) writeFileSync(out, answer.bytes);
  io.out(answer.text + "\n");
  return answer.ok ? 0 : 1;
}

// redact-clean IN -o OUT [--allow-signature-removal] [--final] [--rasterised N,M,...
// --removed-text TEXT], as tarvik-dev prints it.
function redactClean(args, io) {
  const files = [];
  let out = null;
  let rounds = 0;
  const options = {};
  for (let i = 0; i < args.length; i++) {
    const a = args[i];
    if (a === "-o") out = args[++i] ?? usage();
    else if (a === "--allow-signature-removal") options.allowSignatureRemoval = true;
    else if (a === "--final") options.final = true;
    else if (a === "--rasterised") {
      const list = args[++i] ?? usage();
      if (!/^\d+(,\d+)*$/.test(list)) usage();
      options.rasterised = list.split(",").map(Number);
    } else if (a === "--removed-text") options.removedText = args[++i] ?? usage();
    else if (a === "--rounds") {
      rounds = Number(args[++i]);
      if (!Number.isInteger(rounds) || rounds < 1 || rounds > 1000) usage();
    } else if (a.startsWith("-")) usage();
    else files.push(a);
  }
  if (files.length !== 1 || !out) usage();
  const pdf = new Uint8Array(readInput(io, files[0]));
  let answer;
  let best = Infinity;
  for (let r = 0; r < Math.max(rounds, 1); r++) {
    const start = performance.now();
    answer = engine.devRedactClean(pdf, options);
    best = Math.min(best, performance.now() - start);
  }
  if (rounds) io.err(JSON.stringify({ bestMs: Number(best.toFixed(3)) }) + "\n");
  if (answer.ok) writeFileSync(out, answer.bytes);
  io.out(answer.text + "\n");
  return answer.ok ? 0 : 1;
}

// tarvik-dev redact's twin: redactPdfDetailed, or with --worker runRedactionWorker, printing
// the same line (the answer's redactionMs is the page engine's own) and the same progress.
function redactCommand(args, io) {
  const files = [];
  let out = null;
  let html = null;
  let worker = false;
  let date = "";
  const options = {};
  for (let i = 0; i < args.length; i++) {
    const a = args[i];
    const value = () => args[++i] ?? usage();
    if (a === "-o") out = value();
    else if (a === "--fallback") options.fallback = value();
    else if (a === "--layout") options.layout = value();
    else if (a === "--worker") worker = true;
    else if (a === "--allow-signature-removal") options.allowSignatureRemoval = true;
    else if (a === "--date") date = value();
    else if (a === "--html") html = value();
    else if (a === "--fonts") putFonts(value());
    else if (a.startsWith("-")) usage();
    else files.push(a);
  }
  if (files.length !== 2 || !out) usage();
  const pdf = new Uint8Array(readInput(io, files[0]));
  const regions = JSON.parse(readFileSync(files[1], "utf8"));
  const progress = (p) => io.err(JSON.stringify({ progress: p }) + "\n");
  const refused = (e) => {
    if (e.name !== "PdfSecurityError") throw e;
    io.out(JSON.stringify({ ok: false, code: e.code ?? null, message: e.message }) + "\n");
    return 1;
  };
  if (worker) {
    return engine
      .runRedactionWorker(pdf, regions, {
        date,
        onPhase: (phase) => io.err(JSON.stringify({ phase }) + "\n"),
        onProgress: progress,
      })
      .then((r) => {
        writeFileSync(out, r.bytes);
        if (html) writeFileSync(html, r.proof.html);
        const { verdict, summary, reasons } = r.proof;
        io.out(
          JSON.stringify({
            ok: true,
            fallback: r.fallback,
            firstAttempt: r.firstAttempt,
            notices: r.notices,
            rasterisedPages: r.rasterisedPages,
            proof: { verdict, summary, reasons },
            redactionMs: Math.round(r.redactionMs * 1000) / 1000,
          }) + "\n",
        );
        return 0;
      }, refused);
  }
  return engine.redactPdfDetailed(pdf, { ...options, regions, onProgress: progress }).then((r) => {
    writeFileSync(out, r.bytes);
    const { boxes, layout, fallback, notices, removedBeyondMarks, rasterisedPages } = r;
    io.out(JSON.stringify({ ok: true, boxes, layout, fallback, notices, removedBeyondMarks, rasterisedPages }) + "\n");
    return 0;
  }, refused);
}

// tarvik-dev inspect-security's twin.
function inspectSecurity(args, io) {
  const files = [];
  let operation = "redact";
  for (let i = 0; i < args.length; i++) {
    if (args[i] === "--operation") operation = args[++i] ?? usage();
    else if (args[i].startsWith("-")) usage();
    else files.push(args[i]);
  }
  if (files.length !== 1) usage();
  try {
    io.out(JSON.stringify(engine.inspectSecurityPdf(new Uint8Array(readInput(io, files[0])), { operation })) + "\n");
    return 0;
  } catch (e) {
    if (e.name !== "PdfSecurityError") throw e;
    io.out(JSON.stringify({ ok: false, code: e.code ?? null, message: e.message }) + "\n");
    return 1;
  }
}

const COMMANDS = {
  redact: redactCommand,
  "inspect-security": inspectSecurity,
  prove: proveCommand,
  "redact-clean": redactClean,
  "redact-admit": redactAdmit,
  "apply-redactions": applyRedactions,
  "leak-test": leakTest,
  "font-rebuild": fontRebuild,
  "offpage-text": offPageText,
  "marks-save": marksSingle("marks-save"),
  "marks-read": marksSingle("marks-read"),
  "measures-read": marksSingle("measures-read"),
  "marks-batch": marksBatch,
  "forms-inspect": formsInspect,
  "forms-apply": formsApply,
  "forms-detect": formsDetect,
  job: jobCommand,
  batch: jobBatch,
  time: timeCommand,
  squeeze,
  memory,
  render,
  printcopy,
  "text-inspect": textEdit(false),
  "text-replace": textEdit(true),
  searchable,
  deflate,
  inflate,
  pages,
  structure,
  pdfua,
  png,
  "jpeg-encode": jpegEncode,
};

// A call whose usage error exits 2 with the message; any other exception propagates.
function call(name, args, io) {
  try {
    return Object.hasOwn(COMMANDS, name) ? COMMANDS[name](args, io) : usage();
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    io.err(error.message);
    return 2;
  }
}

// What a call in a batch must not be: a timing, or another run-batch.
function batchable(argv) {
  const [name, sub] = argv;
  return Object.hasOwn(COMMANDS, name) && name !== "time" && !(name === "pages" && sub === "time");
}

const strictUtf8 = new TextDecoder("utf-8", { fatal: true });

function frame(code, out, err) {
  const bytes = Buffer.concat(out);
  const result = { code };
  try {
    result.stdout = strictUtf8.decode(bytes);
  } catch {
    result.stdout64 = bytes.toString("base64");
  }
  result.stderr = Buffer.concat(err).toString("utf8");
  return JSON.stringify(result);
}

// One line of a run-batch list, in a module of its own.
async function batchLine(line, compiled) {
  let argv = null;
  let stdin = null;
  try {
    const value = JSON.parse(line);
    if (Array.isArray(value)) argv = value;
    else if (value && typeof value === "object" && Array.isArray(value.args)) {
      argv = value.args;
      stdin = value.stdin ?? null;
    }
  } catch {
    // answered below
  }
  if (!argv || !argv.length || !argv.every((a) => typeof a === "string") || (stdin !== null && typeof stdin !== "string"))
    return frame(2, [], [Buffer.from(`run-batch: not a call: ${line}\n`)]);
  if (!batchable(argv)) return frame(2, [], [Buffer.from(USAGE)]);
  engine = await createTarvikEngine({
    pako,
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(compiled, imports).then((instance) => receive(instance, compiled));
      return {};
    },
  });
  const out = [];
  const err = [];
  const io = {
    out: (chunk) => out.push(Buffer.from(chunk)),
    err: (text) => err.push(Buffer.from(text)),
    stdin: () => (stdin === null ? Buffer.alloc(0) : readFileSync(stdin)),
  };
  let code;
  try {
    code = await call(argv[0], argv.slice(1), io);
  } catch (error) {
    err.push(Buffer.from(`${error instanceof Error ? error.stack : String(error)}\n`));
    code = 1;
  }
  engine = null;
  return frame(code, out, err);
}

async function runBatch(args) {
  if (args.length !== 1) {
    process.stderr.write(USAGE);
    return 2;
  }
  const lines = readFileSync(args[0], "utf8").split("\n");
  const compiled = await WebAssembly.compile(wasmBinary);
  for (const line of lines) if (line) process.stdout.write((await batchLine(line, compiled)) + "\n");
  return 0;
}

const [command, ...args] = process.argv.slice(2);
if (command === "run-batch") process.exitCode = await runBatch(args);
else {
  engine = await createTarvikEngine({ wasmBinary, pako });
  const io = {
    out: (chunk) => process.stdout.write(chunk),
    err: (text) => process.stderr.write(text),
    stdin: () => readFileSync(0),
  };
  process.exitCode = await call(command, args, io);
}
