// The bridge's update state: the status handed to the views, the automatic checks and the
// release-notes bookkeeping.
import { invoke } from "./ipc";
import { DOWNLOAD_PAGE } from "./endpoints";
import { localStore } from "../shell/storage";
import { ListenerSet } from "./listeners";

export interface UpdateStatus {
  state: string;
  version: string;
  checkedAt: number;
  enabled: boolean;
  dismissed?: boolean;
  notes?: string;
  downloadUrl?: string;
  releaseNotesUrl?: string;
  deltaUrl?: string;
  message?: string;
  percent?: number;
  [key: string]: unknown;
}

const AUTO_UPDATE = "tarvikv2:auto-update";
const DISMISSED = "tarvikv2:dismissed-update-version";
const LAST_VERSION = "tarvikv2:last-version";
const CLIENT_ID = "tarvikv2:client-id";
export const FIRST_CHECK_DELAY_MS = 1_500;
export const CHECK_INTERVAL_MS = 21_600_000;

function autoUpdateEnabled(): boolean {
  return localStore.read(AUTO_UPDATE) !== "false";
}

export interface UpdateDeps {
  appVersion(): string;
  openExternal(address: string): Promise<boolean>;
}

export function createUpdates(deps: UpdateDeps) {
  const statusListeners = new ListenerSet<(status: UpdateStatus) => void>();
  const readyListeners = new ListenerSet<(version: string) => void>();
  let checked = false;
  let status: UpdateStatus = {
    state: "current",
    version: deps.appVersion(),
    checkedAt: Date.now(),
    enabled: autoUpdateEnabled(),
  };

  function setStatus(next: Omit<UpdateStatus, "enabled"> & { enabled?: boolean }): UpdateStatus {
    status = { ...next, enabled: autoUpdateEnabled() } as UpdateStatus;
    statusListeners.emit(status);
    return status;
  }

  async function checkForUpdates(): Promise<UpdateStatus> {
    checked = true;
    setStatus({ ...status, state: "checking" });
    try {
      const text = await invoke<string>("tarvik_check_updates");
      const parsed = JSON.parse(text) as UpdateStatus;
      if (!parsed || typeof parsed !== "object" || typeof parsed.state !== "string") throw new Error("status");
      const dismissedVersion = localStore.read(DISMISSED);
      return setStatus({ ...parsed, dismissed: dismissedVersion !== null && parsed.version === dismissedVersion });
    } catch {
      return setStatus({
        state: "error",
        version: deps.appVersion(),
        checkedAt: Date.now(),
        message: "Couldn't check for updates. Check your internet connection and try again.",
      });
    }
  }

  let timers: { first?: ReturnType<typeof setTimeout>; every?: ReturnType<typeof setInterval> } = {};
  function scheduled(): void {
    if (localStore.read(AUTO_UPDATE) === "false") return;
    void checkForUpdates();
  }

  return {
    status: () => status,
    // The native version arrives after installation; the unchecked status follows it.
    appVersionKnown(): void {
      if (!checked && status.state === "current") setStatus({ ...status, version: deps.appVersion() });
    },
    startAutomaticChecks(): void {
      if (timers.first !== undefined) return;
      timers.first = setTimeout(() => {
        scheduled();
        timers.every = setInterval(scheduled, CHECK_INTERVAL_MS);
      }, FIRST_CHECK_DELAY_MS);
    },
    stopAutomaticChecks(): void {
      clearTimeout(timers.first);
      clearInterval(timers.every);
      timers = {};
    },
    checkForUpdates,
    onUpdateStatus(listener: (status: UpdateStatus) => void): () => void {
      const remove = statusListeners.add(listener);
      try {
        listener(status);
      } catch {
        // A failing listener does not stop its registration.
      }
      return remove;
    },
    async openDownload(): Promise<boolean> {
      return deps.openExternal(status.downloadUrl || DOWNLOAD_PAGE);
    },
    async openReleaseNotes(): Promise<boolean> {
      return deps.openExternal(status.releaseNotesUrl || DOWNLOAD_PAGE);
    },
    async dismissUpdate(version: string): Promise<boolean> {
      try {
        localStore.write(DISMISSED, version);
      } catch {
        // Dismissed for this run only.
      }
      setStatus({ ...status, version, dismissed: true });
      return true;
    },
    async whatsNew(): Promise<{ previous: string; current: string; show: boolean }> {
      const current = deps.appVersion();
      let previous = localStore.read(LAST_VERSION);
      if (previous === null && localStore.read(CLIENT_ID) !== null) previous = "2.0.0";
      try {
        localStore.write(LAST_VERSION, current);
      } catch {
        // Shown again next time.
      }
      const show = previous !== null && previous !== current;
      return { previous: previous ?? current, current, show };
    },
    async getAutoUpdateEnabled(): Promise<boolean> {
      return autoUpdateEnabled();
    },
    async setAutoUpdateEnabled(flag: boolean): Promise<boolean> {
      localStore.write(AUTO_UPDATE, flag ? "true" : "false");
      setStatus({ ...status });
      return flag;
    },
    async applyUpdate(): Promise<{ ok: boolean; state: string; version: string }> {
      const url = status.deltaUrl || status.downloadUrl || null;
      const version = status.version;
      setStatus({ ...status, state: "downloading", percent: 25 });
      try {
        const answer = JSON.parse(await invoke<string>("tarvik_apply_update", { url })) as {
          ok?: unknown;
          state?: unknown;
        };
        const state = typeof answer.state === "string" ? answer.state : "available";
        setStatus({ ...status, state, percent: 100, version });
        if (state === "ready") readyListeners.emit(version);
        return { ok: Boolean(answer.ok), state, version };
      } catch {
        setStatus({ ...status, state: "available", version });
        return { ok: false, state: "available", version };
      }
    },
    async installUpdate(): Promise<void> {
      try {
        await invoke("tarvik_install_update", { url: status.downloadUrl ?? null });
      } catch {
        // Nothing to report: the handshake or the desktop takes over.
      }
    },
    onUpdateReady(listener: (version: string) => void): () => void {
      const remove = readyListeners.add(listener);
      if (status.state === "ready" && status.version) {
        try {
          listener(status.version);
        } catch {
          // As for every listener.
        }
      }
      return remove;
    },
  };
}

export type Updates = ReturnType<typeof createUpdates>;
