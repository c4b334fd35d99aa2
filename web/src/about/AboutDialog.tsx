// The About view: the wordmark, the credit, the version and the licence notices.
import { useEffect, useState } from "react";
import { t } from "../i18n/i18n";
import { showNotice } from "../shell/dialogs";

export function About() {
  const bridge = window.quenlowPdfDesktop;
  const [version, setVersion] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    if (!bridge) return;
    let live = true;
    bridge.getAppInfo().then(
      (info) => live && setVersion(info.version),
      () => live && setFailure(t("Couldn't read application details.", "Uygulama bilgileri okunamadı.")),
    );
    return () => {
      live = false;
    };
  }, [bridge]);
  return (
    <div className="about-view">
      <p className="about-wordmark">Tarvik</p>
      <p>{t("Tarvik is built with open-source software.", "Tarvik açık kaynaklı yazılımlarla geliştirilmiştir.")}</p>
      <dl>
        <dt>{t("Version", "Sürüm")}</dt>
        <dd className="about-version">{bridge ? (version ?? (failure ? "" : t("Loading...", "Yükleniyor..."))) : t("Browser edition", "Tarayıcı sürümü")}</dd>
      </dl>
      {failure ? <p role="alert">{failure}</p> : null}
      {bridge ? (
        <button
          type="button"
          onClick={() =>
            void bridge.openLicenses().catch(() => setFailure(t("Couldn't open the licence notices.", "Lisans bildirimleri açılamadı.")))
          }
        >
          {t("Licences", "Lisanslar")}
        </button>
      ) : null}
    </div>
  );
}

export function showAbout(): void {
  showNotice(t("About Tarvik", "Tarvik hakkında"), <About />);
}
