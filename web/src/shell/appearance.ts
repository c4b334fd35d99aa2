// The appearance: the light or dark theme and night reading, stored apart, chosen together.
import { localStore } from "./storage";
import { emitPageEvent } from "./pageEvents";
import { t } from "../i18n/i18n";

export type Theme = "light" | "dark";

const listeners = new Set<() => void>();
let state = { theme: readTheme(), night: readNight() };

function readTheme(): Theme {
  if (typeof document !== "undefined" && document.documentElement.getAttribute("data-theme") === "dark") return "dark";
  return "light";
}

function readNight(): boolean {
  return localStore.read("tarvik:night") === "1";
}

export function appearance() {
  return state;
}

export function subscribeAppearance(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// 0 light; 1 dark; 2 dark with night reading; light with night reading is no stage.
export function stageOf(theme: Theme, night: boolean): number | null {
  if (theme === "light") return night ? null : 0;
  return night ? 2 : 1;
}

// Applies a theme and night reading; answers the failure sentences of writes that failed
// (the change applies for this run anyway).
export function setAppearance(theme: Theme, night: boolean): string[] {
  const failures: string[] = [];
  document.documentElement.setAttribute("data-theme", theme);
  if (theme !== state.theme) {
    try {
      localStore.write("tarvik:theme", theme);
    } catch {
      failures.push(t("Theme changed, but couldn't save the preference.", "Tema değişti, ancak tercih kaydedilemedi."));
    }
  }
  if (night !== state.night) {
    try {
      localStore.write("tarvik:night", night ? "1" : "0");
    } catch {
      failures.push(t("Night reading changed, but couldn't save the preference.", "Gece okuması değişti, ancak tercih kaydedilemedi."));
    }
  }
  const nightChanged = night !== state.night;
  state = { theme, night };
  if (nightChanged) emitPageEvent("quenlowpdf:appearance", { night });
  void window.quenlowPdfDesktop?.setTheme(theme);
  for (const listener of Array.from(listeners)) listener();
  return failures;
}

// The `appearance:` action: any value but 0 selects the dark theme; night reading only for 2.
export function applyStage(stage: number): string[] {
  if (stage === 0) return setAppearance("light", false);
  return setAppearance("dark", stage === 2);
}
