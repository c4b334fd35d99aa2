// The Settings dialog: the interface language, the reading appearance, the assistants and the
// shortcut list.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { openModal } from "../shell/dialogs";
import { useLanguage } from "../i18n/LanguageProvider";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { LANGUAGES, type Preference } from "../i18n/languages";
import { t } from "../i18n/i18n";
import { appearance, applyStage, setAppearance, stageOf, subscribeAppearance } from "../shell/appearance";
import { AskAiSettings } from "../ai/AskAiSettings";
import { UpdatesSection } from "../updates/UpdateViews";
import { SignatureSettings } from "../signatures/SignatureSettings";
import { DefaultReaderRow } from "../updates/defaultReader";
import { About } from "../about/AboutDialog";
import { AccountSection } from "../cloud/AccountSection";
import { ConnectionsSection } from "../cloud/ConnectionsSection";

export type SettingsSection = "general" | "account" | "appearance" | "ai" | "signature" | "shortcuts" | "updates" | "about";

const STAGES = () => [
  { label: t("Light", "Açık"), note: t("Light panels and page", "Açık paneller ve sayfa") },
  { label: t("Dark-Half", "Yarı koyu"), note: t("Dark panels, white page", "Koyu paneller, beyaz sayfa") },
  { label: t("Dark-Full", "Tam koyu"), note: t("Dark panels and page", "Koyu paneller ve sayfa") },
];

// Three stages as one radio group: click, drag across, arrow keys (wrapping), Home and End.
export function ReadingAppearance({ onFailure }: { onFailure(text: string): void }) {
  const state = useSyncExternalStore(subscribeAppearance, appearance);
  const stage = stageOf(state.theme, state.night);
  const group = useRef<HTMLDivElement>(null);
  const dragging = useRef(false);
  const { language } = useLanguage();
  const choose = (next: number) => {
    for (const failure of applyStage(next)) onFailure(failure);
  };
  const fromPointer = (x: number) => {
    const box = group.current?.getBoundingClientRect();
    if (!box) return;
    let third = Math.min(2, Math.max(0, Math.floor(((x - box.left) / box.width) * 3)));
    if (language === "ar") third = 2 - third;
    if (third !== stage) choose(third);
  };
  return (
    <div>
      <div
        ref={group}
        role="radiogroup"
        aria-label={t("Reading appearance", "Okuma görünümü")}
        className="stage-group"
        onPointerDown={(e) => {
          dragging.current = true;
          (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
          fromPointer(e.clientX);
        }}
        onPointerMove={(e) => dragging.current && fromPointer(e.clientX)}
        onPointerUp={() => {
          dragging.current = false;
        }}
        onKeyDown={(e) => {
          let next: number | null = null;
          const current = stage ?? 0;
          if (e.key === "ArrowRight" || e.key === "ArrowDown") next = (current + 1) % 3;
          else if (e.key === "ArrowLeft" || e.key === "ArrowUp") next = (current + 2) % 3;
          else if (e.key === "Home") next = 0;
          else if (e.key === "End") next = 2;
          if (next !== null) {
            e.preventDefault();
            choose(next);
            group.current?.querySelectorAll<HTMLElement>('[role="radio"]')[next]?.focus();
          }
        }}
      >
        {STAGES().map((s, i) => (
          <div key={i} role="radio" aria-checked={stage === i} tabIndex={stage === i || (stage === null && i === 0) ? 0 : -1} className="stage">
            <strong>{s.label}</strong>
            <span>{s.note}</span>
          </div>
        ))}
      </div>
      {stage === null ? (
        <p className="stage-custom">
          {t("Custom", "Özel")} — {t("Light panels, dark PDF", "Açık paneller, koyu PDF")}
        </p>
      ) : null}
    </div>
  );
}

export function shortcutList(mac: boolean): [string, string][] {
  const ctrl = mac ? "⌘" : "Ctrl";
  const shift = mac ? "⇧" : "Shift";
  return [
    [t("Open file", "Dosya aç"), `${ctrl} O`],
    [t("Open from URL", "URL'den aç"), `${ctrl} ${shift} O`],
    [t("Close tab", "Sekmeyi kapat"), `${ctrl} W`],
    [t("Reopen closed tab", "Kapatılan sekmeyi yeniden aç"), `${ctrl} ${shift} T`],
    [t("Next tabs / Previous tabs", "Sonraki sekmeler / Önceki sekmeler"), `Control Tab / Control ${shift} Tab`],
    [t("Open documents", "Açık belgeler"), `${ctrl} 1 … 9`],
    [t("Save / download", "Kaydet / indir"), `${ctrl} S`],
    [t("Save as", "Farklı kaydet"), `${ctrl} ${shift} S`],
    [t("Settings", "Ayarlar"), `${ctrl} ,`],
    [t("Keyboard shortcuts", "Klavye kısayolları"), "?"],
  ];
}

function SettingsDialog({ initial, close }: { initial: SettingsSection; close(): void }) {
  const [section, setSection] = useState<SettingsSection>(initial);
  const [narrowShowsPane, setNarrowShowsPane] = useState(true);
  const [failure, setFailure] = useState<string | null>(null);
  const { preference, applyPreference } = useLanguage();
  const pane = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    pane.current?.scrollTo?.({ top: 0 });
  }, [section]);
  // The dialog takes the focus, and Escape closes it wherever the focus is, before the viewer's
  // keys see it (they would clear a selection or a tool behind the dialog instead).
  const closing = useRef(close);
  closing.current = close;
  useEffect(() => {
    box.current?.querySelector<HTMLElement>(".settings-sections [aria-current=page]")?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopImmediatePropagation();
      closing.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
  const sections: { id: SettingsSection; label: string }[] = [
    { id: "general", label: t("General", "Genel") },
    ...(window.quenlowPdfDesktop?.account ? [{ id: "account" as const, label: t("Account", "Hesap") }] : []),
    { id: "appearance", label: t("Appearance", "Görünüm") },
    { id: "ai", label: t("Ask AI", "Yapay zekâya sor") },
    { id: "signature", label: t("Signature", "İmza") },
    ...(window.quenlowPdfDesktop ? [{ id: "updates" as const, label: t("Updates", "Güncellemeler") }] : []),
    { id: "shortcuts", label: t("Keyboard shortcuts", "Klavye kısayolları") },
    { id: "about", label: t("About", "Hakkında") },
  ];
  const choose = async (next: Preference) => {
    try {
      await applyPreference(next);
      setFailure(null);
    } catch {
      setFailure(t("Couldn't change language.", "Dil değiştirilemedi."));
    }
  };
  const mac = /Mac/.test(navigator.userAgent);
  return (
    <div className="notice-dialog-backdrop">
      <div ref={box} className="notice-dialog settings-dialog" role="dialog" aria-modal="true" aria-label={t("Settings", "Ayarlar")} data-chrome>
        <h2>{t("Settings", "Ayarlar")}</h2>
        <div className={`settings-body${narrowShowsPane ? " pane-shown" : " list-shown"}`}>
          <nav className="settings-sections" aria-label={t("Settings", "Ayarlar")}>
            {sections.map((s) => (
              <button
                key={s.id}
                type="button"
                aria-current={section === s.id ? "page" : undefined}
                onClick={() => {
                  setSection(s.id);
                  setNarrowShowsPane(true);
                }}
              >
                {s.label}
              </button>
            ))}
          </nav>
          <div ref={pane} className="settings-pane">
            <button type="button" className="settings-back" onClick={() => setNarrowShowsPane(false)}>
              {t("Back", "Geri")}
            </button>
            {section === "general" ? <DefaultReaderRow onFailure={setFailure} /> : null}
            {section === "updates" ? (
              <UpdatesSection />
            ) : section === "about" ? (
              <section>
                <h3>{t("About", "Hakkında")}</h3>
                <About />
              </section>
            ) : section === "general" ? (
              <section>
                <h3>{t("Interface language", "Arayüz dili")}</h3>
                <div className="language-buttons">
                  <button type="button" aria-pressed={preference === "system"} onClick={() => void choose("system")}>
                    {t("Automatic", "Otomatik")}
                  </button>
                  {LANGUAGES.map((l) => (
                    <button key={l.code} type="button" lang={l.code} aria-pressed={preference === l.code} onClick={() => void choose(l.code)}>
                      {l.name}
                    </button>
                  ))}
                </div>
              </section>
            ) : section === "account" ? (
              <>
                <AccountSection compact />
                <ConnectionsSection onOpen={() => void import("../cloud/openCloud").then((m) => m.openCloudDialog())} />
              </>
            ) : section === "appearance" ? (
              <section>
                <h3>{t("Reading appearance", "Okuma görünümü")}</h3>
                <ReadingAppearance onFailure={setFailure} />
              </section>
            ) : section === "ai" ? (
              <AskAiSettings onFailure={setFailure} />
            ) : section === "signature" ? (
              <SignatureSettings />
            ) : (
              <section>
                <h3>{t("Keyboard shortcuts", "Klavye kısayolları")}</h3>
                <table className="shortcuts">
                  <tbody>
                    {shortcutList(mac).map(([action, keys]) => (
                      <tr key={action}>
                        <td>{action}</td>
                        <td>
                          <kbd>{keys}</kbd>
                        </td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </section>
            )}
            {failure ? <p role="alert">{failure}</p> : null}
          </div>
        </div>
        <div className="confirm-dialog-buttons">
          <button type="button" onClick={close}>
            {t("Close", "Kapat")}
          </button>
        </div>
      </div>
    </div>
  );
}

let open = false;

export function openSettings(section: SettingsSection = "general"): void {
  if (open) return;
  open = true;
  void openModal<void>((close) => (
    <LanguageProvider>
      <SettingsDialog initial={section} close={() => close()} />
    </LanguageProvider>
  )).finally(() => {
    open = false;
  });
}

export { setAppearance };
