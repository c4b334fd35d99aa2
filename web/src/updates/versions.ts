// Version texts as the update views show and compare them.
import { RELEASE_NOTES, type ReleaseEntry } from "./releaseNotes";

// Two or three dot-separated decimal numbers without leading zeros.
export function validVersion(text: string): boolean {
  return /^(0|[1-9]\d*)\.(0|[1-9]\d*)(\.(0|[1-9]\d*))?$/.test(text);
}

// Number by number, a missing third number counting as 0; an invalid version compares equal.
export function compareVersions(a: string, b: string): number {
  if (!validVersion(a) || !validVersion(b)) return 0;
  const x = a.split(".").map(Number);
  const y = b.split(".").map(Number);
  for (let i = 0; i < 3; i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d > 0 ? 1 : -1;
  }
  return 0;
}

// N.M.0 with N from 2 to 9 is written N.M.
export function versionLabel(version: string): string {
  const m = /^([2-9])\.(\d+)\.0$/.exec(version);
  return m ? `${m[1]}.${m[2]}` : version;
}

// The entries newer than `previous` and not newer than `current`, newest first.
export function entriesBetween(previous: string, current: string, notes: readonly ReleaseEntry[] = RELEASE_NOTES): ReleaseEntry[] {
  return notes
    .filter((e) => validVersion(e.version) && compareVersions(e.version, current) <= 0 && compareVersions(e.version, previous) > 0)
    .sort((a, b) => compareVersions(b.version, a.version));
}
