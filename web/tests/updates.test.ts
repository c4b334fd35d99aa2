import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createDesktopBridge } from "../src/desktop/bridge";
import { CHECK_INTERVAL_MS, FIRST_CHECK_DELAY_MS } from "../src/desktop/updates";
import { installFakeIpc } from "./fakeIpc";

const available = (version: string) =>
  JSON.stringify({
    state: "available",
    version,
    checkedAt: 1,
    notes: "",
    downloadUrl: "https://tarvik.app/d",
    releaseNotesUrl: "https://tarvik.app/n",
  });

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
});

afterEach(() => {
  delete (window as { __TARVIK_IPC__?: unknown }).__TARVIK_IPC__;
  vi.useRealTimers();
});

describe("automatic update checks", () => {
  it("checks 1.5 s after installation and then every six hours", async () => {
    const fake = installFakeIpc({ tarvik_check_updates: () => available("2.2.0") });
    const { internals } = createDesktopBridge();
    internals.updates.startAutomaticChecks();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS - 1);
    expect(fake.of("tarvik_check_updates")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.of("tarvik_check_updates")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(CHECK_INTERVAL_MS * 2);
    expect(fake.of("tarvik_check_updates")).toHaveLength(3);
    internals.updates.stopAutomaticChecks();
  });

  it("runs no automatic check while turned off, but a manual check still works", async () => {
    localStorage.setItem("tarvikv2:auto-update", "false");
    const fake = installFakeIpc({ tarvik_check_updates: () => available("2.2.0") });
    const { bridge, internals } = createDesktopBridge();
    internals.updates.startAutomaticChecks();
    await vi.advanceTimersByTimeAsync(FIRST_CHECK_DELAY_MS + CHECK_INTERVAL_MS);
    expect(fake.of("tarvik_check_updates")).toHaveLength(0);
    expect((await bridge.checkForUpdates()).state).toBe("available");
    internals.updates.stopAutomaticChecks();
  });
});

describe("update status", () => {
  it("notifies checking first, keeps a dismissed version dismissed, and shows a newer one", async () => {
    let version = "2.2.0";
    installFakeIpc({ tarvik_check_updates: () => available(version) });
    const { bridge } = createDesktopBridge();
    const states: string[] = [];
    bridge.onUpdateStatus((status) => states.push(`${status.state}:${status.dismissed ?? "-"}`));
    expect(states).toEqual(["current:-"]);
    await bridge.checkForUpdates();
    await bridge.dismissUpdate("2.2.0");
    expect(await bridge.checkForUpdates()).toMatchObject({ version: "2.2.0", dismissed: true });
    version = "2.2.1";
    expect(await bridge.checkForUpdates()).toMatchObject({ version: "2.2.1", dismissed: false });
    expect(states.slice(0, 3)).toEqual(["current:-", "checking:-", "available:false"]);
  });

  it("reports a failed check as an error status with the app version", async () => {
    installFakeIpc({
      tarvik_check_updates: () => Promise.reject("curl failed"),
      tarvik_app_info: () => ({ version: "2.1.17", platform: "linux", arch: "x64", location: "" }),
    });
    const { bridge, internals } = createDesktopBridge();
    await internals.requestAppInfo();
    expect(await bridge.checkForUpdates()).toMatchObject({
      state: "error",
      version: "2.1.17",
      message: "Couldn't check for updates. Check your internet connection and try again.",
    });
  });

  it.each([
    [{}, { show: false, previous: "2.1.1", current: "2.1.1" }],
    [{ "tarvikv2:last-version": "2.1.15" }, { show: true, previous: "2.1.15", current: "2.1.1" }],
    [{ "tarvikv2:client-id": "x" }, { show: true, previous: "2.0.0", current: "2.1.1" }],
  ])("whatsNew with %j answers %j and remembers the version", async (stored, answer) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    installFakeIpc({});
    const { bridge } = createDesktopBridge();
    expect(await bridge.whatsNew()).toEqual(answer);
    expect(localStorage.getItem("tarvikv2:last-version")).toBe("2.1.1");
  });

  it("tells update-ready listeners when an applied update is ready, and falls back on failure", async () => {
    const fake = installFakeIpc({
      tarvik_check_updates: () => available("2.2.0"),
      tarvik_apply_update: () => JSON.stringify({ ok: false, state: "available" }),
    });
    const { bridge } = createDesktopBridge();
    await bridge.checkForUpdates();
    expect(await bridge.applyUpdate()).toEqual({ ok: false, state: "available", version: "2.2.0" });
    expect(fake.of("tarvik_apply_update")[0].args).toEqual({ url: "https://tarvik.app/d" });
    fake.handlers.tarvik_apply_update = () => JSON.stringify({ ok: true, state: "ready" });
    const ready = vi.fn();
    bridge.onUpdateReady(ready);
    await bridge.applyUpdate();
    expect(ready).toHaveBeenCalledWith("2.2.0");
    const late = vi.fn();
    bridge.onUpdateReady(late);
    expect(late).toHaveBeenCalledWith("2.2.0");
  });
});
