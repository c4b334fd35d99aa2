// Marks the root element for desktop styling: `desktop` and `platform-{name}`.
import { ipcEntryPoint } from "../desktop/ipc";

export function platformFromUserAgentText(userAgent: string): string {
  if (/Windows/.test(userAgent)) return "win32";
  if (/Mac/.test(userAgent)) return "darwin";
  if (/Linux/.test(userAgent)) return "linux";
  return "";
}

export function markPlatform(root: HTMLElement = document.documentElement): string {
  const bridge = window.quenlowPdfDesktop;
  const platform = bridge?.platform || platformFromUserAgentText(navigator.userAgent);
  if (bridge || ipcEntryPoint() || /Electron/.test(navigator.userAgent)) {
    root.classList.add("desktop");
    if (platform) root.classList.add(`platform-${platform}`);
  }
  return platform;
}
