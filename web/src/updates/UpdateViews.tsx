// Where an available update shows: the card over a document, the library banner, the
// library's version line and the Settings section; and the "What's new" dialog.
import { useEffect, useState } from "react";
import type { UpdateStatus } from "../desktop/updates";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { t, tt, currentLanguage } from "../i18n/i18n";
import { openModal } from "../shell/dialogs";
import { localStore } from "../shell/storage";
import { entriesBetween, versionLabel } from "./versions";
import type { NotesLanguage, ReleaseEntry } from "./releaseNotes";

const AUTO_UPDATE = "tarvikv2:auto-update";

export function useUpdateStatus(): UpdateStatus | null {
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  useEffect(() => {
    const bridge = window.quenlowPdfDesktop;
    if (!bridge) return;
    return bridge.onUpdateStatus((next) => setStatus({ ...next }));
  }, []);
  return status;
}

function shownAvailable(status: UpdateStatus | null): status is UpdateStatus {
  return status !== null && status.state === "available" && status.dismissed !== true;
}

// Runs a bridge call that answers whether it opened; false and failures get their sentences.
async function opening(call: () => Promise<boolean>, changed: string, failed: string, show: (text: string) => void) {
  try {
    if (!(await call())) show(changed);
  } catch {
    show(failed);
  }
}

export function UpdateCard() {
  const status = useUpdateStatus();
  const [notice, setNotice] = useState<string | null>(null);
  const [hiddenFor, setHiddenFor] = useState<string | null>(null);
  if (!shownAvailable(status) || hiddenFor === status.version) return null;
  const bridge = window.quenlowPdfDesktop!;
  const changed = t("Release information changed. Check again in Settings.", "Sürüm bilgisi değişti. Ayarlar'dan yeniden denetleyin.");
  return (
    <aside className="update-card" role="status" data-chrome>
      <h3>{tt("Tarvik {text} is available", "Tarvik {text} kullanılabilir", { text: versionLabel(status.version) })}</h3>
      <p>{t("Download the new version when you're ready. Your document stays open.", "Hazır olduğunuzda yeni sürümü indirin. Belgeniz açık kalır.")}</p>
      {status.notes ? <p className="update-notes">{status.notes}</p> : null}
      {notice ? <p role="alert">{notice}</p> : null}
      <div className="update-buttons">
        <button
          type="button"
          className="primary"
          onClick={() => void opening(bridge.openDownload, changed, t("Couldn't open the download page. Try again from Settings.", "İndirme sayfası açılamadı. Ayarlar'dan yeniden deneyin."), setNotice)}
        >
          {t("Download", "İndir")}
        </button>
        {status.releaseNotesUrl ? (
          <button type="button" onClick={() => void opening(bridge.openReleaseNotes, changed, t("Couldn't open release notes.", "Sürüm notları açılamadı."), setNotice)}>
            {t("Release notes", "Sürüm notları")}
          </button>
        ) : null}
        <button
          type="button"
          onClick={async () => {
            const version = status.version;
            try {
              await bridge.dismissUpdate(version);
              setHiddenFor(version);
            } catch {
              setNotice(t("Couldn't save this preference. Try again.", "Bu tercih kaydedilemedi. Yeniden deneyin."));
            }
          }}
        >
          {t("Later", "Sonra")}
        </button>
      </div>
    </aside>
  );
}

export function UpdateBanner() {
  const status = useUpdateStatus();
  if (!shownAvailable(status)) return null;
  const bridge = window.quenlowPdfDesktop!;
  return (
    <div className="message-bar update-banner" role="status">
      <span>{tt("Tarvik {text} is available.", "Tarvik {text} kullanılabilir.", { text: versionLabel(status.version) })}</span>
      <button type="button" onClick={() => void bridge.openDownload().catch(() => false)}>
        {t("Download update", "Güncellemeyi indir")}
      </button>
      <button type="button" onClick={() => void bridge.dismissUpdate(status.version).catch(() => false)}>
        {t("Later", "Sonra")}
      </button>
    </div>
  );
}

export function VersionLine() {
  const status = useUpdateStatus();
  const [notice, setNotice] = useState<string | null>(null);
  const bridge = window.quenlowPdfDesktop;
  if (!bridge || !status) return null;
  const check = (
    <button type="button" className="link" onClick={() => void bridge.checkForUpdates().then(() => setNotice(null))}>
      {t("Check for updates", "Güncellemeleri denetle")}
    </button>
  );
  let parts: React.ReactNode[];
  if (status.state === "checking") parts = [t("Checking for updates…", "Güncellemeler denetleniyor…")];
  else if (status.state === "current") parts = [t("Up to date", "Güncel"), check];
  else if (status.state === "error")
    parts = [
      <span key="e" data-tooltip={status.message ?? ""} title={status.message ?? ""}>
        {t("Couldn't check for updates", "Güncellemeler denetlenemedi")}
      </span>,
      check,
    ];
  else if (status.state === "available")
    parts = [
      <button
        key="d"
        type="button"
        className="link"
        onClick={() =>
          void opening(bridge.openDownload, t("Release information changed. Check again.", "Sürüm bilgisi değişti. Yeniden denetleyin."), t("Couldn't open the download page.", "İndirme sayfası açılamadı."), setNotice)
        }
      >
        {tt("Download Tarvik {text}", "Tarvik {text} sürümünü indir", { text: versionLabel(status.version) })}
      </button>,
      ...(notice ? [notice, check] : []),
    ];
  else parts = [check];
  return (
    <p className="version-line">
      {"Tarvik " + versionLabel(status.version)}
      {parts.map((part, i) => (
        <span key={i}>
          {" · "}
          {part}
        </span>
      ))}
    </p>
  );
}

export function UpdatesSection() {
  const status = useUpdateStatus();
  const [auto, setAuto] = useState(() => localStore.read(AUTO_UPDATE) !== "false");
  const [failure, setFailure] = useState<string | null>(null);
  const bridge = window.quenlowPdfDesktop;
  if (!bridge || !status) return null;
  let hint: string;
  if (status.state === "checking") hint = t("Checking for updates…", "Güncellemeler denetleniyor…");
  else if (status.state === "available") hint = tt("Tarvik {text} is available to download.", "Tarvik {text} indirilebilir.", { text: versionLabel(status.version) });
  else if (status.state === "current") hint = t("You're up to date.", "Güncelsiniz.");
  else if (status.state === "error") hint = t("Couldn't check for updates. Your files are unaffected. Try again later.", "Güncellemeler denetlenemedi. Dosyalarınız etkilenmedi. Daha sonra yeniden deneyin.");
  else hint = status.checkedAt ? tt("Last checked {text}", "Son denetim: {text}", { text: new Date(status.checkedAt).toLocaleString() }) : "";
  const changed = t("Release information changed. Check again.", "Sürüm bilgisi değişti. Yeniden denetleyin.");
  return (
    <section className="updates-section">
      <h3>{t("Updates", "Güncellemeler")}</h3>
      <label className="settings-row">
        <input
          type="checkbox"
          role="switch"
          checked={auto}
          onChange={async (e) => {
            const flag = e.target.checked;
            try {
              await bridge.setAutoUpdateEnabled(flag);
              setAuto(flag);
              setFailure(null);
            } catch {
              setFailure(t("Couldn't save the update setting. Try again.", "Güncelleme ayarı kaydedilemedi. Yeniden deneyin."));
            }
          }}
        />
        <span>{t("Check for new versions automatically", "Yeni sürümleri otomatik olarak denetle")}</span>
      </label>
      <p className="hint">
        {auto
          ? t(
              "Tarvik asks the Tarvik website for new versions at launch and every six hours while it is open. No documents or account details are sent. Downloads open in your browser and you install them yourself.",
              "Tarvik, açılışta ve açık kaldığı sürece altı saatte bir Tarvik web sitesine yeni sürüm sorar. Hiçbir belge veya hesap bilgisi gönderilmez. İndirmeler tarayıcınızda açılır ve kurulumu siz yaparsınız.",
            )
          : t("Off: no background checks or downloads. You can still check manually.", "Kapalı: arka planda denetim veya indirme yok. Yine de elle denetleyebilirsiniz.")}
      </p>
      <div className="settings-row">
        <strong>{"Tarvik " + versionLabel(status.version)}</strong>
        <span className="hint">{hint}</span>
      </div>
      <div className="update-buttons">
        {status.state === "available" ? (
          <button type="button" className="primary" onClick={() => void opening(bridge.openDownload, changed, t("Couldn't open the download page.", "İndirme sayfası açılamadı."), setFailure)}>
            {tt("Download {text}", "{text} sürümünü indir", { text: versionLabel(status.version) })}
          </button>
        ) : null}
        {status.state === "available" && status.releaseNotesUrl ? (
          <button type="button" onClick={() => void opening(bridge.openReleaseNotes, changed, t("Couldn't open release notes.", "Sürüm notları açılamadı."), setFailure)}>
            {t("Release notes", "Sürüm notları")}
          </button>
        ) : null}
        <button type="button" disabled={status.state === "checking"} onClick={() => void bridge.checkForUpdates()}>
          {t("Check for updates", "Güncellemeleri denetle")}
        </button>
      </div>
      {failure ? <p role="alert">{failure}</p> : null}
    </section>
  );
}

function pick<T>(values: Partial<Record<NotesLanguage, T>> & { en: T }): T {
  const language = currentLanguage() as NotesLanguage;
  return values[language] ?? values.en;
}

function WhatsNewDialog({ entries, close }: { entries: ReleaseEntry[]; close(): void }) {
  useEffect(() => {
    document.querySelector<HTMLButtonElement>(".whats-new .notice-close")?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopImmediatePropagation();
      close();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [close]);
  return (
    <div className="notice-dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="notice-dialog whats-new" role="dialog" aria-modal="true" aria-label={t("What's new", "Yenilikler")} dir="auto">
        <h2>{t("What's new", "Yenilikler")}</h2>
        <div className="notice-dialog-content">
          {entries.map((entry) => (
            <section key={entry.version} className="whats-new-entry" data-version={entry.version}>
              <h3>{"Tarvik " + versionLabel(entry.version)}</h3>
              <p className="caption">{entry.date}</p>
              {entry.highlights ? (
                <>
                  <ul>
                    {pick(entry.highlights).map((h) => (
                      <li key={h.title}>
                        <strong>{h.title}</strong> {h.text}
                      </li>
                    ))}
                  </ul>
                  {entry.improvements ? (
                    <p>
                      <strong>{t("Also in this update", "Bu güncellemede ayrıca")}</strong> {pick(entry.improvements)}
                    </p>
                  ) : null}
                </>
              ) : (
                <ul>
                  {pick(entry.notes ?? { en: [] }).map((note) => (
                    <li key={note}>{note}</li>
                  ))}
                </ul>
              )}
            </section>
          ))}
        </div>
        <button type="button" className="notice-close" onClick={close}>
          {t("Close", "Kapat")}
        </button>
      </div>
    </div>
  );
}

export function showReleaseNotes(entries: ReleaseEntry[]): Promise<void> {
  return openModal<void>((close) => (
      <LanguageProvider>
        <WhatsNewDialog entries={entries} close={() => close()} />
      </LanguageProvider>
    ));
}

// At start: the notes of the releases since the version of the last start.
export async function showWhatsNewAtStart(): Promise<void> {
  const bridge = window.quenlowPdfDesktop;
  if (!bridge) return;
  const answer = await bridge.whatsNew();
  if (!answer.show) return;
  const entries = entriesBetween(answer.previous, answer.current);
  if (entries.length > 0) await showReleaseNotes(entries);
}

// The menu's "What's new": every release up to this one.
export async function showWhatsNewFromMenu(current: string): Promise<void> {
  await showReleaseNotes(entriesBetween("0.0", current));
}
