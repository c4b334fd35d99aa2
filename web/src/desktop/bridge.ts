// The desktop bridge `window.quenlowPdfDesktop`: the one object through which the page reaches
// the native side. It exists only inside the desktop shell, where the IPC entry point is present.
import { asBytes, framedBody, invoke, ipcEntryPoint, rawInvoke, readFramedReply, rejectionText } from "./ipc";
import { ListenerSet } from "./listeners";
import { createUpdates } from "./updates";
import { FEEDBACK_ADDRESSES, MACOS_PRINTER_SETTINGS, WINDOWS_PRINTER_SETTINGS } from "./endpoints";
import { installPageHooks } from "./hooks";
import { showLicences, showLinkNotOpened } from "../shell/notices";
import { createBridgeAi } from "../ai/bridgeAi";

export type Platform = "win32" | "linux" | "darwin";

export interface OpenedFileDetails {
  nativeFile: true;
  fileHandle?: string;
  fileVersion: unknown;
}

export type OpenFileListener = (name: string, bytes: Uint8Array, background: boolean, details: OpenedFileDetails) => void;
export type MenuActionListener = (id: string) => void;
export type BeforeCloseHandler = () => Promise<boolean> | boolean;

// Where the native save dialog starts and what it is called: beside the file of a handle
// the native side gave out (never a path of the page's), under the page's title for that save.
export interface SaveDialogOptions {
  besideHandle?: string;
  title?: string;
}

export interface AppInfo {
  version: string;
  platform: string;
  arch: string;
  location: string;
}

const PAGE_VERSION = "2.1.1";
const MONTH_MS = 2_592_000_000;

export function platformFromUserAgent(userAgent: string): Platform {
  if (/win/i.test(userAgent)) return "win32";
  if (/linux/i.test(userAgent)) return "linux";
  return "darwin";
}

// Name of a document fetched from a link: the last path segment, decoded, with ".pdf".
export function documentNameFromAddress(address: string): string {
  let name = "document.pdf";
  const segment = address.slice(address.lastIndexOf("/") + 1).split("?")[0];
  try {
    const decoded = decodeURIComponent(segment);
    if (decoded !== "") name = decoded;
  } catch {
    // Undecodable escapes keep the default name.
  }
  return /\.pdf$/i.test(name) ? name : name + ".pdf";
}

function parseJsonText<T>(text: unknown): T {
  if (typeof text !== "string") return text as T;
  return JSON.parse(text) as T;
}

function errorMessage(reason: unknown): string {
  return rejectionText(reason);
}

export function createDesktopBridge() {
  const platform = platformFromUserAgent(navigator.userAgent);
  const openFileListeners = new ListenerSet<OpenFileListener>();
  const menuActionListeners = new ListenerSet<MenuActionListener>();
  const openAccountListeners = new ListenerSet<(...args: unknown[]) => void>();
  const beforeCloseHandlers = new ListenerSet<BeforeCloseHandler>();
  const fullscreenListeners = new ListenerSet<(fullscreen: boolean) => void>();

  let pageVersion = PAGE_VERSION;
  let appInfo: AppInfo | null = null;
  let appInfoRequest: Promise<AppInfo> | null = null;

  async function openExternal(address: string): Promise<boolean> {
    let opened = false;
    try {
      opened = (await invoke("tarvik_open_external", { url: address })) === true;
    } catch {
      opened = false;
    }
    if (!opened) void showLinkNotOpened(address);
    return opened;
  }

  const updates = createUpdates({ appVersion: () => pageVersion, openExternal });

  function requestAppInfo(): Promise<AppInfo> {
    if (!appInfoRequest) {
      appInfoRequest = invoke<AppInfo>("tarvik_app_info").then(
        (answer) => {
          const info: AppInfo = {
            version: typeof answer?.version === "string" ? answer.version : pageVersion,
            platform: typeof answer?.platform === "string" ? answer.platform : platform,
            arch: typeof answer?.arch === "string" ? answer.arch : "",
            location: typeof answer?.location === "string" ? answer.location : "",
          };
          appInfo = info;
          pageVersion = info.version;
          updates.appVersionKnown();
          return info;
        },
        () => {
          appInfo = { version: pageVersion, platform, arch: "", location: "" };
          return appInfo;
        },
      );
    }
    return appInfoRequest;
  }

  async function readOpenedFile(token: string) {
    if (!ipcEntryPoint()) throw "The native file opener is unavailable.";
    return readFramedReply(await invoke("tarvik_read_opened_pdf", { token }));
  }

  function handOver(name: string, reply: ReturnType<typeof readFramedReply>, background: boolean): void {
    const details: OpenedFileDetails = { nativeFile: true, fileVersion: reply.version };
    if (typeof reply.handle === "string") details.fileHandle = reply.handle;
    openFileListeners.emit(name, reply.data, background, details);
  }

  // Drains the native open-file queue; every file but the last opens in the background.
  async function drainOpenFiles(): Promise<boolean> {
    const records = await invoke<unknown>("tarvik_drain_open_files");
    if (!Array.isArray(records) || records.length === 0) return false;
    for (let i = 0; i < records.length; i++) {
      const record = records[i] as { name?: unknown; token?: unknown };
      try {
        if (typeof record?.token !== "string") continue;
        const reply = await readOpenedFile(record.token);
        handOver(typeof record.name === "string" ? record.name : "document.pdf", reply, i < records.length - 1);
      } catch {
        // A file that cannot be read is skipped without a message.
      }
    }
    return true;
  }

  // The native picker; rejects when the attempt failed (the "open" menu action falls back then).
  async function pickAndOpen(): Promise<void> {
    const picked = await invoke<{ name?: unknown; token?: unknown } | null>("tarvik_pick_pdf_file");
    if (picked === null || picked === undefined) return;
    if (typeof picked.token !== "string") throw "The native file opener answered without a file.";
    const reply = await readOpenedFile(picked.token);
    handOver(typeof picked.name === "string" ? picked.name : "document.pdf", reply, false);
  }

  async function takeBytes(token: string): Promise<Uint8Array> {
    return asBytes(await invoke("tarvik_take_bytes", { token }));
  }

  function saveFile(name: string, bytes: Uint8Array, protect: boolean, dialog?: SaveDialogOptions) {
    const headers: Record<string, string> = { "x-tarvik-name": name };
    if (protect === true) headers["x-tarvik-protect-existing"] = "1";
    if (typeof dialog?.besideHandle === "string" && dialog.besideHandle !== "") headers["x-tarvik-beside-handle"] = dialog.besideHandle;
    if (typeof dialog?.title === "string" && dialog.title !== "") headers["x-tarvik-title"] = dialog.title;
    return rawInvoke("tarvik_save_file", bytes, headers);
  }

  async function shareFramed(header: Record<string, unknown>, payload?: Uint8Array): Promise<boolean> {
    try {
      return (await rawInvoke("tarvik_share_to", framedBody(header, payload))) === true;
    } catch {
      return false;
    }
  }

  async function writeClipboardImage(png: Uint8Array): Promise<void> {
    const blob = new Blob([png as BlobPart], { type: "image/png" });
    await navigator.clipboard.write([new ClipboardItem({ "image/png": blob })]);
  }

  const cloudCopy = async (opened: {
    provider?: unknown;
    name?: unknown;
    token?: unknown;
    metadata?: unknown;
    document?: unknown;
  }) => {
    const data = await takeBytes(String(opened.token));
    return {
      provider: opened.provider,
      name: opened.name,
      metadata: opened.metadata,
      document: opened.document,
      data,
      savedPdf: data.slice(),
    };
  };

  let lastFullscreen: boolean | null = null;
  let watchingResize = false;

  const getFullscreen = async (): Promise<boolean> => {
    try {
      return (await invoke("tarvik_get_fullscreen")) === true;
    } catch {
      return false;
    }
  };

  const bridge = {
    platform,
    // Set once the native side answers with a positive figure; the page has its own default.
    systemMemoryGb: undefined as number | undefined,
    presenter: {
      // The presenter's own window is not built yet: the page says so.
      open: async (_state?: unknown): Promise<{ displays: number }> => {
        throw Object.assign(new Error("Presenter view is not available yet."), { code: "NOT_AVAILABLE" });
      },
      update: async (_state?: unknown) => undefined,
      close: async () => undefined,
      onCommand: (_listener?: (command: unknown) => void) => () => undefined,
      onClosed: (_listener?: () => void) => () => undefined,
    },
    onOpenFile: (listener: OpenFileListener) => openFileListeners.add(listener),
    onOpenAccount: (listener: (...args: unknown[]) => void) => openAccountListeners.add(listener),
    onMenuAction: (listener: MenuActionListener) => menuActionListeners.add(listener),
    setMenuState: async (_state?: unknown) => undefined,
    ready: async (): Promise<boolean> => {
      try {
        return await drainOpenFiles();
      } catch {
        return false;
      }
    },
    openPdfFile: async (): Promise<void> => {
      try {
        await pickAndOpen();
      } catch {
        // Never rejects: a failed attempt leaves the page as it was.
      }
    },
    onBeforeClose: (handler: BeforeCloseHandler) => beforeCloseHandlers.add(handler),
    getFullscreen,
    setFullscreen: async (enabled: boolean): Promise<void> => {
      try {
        await invoke("tarvik_set_fullscreen", { enabled: Boolean(enabled) });
      } catch {
        // Window errors are not reported.
      }
    },
    toggleMaximize: async (): Promise<boolean> => {
      try {
        return (await invoke("tarvik_toggle_maximize")) === true;
      } catch {
        return false;
      }
    },
    onFullscreenChanged: (listener: (fullscreen: boolean) => void) => {
      if (!watchingResize) {
        watchingResize = true;
        window.addEventListener("resize", () => {
          void getFullscreen().then((now) => {
            if (now === lastFullscreen) return;
            lastFullscreen = now;
            fullscreenListeners.emit(now);
          });
        });
      }
      return fullscreenListeners.add(listener);
    },
    printPrinters: () => invoke("tarvik_print_printers"),
    openPrinterSettings: async (): Promise<boolean> => {
      if (platform === "linux") return false;
      return openExternal(platform === "win32" ? WINDOWS_PRINTER_SETTINGS : MACOS_PRINTER_SETTINGS);
    },
    printPdf: (bytes: Uint8Array, options?: unknown) =>
      rawInvoke(
        "tarvik_print_pdf",
        bytes,
        options === undefined || options === null ? {} : { "x-tarvik-options": JSON.stringify(options) },
      ),
    saveEditedPdf: (name: string, bytes: Uint8Array, protect?: boolean, dialog?: SaveDialogOptions) =>
      saveFile(name, bytes, protect === true, dialog),
    saveInPlace: (handle: string, bytes: Uint8Array, version: string) =>
      rawInvoke("tarvik_save_in_place", bytes, { "x-tarvik-handle": handle, "x-tarvik-expected-version": version }),
    readFileHandle: async (handle: string) => {
      const reply = readFramedReply(await invoke("tarvik_read_file_handle", { handle }));
      return { handle: null, version: reply.version, data: reply.data };
    },
    sameFile: async (first: string, second: string): Promise<boolean> =>
      (await invoke("tarvik_same_file", { first, second })) === true,
    saveRedactionProof: ({ name, html }: { name: string; html: string }) =>
      saveFile(name, new TextEncoder().encode(html), false),
    saveBatchZip: (name: string, bytes: Uint8Array) => saveFile(name, bytes, false),
    saveExport: ({ name, data }: { name: string; data: Uint8Array }) => saveFile(name, data, false),
    copyContent: async ({ text, png }: { text?: string; png?: Uint8Array }): Promise<boolean> => {
      if (png) {
        let copied = false;
        try {
          copied = (await rawInvoke("tarvik_copy_png", png)) === true;
        } catch {
          copied = false;
        }
        if (!copied) await writeClipboardImage(png);
        return true;
      }
      await navigator.clipboard.writeText(text ?? "");
      return true;
    },
    shareContent: async ({ text, png, target }: { text?: string; png?: Uint8Array; target?: string }) => {
      const shared = await shareFramed(
        { destination: target === "notes" ? "notes" : "mail", name: null, text: text ?? null, kind: png ? "png" : "none" },
        png,
      );
      if (shared) return true;
      if (text) {
        try {
          await navigator.clipboard.writeText(text);
        } catch {
          // The share stays available; the user can copy by hand.
        }
        return true;
      }
      return false;
    },
    sharePdf: async ({ name, data }: { name: string; data: Uint8Array }): Promise<boolean> => {
      if (await shareFramed({ destination: "mail", name, text: null, kind: "pdf" }, data)) return true;
      try {
        const saved = (await saveFile(name, data, false)) as { saved?: unknown } | null;
        return saved?.saved === true;
      } catch {
        return false;
      }
    },
    shareTo: ({
      destination,
      name,
      pdf,
      png,
      text,
    }: {
      destination: string;
      name?: string;
      pdf?: Uint8Array;
      png?: Uint8Array;
      text?: string;
    }) =>
      shareFramed(
        { destination, name: name ?? null, text: text ?? null, kind: pdf ? "pdf" : png ? "png" : "none" },
        pdf ?? png,
      ),
    fetchPdf: async (address: string) => {
      const data = asBytes(await invoke("tarvik_fetch_pdf", { url: address }));
      return { name: documentNameFromAddress(address), data };
    },
    getAppInfo: async () => {
      const info = await requestAppInfo();
      return { version: info.version, mode: "installed", location: info.location, platform: info.platform, notifyOnly: true };
    },
    sendFeedback: async (record: { kind: string; message: string; email?: string; context?: unknown }) => {
      let delivered = false;
      try {
        delivered =
          (await invoke("tarvik_send_feedback", {
            kind: record.kind,
            message: record.message,
            email: record.email ?? null,
            contextJson: record.context === undefined || record.context === null ? null : JSON.stringify(record.context),
          })) === true;
      } catch {
        delivered = false;
      }
      if (!delivered) {
        try {
          const response = await fetch(FEEDBACK_ADDRESSES[0], {
            method: "POST",
            headers: { "content-type": "application/json" },
            body: JSON.stringify({ ...record, source: "desktop" }),
          });
          delivered = response.ok;
        } catch {
          delivered = false;
        }
      }
      return { ok: delivered, saved: true, delivered };
    },
    getSystemLanguages: async (): Promise<string[]> => Array.from(navigator.languages ?? []),
    openDownload: updates.openDownload,
    openReleaseNotes: updates.openReleaseNotes,
    dismissUpdate: updates.dismissUpdate,
    whatsNew: updates.whatsNew,
    onUpdateStatus: updates.onUpdateStatus,
    checkForUpdates: updates.checkForUpdates,
    getAutoUpdateEnabled: updates.getAutoUpdateEnabled,
    setAutoUpdateEnabled: updates.setAutoUpdateEnabled,
    applyUpdate: updates.applyUpdate,
    installUpdate: updates.installUpdate,
    onUpdateReady: updates.onUpdateReady,
    openInstallation: async (): Promise<string> => (await requestAppInfo()).location,
    getVersion: async (): Promise<string> => (await requestAppInfo()).version,
    openLicenses: async (): Promise<string> => {
      showLicences();
      return "";
    },
    setTheme: async (_theme?: unknown) => undefined,
    getDefaultReaderStatus: async () => {
      try {
        return await invoke("tarvik_default_reader_status");
      } catch {
        return { supported: false, isDefault: false, platform };
      }
    },
    makeDefaultReader: async () => {
      try {
        return await invoke("tarvik_make_default_reader");
      } catch {
        return { supported: false, isDefault: false, platform };
      }
    },
    dismissDefaultReaderPrompt: async () => ({ dismissed: true, dismissedUntil: Date.now() + MONTH_MS }),
    ai: createBridgeAi(),
    account: {
      status: async () => {
        try {
          return parseJsonText(await invoke("tarvik_account_status"));
        } catch {
          return {
            profile: null,
            providers: { google: { available: false }, apple: { available: false }, email: { available: true } },
            persistent: true,
            renewable: true,
            needsReconnect: false,
          };
        }
      },
      signIn: async (provider: string, details?: { email?: string; name?: string }) => {
        try {
          return parseJsonText(
            await invoke("tarvik_account_signin", { provider, email: details?.email ?? null, name: details?.name ?? null }),
          );
        } catch (reason) {
          return { ok: false, error: errorMessage(reason) };
        }
      },
      signOut: async () => parseJsonText(await invoke("tarvik_account_signout")),
      cancel: async () => true,
    },
    cloud: {
      status: async (provider = "google") => {
        try {
          return parseJsonText(await invoke("tarvik_cloud_status", { provider }));
        } catch {
          return { available: true, connected: false, email: "", name: "", persistent: true, renewable: true, provider };
        }
      },
      connect: async (provider = "google", folder?: string | null) => {
        try {
          return parseJsonText(await invoke("tarvik_cloud_connect", { provider, folder: folder ?? null }));
        } catch (reason) {
          return { ok: false, error: errorMessage(reason) };
        }
      },
      chooseFolder: async (provider = "google") => {
        try {
          return parseJsonText(await invoke("tarvik_cloud_choose_folder", { provider }));
        } catch (reason) {
          return { ok: false, error: errorMessage(reason) };
        }
      },
      revealFolder: async (provider = "google"): Promise<boolean> => {
        try {
          return (await invoke("tarvik_cloud_reveal_folder", { provider })) === true;
        } catch {
          return false;
        }
      },
      openWeb: (address: string) => openExternal(address),
      pickPdf: async (provider = "google") => {
        try {
          const opened = await invoke<Record<string, unknown> | null>("tarvik_cloud_pick_pdf", { provider });
          return opened ? await cloudCopy(opened) : null;
        } catch {
          return null;
        }
      },
      disconnect: async (provider = "google") => parseJsonText(await invoke("tarvik_cloud_disconnect", { provider })),
      cancel: async () => true,
      list: async (provider = "google") => {
        try {
          return parseJsonText(await invoke("tarvik_cloud_list", { provider }));
        } catch {
          return [];
        }
      },
      open: async (metadataId: string, provider = "google") =>
        cloudCopy(await invoke<Record<string, unknown>>("tarvik_cloud_open", { provider, metadataId })),
      save: async (
        copy: { name: string; data: Uint8Array; metadata?: unknown; documentId?: string; baseVersionId?: string },
        provider = "google",
      ) =>
        parseJsonText(
          await rawInvoke(
            "tarvik_cloud_save",
            framedBody(
              {
                provider,
                name: copy.name,
                metadataJson: JSON.stringify(copy.metadata ?? { version: 1 }),
                documentId: copy.documentId ?? null,
                baseVersionId: copy.baseVersionId ?? null,
              },
              copy.data,
            ),
          ),
        ),
      createGoogleDoc: async ({ name, data }: { name: string; data: Uint8Array }) =>
        parseJsonText(await rawInvoke("tarvik_cloud_create_google_doc", framedBody({ name }, data))),
    },
  };

  return {
    bridge,
    internals: {
      openFileListeners,
      menuActionListeners,
      beforeCloseHandlers,
      drainOpenFiles,
      pickAndOpen,
      openExternal,
      requestAppInfo,
      updates,
    },
  };
}

export type DesktopBridge = ReturnType<typeof createDesktopBridge>["bridge"];
export type BridgeInternals = ReturnType<typeof createDesktopBridge>["internals"];

declare global {
  interface Window {
    quenlowPdfDesktop?: DesktopBridge;
  }
}

// Installed once, while the main module is evaluated, and only inside the desktop shell.
export function installDesktopBridge(): DesktopBridge | null {
  if (typeof window === "undefined" || window.quenlowPdfDesktop || !ipcEntryPoint()) return null;
  const { bridge, internals } = createDesktopBridge();
  window.quenlowPdfDesktop = bridge;
  installPageHooks(internals);
  invoke("tarvik_system_memory_gb").then(
    (answer) => {
      if (typeof answer === "number" && answer > 0 && Number.isFinite(answer)) bridge.systemMemoryGb = answer;
    },
    () => undefined,
  );
  void internals.requestAppInfo();
  internals.updates.startAutomaticChecks();
  return bridge;
}
