import { beforeEach, describe, expect, it } from "vitest";
import { cloudLinkKey, readCloudLink, storeCloudLink } from "../src/cloud/links";

describe("cloud links", () => {
  beforeEach(() => localStorage.clear());

  it("keeps the saved version as the next save's base, per provider", () => {
    storeCloudLink("r1", { id: "doc", versionId: "v1" });
    storeCloudLink("r1", { id: "box-doc", versionId: "b1" }, "box");
    expect(localStorage.getItem("tarvik:drive-link:r1")).toBe('{"documentId":"doc","baseVersionId":"v1"}');
    expect(readCloudLink("r1")).toEqual({ documentId: "doc", baseVersionId: "v1" });
    expect(readCloudLink("r1", "box")).toEqual({ documentId: "box-doc", baseVersionId: "b1" });
    expect(readCloudLink("r1", "dropbox")).toBeNull();
    expect(cloudLinkKey("r1", "onedrive")).toBe("tarvik:cloud-link:onedrive:r1");
  });

  it("reads the earlier names and refuses damaged links", () => {
    localStorage.setItem("durerezad:drive-link:r2", '{"documentId":"d","baseVersionId":"v"}');
    expect(readCloudLink("r2")).toEqual({ documentId: "d", baseVersionId: "v" });
    localStorage.setItem("quenlow:cloud-link:dropbox:r3", '{"documentId":"x","baseVersionId":"y"}');
    expect(readCloudLink("r3", "dropbox")).toEqual({ documentId: "x", baseVersionId: "y" });
    for (const bad of ["{nope", "null", '{"documentId":"d"}', '{"documentId":1,"baseVersionId":"v"}']) {
      localStorage.setItem("tarvik:drive-link:r4", bad);
      expect(readCloudLink("r4")).toBeNull();
    }
  });
});
