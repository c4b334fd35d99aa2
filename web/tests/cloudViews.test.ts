import { describe, expect, it } from "vitest";
import { accountInitials } from "../src/cloud/AccountSection";

describe("accountInitials", () => {
  it.each([
    [{ name: "Ada Lovelace" }, "AL"],
    [{ name: "  ada   byron lovelace " }, "AL"],
    [{ name: "cher" }, "C"],
    [{ name: "", email: "x@y.z" }, "X"],
    [{ name: "   ", email: "  " }, "?"],
    [{}, "?"],
    [{ name: "İlkay Öz" }, "İÖ"],
    [{ name: "😀 smile" }, "😀S"],
  ])("%j gives %s", (profile, initials) => {
    expect(accountInitials(profile)).toBe(initials);
  });
});
