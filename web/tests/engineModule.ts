// Loads the page engine's WebAssembly module from the emscripten build for Node tests;
// the tests that need it skip, saying why, when the module has not been built.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { pageEngineDir, pageEngineMissing } from "../build/pageAssets";

export const engineMissing = pageEngineMissing();
if (engineMissing) console.warn(`SKIP page engine tests: ${engineMissing}`);

export const wasmBinary = () => readFileSync(join(pageEngineDir, "tarvik-engine.wasm"));
export const engineBuilt = !engineMissing && existsSync(join(pageEngineDir, "tarvik-engine.wasm"));
