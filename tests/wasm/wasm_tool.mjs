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
//
// A batch line is a JSON array [JOB, IN, OPTIONS_JSON, OUT]; for each it prints one line,
// "ok" or "fail", then the answer (OUT is written when the job produced a document).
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
const engine = await createTarvikEngine({ wasmBinary: readFileSync(join(engineDir, "tarvik-engine.wasm")), pako });

function usage() {
  process.stderr.write(
    "usage: wasm_tool.mjs job JOB IN [OPTIONS_JSON] [-o OUT] [--fonts DIR] | forms-inspect IN | forms-apply IN CHANGES_JSON -o OUT [--fonts DIR] | forms-detect ITEMS_JSON_FILE | deflate 1|6|--parity | inflate [--raw] [--max N] | png W H C | jpeg-encode W H S Q [--subsampling X] [--dpi D] | batch LIST | time JOB IN [OPTIONS_JSON] ROUNDS | render IN FIRST LAST SCALE | marks-save IN MARKS.json -o OUT --fonts DIR [--password PW] [--scale SCALE_JSON] [--now MS] | marks-read IN [--password PW] | measures-read IN [--password PW] [--now MS]\n",
  );
  process.exit(2);
}

const readInput = (path) => (path === "-" ? readFileSync(0) : readFileSync(path));
const writeOut = (bytes) => process.stdout.write(Buffer.from(bytes.buffer, bytes.byteOffset, bytes.length));

function runOne(job, input, optionsText, out) {
  let options = optionsText ?? "{}";
  if (options.startsWith("@")) options = readFileSync(options.slice(1), "utf8");
  JSON.parse(options); // tarvik-job refuses options that are not JSON; so does this twin
  const answer = engine.runJobText(job, new Uint8Array(readInput(input)), options);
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

const [command, ...args] = process.argv.slice(2);

// The page marks' flags: -o, --fonts (into the asset store, as the worker preloads them),
// --password, --scale (JSON text, or @FILE) and --now (milliseconds since 1970).
const fontDirs = new Set();
function marksArgs(list) {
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
function readMarksFile(path, text) {
  try {
    return text ? readFileSync(path, "utf8") : new Uint8Array(readInput(path));
  } catch (error) {
    throw new Unreadable(`cannot open ${path}: ${STRERROR[error.code] ?? error.message}`);
  }
}

function marksCommand(name, list) {
  try {
    return marksCall(name, list);
  } catch (error) {
    if (!(error instanceof Unreadable)) throw error;
    return { line: JSON.stringify({ ok: false, error: error.message }), code: 1 };
  }
}

function marksCall(name, list) {
  const o = marksArgs(list);
  if (name === "marks-save") {
    if (o.rest.length !== 2 || !o.out || !o.fonts) usage();
    const input = readMarksFile(o.rest[0]);
    const marks = JSON.parse(readMarksFile(o.rest[1], true));
    return marksAnswer(() => {
      const bytes = engine.addPdfUnderlines(input, marks, o.password, o.scale, o.now);
      writeFileSync(o.out, bytes);
      return { size: bytes.length };
    });
  }
  if (o.rest.length !== 1 || o.out) usage();
  const input = readMarksFile(o.rest[0]);
  if (name === "marks-read") return marksAnswer(() => ({ marks: engine.readPdfPageMarkup(input, o.password) }));
  return marksAnswer(() => engine.readPdfMeasures(input, o.password, o.now));
}

const MARKS_COMMANDS = ["marks-save", "marks-read", "measures-read"];

if (MARKS_COMMANDS.includes(command)) {
  const { line, code } = marksCommand(command, args);
  process.stdout.write(line + "\n");
  process.exitCode = code;
} else if (command === "marks-batch") {
  // One call per line of LIST (a JSON array: the command and its arguments); for each, the
  // exit code and the answer line.
  if (args.length !== 1) usage();
  const lines = [];
  for (const line of readFileSync(args[0], "utf8").split("\n")) {
    if (!line) continue;
    const [name, ...rest] = JSON.parse(line);
    if (!MARKS_COMMANDS.includes(name)) usage();
    const answer = marksCommand(name, rest);
    lines.push(`${answer.code} ${answer.line}\n`);
  }
  process.stdout.write(lines.join(""));
} else if (command === "forms-inspect") {
  if (args.length !== 1) usage();
  const answer = engine.formsInspect(new Uint8Array(readInput(args[0])));
  process.stdout.write((answer.ok ? JSON.stringify({ ok: true, ...answer.result }) : formsFailure(answer.error)) + "\n");
  process.exitCode = answer.ok ? 0 : 1;
} else if (command === "forms-apply") {
  const { rest, out } = splitArgs(args);
  if (rest.length !== 2 || !out) usage();
  const text = rest[1].startsWith("@") ? readFileSync(rest[1].slice(1), "utf8") : rest[1];
  const answer = engine.formsApply(new Uint8Array(readInput(rest[0])), JSON.parse(text));
  if (answer.ok) writeFileSync(out, answer.result);
  process.stdout.write((answer.ok ? JSON.stringify({ ok: true, size: answer.result.length }) : formsFailure(answer.error)) + "\n");
  process.exitCode = answer.ok ? 0 : 1;
} else if (command === "forms-detect") {
  if (args.length !== 1) usage();
  const answer = engine.formsDetect(JSON.parse(readFileSync(args[0], "utf8")));
  process.stdout.write((answer.ok ? JSON.stringify(answer.result) : formsFailure(answer.error)) + "\n");
  process.exitCode = answer.ok ? 0 : 1;
} else if (command === "job") {
  const { rest, out } = splitArgs(args);
  if (rest.length < 2 || rest.length > 3) usage();
  const answer = runOne(rest[0], rest[1], rest[2], out);
  process.stdout.write(answer.text + "\n");
  process.exitCode = answer.ok ? 0 : 1;
} else if (command === "batch") {
  if (args.length !== 1) usage();
  const lines = [];
  for (const line of readFileSync(args[0], "utf8").split("\n")) {
    if (!line) continue;
    const [job, input, options, out] = JSON.parse(line);
    const answer = runOne(job, input, options, out);
    lines.push(`${answer.ok ? "ok" : "fail"} ${answer.text}\n`);
  }
  process.stdout.write(lines.join(""));
} else if (command === "time") {
  const { rest } = splitArgs(args);
  if (rest.length < 3 || rest.length > 4 || !/^\d+$/.test(rest.at(-1))) usage();
  const input = new Uint8Array(readInput(rest[1]));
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
  process.stdout.write(`${best.toFixed(3)} ${outcome} ${first.toFixed(3)}\n`);
} else if (command === "squeeze") {
  if (args.length < 2 || args.length > 3) usage();
  const input = new Uint8Array(readInput(args[1]));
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
  process.stdout.write(squeezed.text + "\n" + again.text + "\n");
} else if (command === "memory") {
  if (args.length < 2 || args.length > 3) usage();
  const input = new Uint8Array(readInput(args[1]));
  // The process's growth (which holds what the JavaScript engine compiles on the way), and
  // the module's memory at the end, which never shrinks: the engine's own high-water mark.
  const before = process.memoryUsage().rss;
  const answer = engine.runJobText(args[0], input, args[2] ?? "{}");
  const after = process.memoryUsage().rss;
  const mb = (n) => (n / 1048576).toFixed(1);
  process.stdout.write(`${mb(after - before)} ${mb(engine.memoryBytes())} ${answer.ok ? "ok" : JSON.parse(answer.text).code}\n`);
} else if (command === "render") {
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
  const r = engine.devRenderPages(new Uint8Array(readInput(args[0])), Number(args[1]), Number(args[2]), Number(args[3]));
  if (!r.ok) {
    process.stdout.write(`${r.code} ${r.message}\n`);
    process.exitCode = 1;
  } else {
    const lines = r.pages.map((p) => ("code" in p ? `${p.page} ${p.code}\n` : `${p.page} ${p.width} ${p.height} ${p.skipped.length}\n`));
    if (r.pages.some((p) => "code" in p)) process.exitCode = 1;
    process.stdout.write(lines.join(""));
  }
} else if (command === "printcopy") {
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
  if (!options || typeof options !== "object" || Array.isArray(options)) {
    process.stderr.write("OPTIONS_JSON must be a JSON object\n");
    process.exit(2);
  }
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
  const bytes = new Uint8Array(readInput(rest[0]));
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
    process.stdout.write(JSON.stringify(report) + "\n");
  } catch (error) {
    process.stdout.write(JSON.stringify({ error: error instanceof Error ? error.message : String(error) }) + "\n");
    process.exitCode = 1;
  }
} else if (command === "deflate") {
  if (args.length !== 1 || !["1", "6", "--parity"].includes(args[0])) usage();
  writeOut(engine.devDeflate(new Uint8Array(readFileSync(0)), args[0] === "--parity" ? "parity" : Number(args[0])));
} else if (command === "inflate") {
  let raw = false;
  let prefix = false;
  let max = 104857600;
  for (let i = 0; i < args.length; i++) {
    if (args[i] === "--raw") raw = true;
    else if (args[i] === "--prefix") prefix = true;
    else if (args[i] === "--max" && /^\d+$/.test(args[i + 1] ?? "")) max = Number(args[++i]);
    else usage();
  }
  const result = engine.devInflate(new Uint8Array(readFileSync(0)), raw, max, prefix);
  if (result.ok) writeOut(result.bytes);
  else {
    process.stderr.write(result.message + "\n");
    process.exitCode = 1;
  }
} else if (command === "pages") {
  if (args[0] === "time") {
    const [, rounds, input, plan, ...rest] = args;
    if (!/^\d+$/.test(rounds ?? "") || !input || plan === undefined) usage();
    const sources = [];
    for (let i = 0; i < rest.length; i++) {
      if (rest[i] !== "--source" || i + 1 >= rest.length) usage();
      const spec = rest[++i];
      sources.push({ id: spec.slice(0, spec.indexOf("=")), data: new Uint8Array(readInput(spec.slice(spec.indexOf("=") + 1))) });
    }
    const bytes = new Uint8Array(readInput(input));
    const parsed = JSON.parse(plan);
    let best = Infinity;
    let answer = null;
    for (let r = 0; r < Number(rounds); r++) {
      const start = performance.now();
      answer = engine.editPdfPages(bytes, sources, parsed);
      best = Math.min(best, performance.now() - start);
    }
    process.stdout.write(`${best.toFixed(1)} ${answer && answer.ok ? "ok" : "fail"}\n`);
    process.exit(0);
  }
  const [what, input, third, ...rest] = args;
  if (what === "inspect" && input && rest.length === 0) {
    const answer = engine.inspectPdfPages(new Uint8Array(readInput(input)), third === undefined ? {} : JSON.parse(third));
    process.stdout.write(answer.text + "\n");
    process.exitCode = answer.ok ? 0 : 1;
  } else if (what === "edit" && input && third !== undefined) {
    const sources = [];
    let out = null;
    for (let i = 0; i < rest.length; i++) {
      if (rest[i] === "-o" && i + 1 < rest.length) out = rest[++i];
      else if (rest[i] === "--source" && i + 1 < rest.length && rest[i + 1].includes("=")) {
        const spec = rest[++i];
        const eq = spec.indexOf("=");
        sources.push({ id: spec.slice(0, eq), data: new Uint8Array(readInput(spec.slice(eq + 1))) });
      } else usage();
    }
    const answer = engine.editPdfPages(new Uint8Array(readInput(input)), sources, JSON.parse(third));
    if (answer.ok && out) writeFileSync(out, answer.bytes);
    process.stdout.write(answer.text + "\n");
    process.exitCode = answer.ok ? 0 : 1;
  } else usage();
} else if (command === "png") {
  if (args.length !== 3 || !args.every((a) => /^\d+$/.test(a))) usage();
  writeOut(engine.devPng(new Uint8Array(readFileSync(0)), ...args.map(Number)));
} else if (command === "jpeg-encode") {
  if (args.length < 4 || !args.slice(0, 3).every((a) => /^\d+$/.test(a)) || !/^-?\d+$/.test(args[3])) usage();
  const options = { quality: Number(args[3]) };
  for (let i = 4; i < args.length; i++) {
    if (args[i] === "--subsampling" && i + 1 < args.length) options.subsampling = args[++i];
    else if (args[i] === "--dpi" && i + 1 < args.length) options.dpi = Number(args[++i]);
    else usage();
  }
  const [w, h, s] = args.slice(0, 3).map(Number);
  const result = engine.devJpegEncode(new Uint8Array(readFileSync(0)), w, h, s, options);
  if (result.ok) writeOut(result.bytes);
  else {
    process.stderr.write(result.message + "\n");
    process.exitCode = 1;
  }
} else {
  usage();
}
