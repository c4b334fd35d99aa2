import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  createDesktopBridge,
  documentNameFromAddress,
  installDesktopBridge,
  platformFromUserAgent,
} from "../src/desktop/bridge";
import { flush, framedReply, installFakeIpc } from "./fakeIpc";

const pdf = [0x25, 0x50, 0x44, 0x46, 0x2d];

beforeEach(() => {
  document.body.innerHTML = "";
  localStorage.clear();
});

afterEach(() => {
  delete (window as { __TARVIK_IPC__?: unknown }).__TARVIK_IPC__;
  delete window.quenlowPdfDesktop;
  vi.useRealTimers();
});

describe("saving through the bridge", () => {
  it("sends no protect header at all when existing files are not protected", async () => {
    const fake = installFakeIpc({ tarvik_save_file: () => ({ saved: true, name: "a.pdf" }) });
    const { bridge } = createDesktopBridge();
    await bridge.saveEditedPdf("a.pdf", new Uint8Array(pdf), false);
    await bridge.saveEditedPdf("b c.pdf", new Uint8Array(pdf), true);
    await bridge.saveExport({ name: "t.csv", data: new Uint8Array([1]) });
    const headers = fake.of("tarvik_save_file").map((c) => c.options?.headers);
    expect(headers).toEqual([
      { "x-tarvik-name": "a.pdf" },
      { "x-tarvik-name": "b%20c.pdf", "x-tarvik-protect-existing": "1" },
      { "x-tarvik-name": "t.csv" },
    ]);
  });

  it("names the save dialog's folder by the document's handle and gives its title", async () => {
    const fake = installFakeIpc({ tarvik_save_file: () => ({ saved: true, name: "a.pdf" }) });
    const { bridge } = createDesktopBridge();
    await bridge.saveEditedPdf("a - protected.pdf", new Uint8Array(pdf), true, { besideHandle: "ab12", title: "Korumalı kopyayı kaydet" });
    await bridge.saveEditedPdf("a - copy.pdf", new Uint8Array(pdf), false, { besideHandle: undefined, title: "Save a copy" });
    await bridge.saveEditedPdf("b.pdf", new Uint8Array(pdf), false, { besideHandle: "", title: "" });
    const headers = fake.of("tarvik_save_file").map((c) => c.options?.headers);
    expect(headers).toEqual([
      {
        "x-tarvik-name": "a%20-%20protected.pdf",
        "x-tarvik-protect-existing": "1",
        "x-tarvik-beside-handle": "ab12",
        "x-tarvik-title": encodeURIComponent("Korumalı kopyayı kaydet"),
      },
      { "x-tarvik-name": "a%20-%20copy.pdf", "x-tarvik-title": "Save%20a%20copy" },
      { "x-tarvik-name": "b.pdf" },
    ]);
  });

  it("saves in place with the handle and the expected version as headers", async () => {
    const fake = installFakeIpc({ tarvik_save_in_place: () => ({ saved: true, conflict: false, version: "v2" }) });
    const { bridge } = createDesktopBridge();
    expect(await bridge.saveInPlace("h/1", new Uint8Array(pdf), "sha256:ab")).toEqual({
      saved: true,
      conflict: false,
      version: "v2",
    });
    expect(fake.calls[0].options?.headers).toEqual({
      "x-tarvik-handle": "h%2F1",
      "x-tarvik-expected-version": "sha256%3Aab",
    });
  });

  it("passes the native sentence of a failed save on unchanged", async () => {
    installFakeIpc({ tarvik_save_in_place: () => Promise.reject("Missing file handle.") });
    const { bridge } = createDesktopBridge();
    await expect(bridge.saveInPlace("h", new Uint8Array(pdf), "v")).rejects.toBe("Missing file handle.");
  });

  it("reads a file handle's framed reply with a null handle", async () => {
    installFakeIpc({ tarvik_read_file_handle: () => framedReply({ handle: "h", version: "v9" }, pdf).buffer });
    const { bridge } = createDesktopBridge();
    const read = await bridge.readFileHandle("h");
    expect(read.handle).toBeNull();
    expect(read.version).toBe("v9");
    expect(Array.from(read.data)).toEqual(pdf);
  });

  it("sends the print options as a JSON header only when there are options", async () => {
    const fake = installFakeIpc({ tarvik_print_pdf: () => ({ ok: true }) });
    const { bridge } = createDesktopBridge();
    await bridge.printPdf(new Uint8Array(pdf), { copies: 2, printer: "Office A" });
    await bridge.printPdf(new Uint8Array(pdf));
    const [first, second] = fake.of("tarvik_print_pdf");
    expect(decodeURIComponent(first.options!.headers!["x-tarvik-options"])).toBe('{"copies":2,"printer":"Office A"}');
    expect(second.options?.headers).toEqual({});
  });
});

describe("opening files", () => {
  it("hands every drained file to each listener, all but the last in the background", async () => {
    const fake = installFakeIpc({
      tarvik_drain_open_files: () => [
        { name: "a.pdf", token: "ta", size: 5 },
        { name: "gone.pdf", token: "tx", size: 5 },
        { name: "b.pdf", token: "tb", size: 5 },
      ],
      tarvik_read_opened_pdf: (args) => {
        if (args?.token === "tx") return Promise.reject("The file is gone.");
        return framedReply(
          args?.token === "ta" ? { handle: "ha", version: "va" } : { handle: null, version: "vb" },
          pdf,
        ).buffer;
      },
    });
    const { bridge } = createDesktopBridge();
    const seen: unknown[] = [];
    bridge.onOpenFile(() => {
      throw new Error("a broken listener");
    });
    bridge.onOpenFile((name, bytes, background, details) => seen.push([name, bytes.length, background, details]));
    expect(await bridge.ready()).toBe(true);
    expect(fake.of("tarvik_read_opened_pdf").map((c) => c.args?.token)).toEqual(["ta", "tx", "tb"]);
    expect(seen).toEqual([
      ["a.pdf", 5, true, { nativeFile: true, fileHandle: "ha", fileVersion: "va" }],
      ["b.pdf", 5, false, { nativeFile: true, fileVersion: "vb" }],
    ]);
  });

  it.each([[[]], [null], [{ name: "x" }]])("answers false to ready for a drain of %j", async (answer) => {
    installFakeIpc({ tarvik_drain_open_files: () => answer });
    const { bridge } = createDesktopBridge();
    expect(await bridge.ready()).toBe(false);
  });

  it("answers false to ready when the drain fails, and never rejects", async () => {
    installFakeIpc({});
    expect(await createDesktopBridge().bridge.ready()).toBe(false);
  });

  it("opens nothing and resolves when the user cancels the native dialog", async () => {
    const fake = installFakeIpc({ tarvik_pick_pdf_file: () => null });
    const { bridge } = createDesktopBridge();
    const listener = vi.fn();
    bridge.onOpenFile(listener);
    await expect(bridge.openPdfFile()).resolves.toBeUndefined();
    expect(listener).not.toHaveBeenCalled();
    expect(fake.of("tarvik_read_opened_pdf")).toHaveLength(0);
  });

  it("hands the picked file over in the foreground, and swallows a failing picker", async () => {
    const fake = installFakeIpc({
      tarvik_pick_pdf_file: () => ({ name: "p.pdf", token: "tp", size: 5 }),
      tarvik_read_opened_pdf: () => framedReply({ handle: "hp", version: "vp" }, pdf),
    });
    const { bridge } = createDesktopBridge();
    const listener = vi.fn();
    const remove = bridge.onOpenFile(listener);
    await bridge.openPdfFile();
    expect(listener).toHaveBeenCalledWith("p.pdf", expect.any(Uint8Array), false, {
      nativeFile: true,
      fileHandle: "hp",
      fileVersion: "vp",
    });
    remove();
    fake.handlers.tarvik_pick_pdf_file = () => Promise.reject("zenity failed");
    await expect(bridge.openPdfFile()).resolves.toBeUndefined();
    expect(listener).toHaveBeenCalledTimes(1);
  });
});

describe("documents fetched from a link", () => {
  it.each([
    ["https://example.org/papers/My%20Paper", "My Paper.pdf"],
    ["https://example.org/papers/report.PDF?download=1", "report.PDF"],
    ["https://example.org/papers/", "document.pdf"],
    ["https://example.org/a/%E0%A4%A.pdf", "document.pdf"],
    ["https://example.org/a/%C3%BCbersicht.pdf", "übersicht.pdf"],
  ])("names %s as %s", (address, name) => {
    expect(documentNameFromAddress(address)).toBe(name);
  });

  it("answers the name and the bytes of the native download", async () => {
    installFakeIpc({ tarvik_fetch_pdf: () => new Uint8Array(pdf).buffer });
    const answer = await createDesktopBridge().bridge.fetchPdf("https://example.org/x/paper");
    expect(answer.name).toBe("paper.pdf");
    expect(Array.from(answer.data)).toEqual(pdf);
  });
});

describe("platform and window", () => {
  it.each([
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "win32"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "linux"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "darwin"],
  ])("reads %s as %s", (userAgent, platform) => {
    expect(platformFromUserAgent(userAgent)).toBe(platform);
  });

  it("answers false for the printer settings on Linux without calling the native side", async () => {
    const fake = installFakeIpc({});
    const { bridge } = createDesktopBridge();
    expect(bridge.platform).toBe("linux");
    expect(await bridge.openPrinterSettings()).toBe(false);
    expect(fake.calls).toHaveLength(0);
  });

  it("falls back quietly when the window commands fail", async () => {
    installFakeIpc({});
    const { bridge } = createDesktopBridge();
    expect(await bridge.getFullscreen()).toBe(false);
    expect(await bridge.toggleMaximize()).toBe(false);
    await expect(bridge.setFullscreen(true)).resolves.toBeUndefined();
    expect(await bridge.getDefaultReaderStatus()).toEqual({ supported: false, isDefault: false, platform: "linux" });
  });

  it("shows the link dialog when the desktop does not open an address", async () => {
    installFakeIpc({ tarvik_open_external: () => false });
    const { internals } = createDesktopBridge();
    expect(await internals.openExternal("https://example.org/help")).toBe(false);
    await flush();
    expect(document.body.textContent).toContain("Couldn't open the link");
    expect(document.querySelector(".notice-address")?.textContent).toBe("https://example.org/help");
    expect(document.body.textContent).toContain("installing the xdg-utils package");
  });
});

describe("installation", () => {
  it("installs only inside the shell and never replaces an existing bridge", async () => {
    vi.useFakeTimers();
    expect(installDesktopBridge()).toBeNull();
    const fake = installFakeIpc({
      tarvik_system_memory_gb: () => 24,
      tarvik_app_info: () => ({ version: "2.1.17", platform: "linux", arch: "x64", location: "/opt/tarvik" }),
    });
    const first = installDesktopBridge();
    expect(first).not.toBeNull();
    expect(window.quenlowPdfDesktop).toBe(first);
    expect(installDesktopBridge()).toBeNull();
    expect(window.quenlowPdfDesktop).toBe(first);
    expect(typeof window.__tarvikPrepareClose).toBe("function");
    await vi.advanceTimersByTimeAsync(0);
    expect(first!.systemMemoryGb).toBe(24);
    expect(await first!.getVersion()).toBe("2.1.17");
    expect(await first!.getAppInfo()).toEqual({
      version: "2.1.17",
      mode: "installed",
      location: "/opt/tarvik",
      platform: "linux",
      notifyOnly: true,
    });
    expect(fake.of("tarvik_app_info")).toHaveLength(1);
  });

  it("keeps no memory figure for a zero answer and the page version when app info fails", async () => {
    vi.useFakeTimers();
    installFakeIpc({ tarvik_system_memory_gb: () => 0 });
    const bridge = installDesktopBridge()!;
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.systemMemoryGb).toBeUndefined();
    expect(await bridge.getAppInfo()).toEqual({
      version: "2.1.1",
      mode: "installed",
      location: "",
      platform: "linux",
      notifyOnly: true,
    });
  });
});
