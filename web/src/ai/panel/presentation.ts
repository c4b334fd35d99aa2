// The panel's text size and the local card's recommended model by memory.
export const FONT_SCALE_KEY = "tarvik:ai-font-scale";

export function clampFontScale(size: number): number {
  return Math.min(175, Math.max(75, Math.round(size)));
}

// A stored value outside 75..175 or not a number counts as 100.
export function readFontScale(stored: string | null): number {
  if (stored === null || stored.trim() === "") return 100;
  const n = Number(stored);
  if (!Number.isFinite(n)) return 100;
  const rounded = Math.round(n);
  return rounded < 75 || rounded > 175 ? 100 : rounded;
}

export function localRecommendation(memoryGb: number | null): { memory: number; model: string; command: string } {
  const memory = memoryGb === null ? 36 : memoryGb;
  if (memory >= 32)
    return { memory, model: "Gemma 4 12B — 6.6 GB", command: "llama-server -hf unsloth/gemma-4-12b-it-GGUF:Q4_K_M --no-mmproj -c 16384 -ngl 99 --host 127.0.0.1 --port 8080" };
  if (memory >= 16)
    return { memory, model: "Qwen 3.5 9B — 5.3 GB", command: "llama-server -hf unsloth/Qwen3.5-9B-GGUF:Q4_K_M --no-mmproj -c 16384 -ngl 99 --host 127.0.0.1 --port 8080" };
  return { memory, model: "Gemma 4 E2B — 1.6 GB", command: "llama-server -hf unsloth/gemma-4-E2B-it-GGUF:Q4_K_M --no-mmproj -c 8192 -ngl 99 --host 127.0.0.1 --port 8080" };
}
