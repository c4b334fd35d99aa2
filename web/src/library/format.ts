// Sizes and times as the library and the document info show them.
import { currentLanguage, t, tt } from "../i18n/i18n";

// "{n} B" below 1,024 bytes, whole "{n} KB" below 1,048,576, else "{n} MB" with one decimal.
export function formatSize(bytes: number): string {
  if (bytes < 1024) return tt("{n} B", "{n} B", { n: bytes });
  if (bytes < 1_048_576) return tt("{n} KB", "{n} KB", { n: Math.floor(bytes / 1024) });
  return tt("{n} MB", "{n} MB", { n: (bytes / 1_048_576).toFixed(1) });
}

export function relativeTime(at: number, now = Date.now()): string {
  const seconds = Math.max(0, Math.round((now - at) / 1000));
  const language = currentLanguage();
  if (language === "en" || language === "tr") {
    if (seconds < 60) return t("Just now", "Az önce");
    if (seconds < 3600) return tt("{n}m ago", "{n} dk önce", { n: Math.floor(seconds / 60) });
    if (seconds < 86_400) return tt("{n}h ago", "{n} sa önce", { n: Math.floor(seconds / 3600) });
    if (seconds < 7 * 86_400) return tt("{n}d ago", "{n} g önce", { n: Math.floor(seconds / 86_400) });
    return new Date(at).toLocaleDateString(language, { day: "numeric", month: "short", year: "numeric" });
  }
  const format = new Intl.RelativeTimeFormat(language, { numeric: "auto" });
  if (seconds < 60) return format.format(0, "second");
  if (seconds < 3600) return format.format(-Math.floor(seconds / 60), "minute");
  if (seconds < 86_400) return format.format(-Math.floor(seconds / 3600), "hour");
  if (seconds < 7 * 86_400) return format.format(-Math.floor(seconds / 86_400), "day");
  return new Date(at).toLocaleDateString(language, { day: "numeric", month: "short", year: "numeric" });
}
