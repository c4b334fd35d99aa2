import { beforeEach, describe, expect, it } from "vitest";
import { localStore, migrateStorage, sessionStore } from "../src/shell/storage";

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});

describe("start-up migration", () => {
  it("copies earlier keys forward in both storages, keeps them, and never overwrites current values", () => {
    localStorage.setItem("quenlowpdf:theme", "dark");
    localStorage.setItem("durerezad:night", "1");
    localStorage.setItem("durerezad:language", "tr");
    localStorage.setItem("tarvik:language", "de");
    localStorage.setItem("quenlow:smart-fact-vault:v1", "{}");
    localStorage.setItem("unrelated", "x");
    sessionStorage.setItem("quenlowpdf:annotate-hidden", "1");
    migrateStorage();
    expect(localStorage.getItem("tarvik:theme")).toBe("dark");
    expect(localStorage.getItem("tarvik:night")).toBe("1");
    expect(localStorage.getItem("tarvik:language")).toBe("de");
    expect(localStorage.getItem("tarvik:smart-fact-vault:v1")).toBe("{}");
    expect(localStorage.getItem("quenlowpdf:theme")).toBe("dark");
    expect(localStorage.getItem("tarvik:unrelated")).toBeNull();
    expect(sessionStorage.getItem("tarvik:annotate-hidden")).toBe("1");
  });

  it("takes the quenlowpdf value when both earlier prefixes hold a key, but durerezad for the theme and the tabs record", () => {
    for (const [prefix, value] of [["durerezad:", "d"], ["quenlowpdf:", "q"]]) {
      for (const rest of ["theme", "document-tabs:v1", "night"]) localStorage.setItem(prefix + rest, value);
    }
    migrateStorage();
    expect(localStorage.getItem("tarvik:night")).toBe("q");
    expect(localStorage.getItem("tarvik:theme")).toBe("d");
    expect(localStorage.getItem("tarvik:document-tabs:v1")).toBe("d");
  });
});

describe("reads, writes and removals", () => {
  it("reads an earlier name, copies it forward, and removes every name", () => {
    localStorage.setItem("durerezad:document-tabs:v1", "[1]");
    expect(localStore.read("tarvik:document-tabs:v1")).toBe("[1]");
    expect(localStorage.getItem("tarvik:document-tabs:v1")).toBe("[1]");
    localStore.remove("tarvik:document-tabs:v1");
    expect(localStorage.length).toBe(0);
  });

  it("tries a caller's extra earlier key first", () => {
    localStorage.setItem("old-key", "a");
    localStorage.setItem("quenlowpdf:x", "b");
    expect(localStore.read("tarvik:x", "old-key")).toBe("a");
  });

  it("reads bridge keys only under their own name", () => {
    localStorage.setItem("quenlowpdf:auto-update", "false");
    expect(localStore.read("tarvikv2:auto-update")).toBeNull();
  });

  it("works the same on the per-window storage", () => {
    sessionStorage.setItem("quenlowpdf:annotate-hidden", "1");
    expect(sessionStore.read("tarvik:annotate-hidden")).toBe("1");
    sessionStore.write("tarvik:annotate-hidden", "0");
    expect(sessionStorage.getItem("tarvik:annotate-hidden")).toBe("0");
  });
});
