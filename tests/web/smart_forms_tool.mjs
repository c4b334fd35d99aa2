// Runs the page's smart-forms module under Node, bundled with the page's own esbuild
// (web/node_modules; cd web && npm ci).
//   eval EXPR.json FACTS.json          -> {"value","trace","missing","conflicts"}
//   verify TEMPLATE.json               -> the template's self-test
//   table CSV_FILE                     -> the batch table's rows
//   learn INSPECTION.json [--title T]  -> the template learned from a forms-inspect answer
//   fill TEMPLATE.json DOC_FILE...     -> the fill result (text, CSV or {name,pages} JSON files)
//   batch TEMPLATE.json CSV_FILE       -> {"totalPackets","results"}
// Exit 0, or {"error":"…"} and exit 1 when the module refuses. With TARVIK_SMART_FORMS_TIME=1
// the command's own time (without starting Node and bundling) goes to stderr as {"ms"}.
import { createRequire } from "node:module";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, "..", "..", "web");

async function loadModule() {
  const require = createRequire(join(web, "package.json"));
  const esbuild = require("esbuild");
  const built = esbuild.buildSync({
    entryPoints: [join(web, "src", "smartForms", "index.ts")],
    bundle: true,
    platform: "node",
    format: "esm",
    target: "node20",
    write: false,
    logLevel: "error",
  });
  const folder = mkdtempSync(join(tmpdir(), "tarvik-smart-forms-"));
  const file = join(folder, "smartForms.mjs");
  writeFileSync(file, built.outputFiles[0].contents);
  try {
    return await import(pathToFileURL(file).href);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

const readJson = (path) => JSON.parse(readFileSync(path, "utf8"));

function documentFrom(path) {
  const name = basename(path);
  if (/\.json$/i.test(name)) {
    const doc = readJson(path);
    return { name, ...doc };
  }
  return { name, text: readFileSync(path, "utf8") };
}

function usage() {
  throw new Error("usage: smart_forms_tool.mjs eval|verify|table|learn|fill|batch ARGS");
}

const timing = { ms: 0 };

async function main(argv) {
  const sf = await loadModule();
  const started = performance.now();
  try {
    return await command(sf, argv);
  } finally {
    timing.ms = performance.now() - started;
  }
}

async function command(sf, argv) {
  const [command, ...args] = argv;
  switch (command) {
    case "eval": {
      if (args.length !== 2) usage();
      const facts = readJson(args[1]);
      const factsById = Object.create(null);
      for (const [id, record] of Object.entries(facts)) factsById[id] = record;
      const context = { factsById, fieldValuesByName: Object.create(null), trace: [], usedFacts: [], conflicts: [], missing: [] };
      const value = sf.evaluateTemplateAst(readJson(args[0]), context);
      return { value, trace: context.trace, missing: context.missing, conflicts: context.conflicts };
    }
    case "verify":
      if (args.length !== 1) usage();
      return sf.verifyFormTemplate(readJson(args[0]));
    case "table":
      if (args.length !== 1) usage();
      return sf.parseBatchTableText(readFileSync(args[0], "utf8"));
    case "learn": {
      if (args.length !== 1 && !(args.length === 3 && args[1] === "--title")) usage();
      const inspection = readJson(args[0]);
      const options = { fields: inspection.fields ?? [], pagesTextItems: inspection.pagesTextItems ?? [] };
      if (args.length === 3) options.title = args[2];
      return sf.learnFormTemplate(options);
    }
    case "fill": {
      if (args.length < 1) usage();
      return sf.fillFormWithTemplate({ template: readJson(args[0]), documents: args.slice(1).map(documentFrom) });
    }
    case "batch":
      if (args.length !== 2) usage();
      return sf.batchFillFormWithTemplate({ template: readJson(args[0]), csvText: readFileSync(args[1], "utf8") });
    default:
      return usage();
  }
}

try {
  const answer = await main(process.argv.slice(2));
  if (process.env.TARVIK_SMART_FORMS_TIME === "1") process.stderr.write(`${JSON.stringify({ ms: timing.ms })}\n`);
  process.stdout.write(`${JSON.stringify(answer)}\n`);
} catch (error) {
  process.stdout.write(`${JSON.stringify({ error: error instanceof Error ? error.message : String(error) })}\n`);
  process.exitCode = 1;
}
