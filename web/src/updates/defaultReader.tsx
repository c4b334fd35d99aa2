// The offers to make Tarvik the default PDF reader: the library banner, the welcome link, the
// Settings row and the More menu's entry, all following one status.
import { useEffect, useState } from "react";
import { t } from "../i18n/i18n";
import { localStore } from "../shell/storage";
import { emitPageEvent, onPageEvent } from "../shell/pageEvents";

export interface DefaultReaderStatus {
  supported: boolean;
  isDefault: boolean;
  platform?: string;
}

const DISMISSED_UNTIL = "tarvik:default-reader-dismissed-until";
const MONTH_MS = 2_592_000_000;
export const CHANGED_EVENT = "quenlowpdf:default-reader-changed";
export const MAKE_DEFAULT_FAILED = () => t("Couldn't change the default PDF reader.", "Varsayılan PDF okuyucu değiştirilemedi.");

function normalised(answer: unknown): DefaultReaderStatus {
  const a = (answer ?? {}) as Record<string, unknown>;
  return { supported: a.supported === true, isDefault: a.isDefault === true, platform: typeof a.platform === "string" ? a.platform : undefined };
}

export async function readDefaultReaderStatus(): Promise<DefaultReaderStatus> {
  const bridge = window.quenlowPdfDesktop;
  if (!bridge) return { supported: false, isDefault: false };
  try {
    return normalised(await bridge.getDefaultReaderStatus());
  } catch {
    return { supported: false, isDefault: false };
  }
}

// Makes Tarvik the default and tells every view; rejects when the bridge call failed.
export async function makeDefaultReader(): Promise<DefaultReaderStatus> {
  const bridge = window.quenlowPdfDesktop;
  if (!bridge) throw new Error("no bridge");
  const status = normalised(await bridge.makeDefaultReader());
  emitPageEvent(CHANGED_EVENT, status);
  return status;
}

// The status, refreshed on showing, whenever the window gains focus and on the change event.
export function useDefaultReaderStatus(): DefaultReaderStatus {
  const [status, setStatus] = useState<DefaultReaderStatus>({ supported: false, isDefault: false });
  useEffect(() => {
    let live = true;
    const refresh = () => void readDefaultReaderStatus().then((s) => live && setStatus(s));
    refresh();
    window.addEventListener("focus", refresh);
    const off = onPageEvent<unknown>(CHANGED_EVENT, (detail) => live && setStatus(normalised(detail)));
    return () => {
      live = false;
      window.removeEventListener("focus", refresh);
      off();
    };
  }, []);
  return status;
}

function bannerDismissed(): boolean {
  const until = Number(localStore.read(DISMISSED_UNTIL) ?? "");
  return Number.isFinite(until) && until > Date.now();
}

// The banner and the welcome link of the plain library home.
export function DefaultReaderOffers({ onFailure }: { onFailure(text: string): void }) {
  const status = useDefaultReaderStatus();
  const [bannerHidden, setBannerHidden] = useState(bannerDismissed);
  const offered = status.supported && !status.isDefault;
  if (!offered) return null;
  const make = async () => {
    setBannerHidden(true);
    try {
      await makeDefaultReader();
    } catch {
      onFailure(MAKE_DEFAULT_FAILED());
    }
  };
  if (bannerHidden) {
    return (
      <button type="button" className="link default-reader-link" onClick={() => void make()}>
        {t("Make Tarvik the default", "Tarvik'i varsayılan yap")}
      </button>
    );
  }
  return (
    <div className="message-bar default-reader-banner" role="status">
      <span>{t("Open your PDFs with Tarvik?", "PDF'leriniz Tarvik ile açılsın mı?")}</span>
      <button type="button" className="primary" onClick={() => void make()}>
        {t("Make default", "Varsayılan yap")}
      </button>
      <button
        type="button"
        onClick={async () => {
          setBannerHidden(true);
          try {
            localStore.write(DISMISSED_UNTIL, String(Date.now() + MONTH_MS));
            const answer = await window.quenlowPdfDesktop?.dismissDefaultReaderPrompt();
            if (answer && typeof answer.dismissedUntil === "number") localStore.write(DISMISSED_UNTIL, String(answer.dismissedUntil));
          } catch {
            // Hidden for this showing anyway.
          }
        }}
      >
        {t("Not now", "Şimdi değil")}
      </button>
    </div>
  );
}

// Settings, General: the row "Default PDF reader".
export function DefaultReaderRow({ onFailure }: { onFailure(text: string): void }) {
  const status = useDefaultReaderStatus();
  if (!status.supported) return null;
  return (
    <section className="default-reader-row">
      <h3>{t("Default PDF reader", "Varsayılan PDF okuyucu")}</h3>
      <p className="hint">{status.isDefault ? t("Tarvik opens your PDFs", "PDF'lerinizi Tarvik açar") : t("Another app opens your PDFs", "PDF'lerinizi başka bir uygulama açar")}</p>
      {status.isDefault ? null : (
        <button type="button" onClick={() => void makeDefaultReader().catch(() => onFailure(MAKE_DEFAULT_FAILED()))}>
          {t("Make Tarvik the default", "Tarvik'i varsayılan yap")}
        </button>
      )}
    </section>
  );
}
