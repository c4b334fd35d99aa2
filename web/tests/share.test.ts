import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createDesktopBridge } from "../src/desktop/bridge";
import { installFakeIpc } from "./fakeIpc";

// Reads a framed request back the way the native side does: big-endian header length.
function unframe(body: Uint8Array | undefined) {
  const view = new DataView(body!.buffer, body!.byteOffset, body!.byteLength);
  const length = view.getUint32(0, false);
  return {
    header: JSON.parse(new TextDecoder().decode(body!.subarray(4, 4 + length))),
    payload: Array.from(body!.subarray(4 + length)),
  };
}

const writeText = vi.fn(async (_text: string) => undefined);

beforeEach(() => {
  writeText.mockClear();
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
  document.body.innerHTML = "";
});

afterEach(() => {
  delete (window as { __TARVIK_IPC__?: unknown }).__TARVIK_IPC__;
});

describe("share requests", () => {
  it("frames the share header and the image for the native side", async () => {
    const fake = installFakeIpc({ tarvik_share_to: () => true });
    const { bridge } = createDesktopBridge();
    expect(await bridge.shareContent({ text: "p. 3", png: new Uint8Array([137, 80]), target: "mail" })).toBe(true);
    expect(unframe(fake.calls[0].options?.body)).toEqual({
      header: { destination: "mail", name: null, text: "p. 3", kind: "png" },
      payload: [137, 80],
    });
  });

  it("copies the text when the desktop had nothing to hand it to", async () => {
    installFakeIpc({ tarvik_share_to: () => false });
    const { bridge } = createDesktopBridge();
    expect(await bridge.shareContent({ text: "A passage", target: "notes" })).toBe(true);
    expect(writeText).toHaveBeenCalledWith("A passage");
    expect(await bridge.shareContent({ target: "notes" })).toBe(false);
  });

  it("offers the save dialog for a PDF the mail program did not take", async () => {
    const fake = installFakeIpc({ tarvik_share_to: () => false, tarvik_save_file: () => ({ saved: true }) });
    const { bridge } = createDesktopBridge();
    expect(await bridge.sharePdf({ name: "a.pdf", data: new Uint8Array([37]) })).toBe(true);
    expect(unframe(fake.of("tarvik_share_to")[0].options?.body).header).toEqual({
      destination: "mail",
      name: "a.pdf",
      text: null,
      kind: "pdf",
    });
    expect(fake.of("tarvik_save_file")[0].options?.headers).toEqual({ "x-tarvik-name": "a.pdf" });
  });
});

describe("cloud copies", () => {
  it("saves a copy as a framed request with its reading data as JSON text", async () => {
    const fake = installFakeIpc({ tarvik_cloud_save: () => JSON.stringify({ id: "d1" }) });
    const { bridge } = createDesktopBridge();
    expect(await bridge.cloud.save({ name: "n.pdf", data: new Uint8Array([1, 2]) }, "dropbox")).toEqual({ id: "d1" });
    expect(unframe(fake.calls[0].options?.body)).toEqual({
      header: {
        provider: "dropbox",
        name: "n.pdf",
        metadataJson: '{"version":1}',
        documentId: null,
        baseVersionId: null,
      },
      payload: [1, 2],
    });
  });

  it("collects an opened copy's bytes by token and keeps a separate saved copy", async () => {
    installFakeIpc({
      tarvik_cloud_open: () => ({ provider: "google", name: "c.pdf", token: "tok", metadata: {}, document: { id: "i" } }),
      tarvik_take_bytes: (args) => (args?.token === "tok" ? new Uint8Array([9, 8]).buffer : Promise.reject("No such item.")),
    });
    const { bridge } = createDesktopBridge();
    const copy = await bridge.cloud.open("meta");
    expect(Array.from(copy.data)).toEqual([9, 8]);
    expect(copy.savedPdf).not.toBe(copy.data);
    expect(Array.from(copy.savedPdf)).toEqual([9, 8]);
  });

  it("answers the documented defaults when the commands fail", async () => {
    installFakeIpc({});
    const { bridge } = createDesktopBridge();
    expect(await bridge.cloud.list()).toEqual([]);
    expect(await bridge.cloud.pickPdf()).toBeNull();
    expect(await bridge.cloud.connect("box")).toEqual({ ok: false, error: "Command tarvik_cloud_connect not found" });
    expect(await bridge.account.status()).toMatchObject({ profile: null, persistent: true });
    await expect(bridge.cloud.disconnect()).rejects.toBe("Command tarvik_cloud_disconnect not found");
  });
});

describe("feedback", () => {
  it("posts the record itself when the native delivery failed", async () => {
    const fetchMock = vi.fn(async () => new Response("{}", { status: 200 }));
    vi.stubGlobal("fetch", fetchMock);
    const fake = installFakeIpc({ tarvik_send_feedback: () => false });
    const { bridge } = createDesktopBridge();
    const record = { kind: "bug", message: "It broke", context: { timestamp: "t" } };
    expect(await bridge.sendFeedback(record)).toEqual({ ok: true, saved: true, delivered: true });
    expect(fake.calls[0].args).toEqual({ kind: "bug", message: "It broke", email: null, contextJson: '{"timestamp":"t"}' });
    const [, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(JSON.parse(String(init.body))).toEqual({ ...record, source: "desktop" });
    vi.unstubAllGlobals();
  });
});
