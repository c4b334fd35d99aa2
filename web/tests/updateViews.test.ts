import { describe, expect, it } from "vitest";
import { compareVersions, entriesBetween, validVersion, versionLabel } from "../src/updates/versions";
import { RELEASE_NOTES } from "../src/updates/releaseNotes";

describe("release-note versions", () => {
  it("accepts two or three numbers without leading zeros", () => {
    const cases: [string, boolean][] = [["2.1.17", true], ["2.1", true], ["2.01.0", false], ["2", false], ["2.1.0.1", false], ["2.1.x", false], ["0.0", true]];
    for (const [text, valid] of cases) expect(validVersion(text), text).toBe(valid);
  });

  it("compares number by number, a missing third as 0, an invalid one as equal", () => {
    expect(compareVersions("2.10.0", "2.9.9")).toBe(1);
    expect(compareVersions("2.1", "2.1.0")).toBe(0);
    expect(compareVersions("2.1.16", "2.1.17")).toBe(-1);
    expect(compareVersions("junk", "9.9.9")).toBe(0);
  });

  it("writes N.M.0 as N.M for N from 2 to 9 only", () => {
    expect([versionLabel("2.2.0"), versionLabel("2.1.17"), versionLabel("1.12.0"), versionLabel("10.1.0")]).toEqual(["2.2", "2.1.17", "1.12.0", "10.1.0"]);
  });

  it("carries 23 entries from 1.11.14 to 2.1.17, newest first, each with English and Turkish texts", () => {
    expect(RELEASE_NOTES).toHaveLength(23);
    expect(RELEASE_NOTES[0].version).toBe("2.1.17");
    expect(RELEASE_NOTES[22].version).toBe("1.11.14");
    for (let i = 1; i < RELEASE_NOTES.length; i++) expect(compareVersions(RELEASE_NOTES[i - 1].version, RELEASE_NOTES[i].version)).toBe(1);
    for (const e of RELEASE_NOTES) {
      const texts = e.notes ?? e.highlights;
      expect(texts?.en.length, e.version).toBeGreaterThan(0);
      expect(texts?.tr?.length, e.version).toBe(texts?.en.length);
      expect(/^\d{4}-\d{2}-\d{2}$/.test(e.date), e.version).toBe(true);
    }
  });

  it("picks the entries after the previous version up to the current one", () => {
    expect(entriesBetween("2.1.15", "2.1.17").map((e) => e.version)).toEqual(["2.1.17", "2.1.16"]);
    expect(entriesBetween("2.0.0", "2.1.17").map((e) => e.version)).toHaveLength(19);
    expect(entriesBetween("2.1.17", "2.1.17")).toEqual([]);
    expect(entriesBetween("2.1.15", "2.1.16").map((e) => e.version)).toEqual(["2.1.16"]);
  });
});
