// The cloud connections: one row per provider with its state and Connect or Disconnect, and
// the row that opens the cloud files dialog.
import { useEffect, useRef, useState } from "react";
import { t, tt } from "../i18n/i18n";
import type { CloudProvider } from "./links";
import { PROVIDERS } from "./providers";
import "./cloud.css";

interface RowStatus {
  available?: boolean;
  connected?: boolean;
  email?: string;
}

export function ConnectionsSection({ onOpen }: { onOpen?: () => void }) {
  const cloud = window.quenlowPdfDesktop?.cloud;
  const [statuses, setStatuses] = useState<Partial<Record<CloudProvider, RowStatus>>>({});
  const [running, setRunning] = useState<{ provider: CloudProvider; kind: "connect" | "disconnect" } | null>(null);
  const [error, setError] = useState("");
  const shown = useRef(true);
  const action = useRef<CloudProvider | null>(null);

  useEffect(() => {
    if (!cloud) return;
    shown.current = true;
    Promise.all(PROVIDERS.map(async (p) => [p.id, (await cloud.status(p.id)) as RowStatus] as const))
      .then((all) => shown.current && setStatuses(Object.fromEntries(all)))
      .catch(() => shown.current && setError(t("Couldn't check your connections. Close this window and try again.", "Bağlantılarınız denetlenemedi. Bu pencereyi kapatıp yeniden deneyin.")));
    return () => {
      shown.current = false;
      if (action.current) void Promise.resolve(cloud.cancel()).catch(() => undefined);
    };
  }, [cloud]);

  if (!cloud) return null;

  const setRow = (provider: CloudProvider, status: RowStatus) => setStatuses((all) => ({ ...all, [provider]: status }));

  const perform = async (provider: CloudProvider, kind: "connect" | "disconnect") => {
    if (running) return;
    setRunning({ provider, kind });
    action.current = provider;
    setError("");
    try {
      if (kind === "disconnect") {
        try {
          const answer = (await cloud.disconnect(provider)) as RowStatus;
          if (shown.current) setRow(provider, answer);
        } catch {
          if (shown.current) setError(t("Couldn't disconnect. Try again.", "Bağlantı kesilemedi. Yeniden deneyin."));
        }
      } else {
        try {
          const answer = (await cloud.connect(provider)) as { ok?: boolean; status?: RowStatus; error?: string };
          if (!answer?.ok) {
            if (shown.current) setError(answer?.error || t("Couldn't connect. Try again.", "Bağlanılamadı. Yeniden deneyin."));
          } else {
            const status = answer.status ?? ((await cloud.status(provider)) as RowStatus);
            if (shown.current) setRow(provider, status);
          }
        } catch {
          if (shown.current) setError(t("Couldn't connect. Try again.", "Bağlanılamadı. Yeniden deneyin."));
        }
      }
    } finally {
      action.current = null;
      if (shown.current) setRunning(null);
    }
  };

  const line = (status: RowStatus | undefined) => {
    if (!status) return t("Checking…", "Denetleniyor…");
    if (!status.available) return t("Not configured for this build.", "Bu sürüm için yapılandırılmamış.");
    if (status.connected) return status.email ? tt("Connected as {email}", "{email} olarak bağlı", { email: status.email }) : t("Connected", "Bağlı");
    return t("Not connected", "Bağlı değil");
  };

  return (
    <section className="connections-section">
      <h3>{t("Connections", "Bağlantılar")}</h3>
      {PROVIDERS.map((p) => {
        const status = statuses[p.id];
        const mine = running?.provider === p.id;
        return (
          <div key={p.id} className="connection-row" data-provider={p.id}>
            <div>
              <strong>{p.name}</strong>
              <span className="connection-state">{line(status)}</span>
            </div>
            {status?.available ? (
              status.connected ? (
                <button type="button" disabled={running !== null} onClick={() => void perform(p.id, "disconnect")}>
                  {mine && running?.kind === "disconnect" ? t("Disconnecting…", "Bağlantı kesiliyor…") : t("Disconnect", "Bağlantıyı kes")}
                </button>
              ) : (
                <button type="button" disabled={running !== null} onClick={() => void perform(p.id, "connect")}>
                  {mine && running?.kind === "connect" ? t("Waiting for browser…", "Tarayıcı bekleniyor…") : t("Connect", "Bağlan")}
                </button>
              )
            ) : null}
          </div>
        );
      })}
      {onOpen ? (
        <div className="connection-row cloud-storage-row">
          <div>
            <strong>{t("Cloud storage", "Bulut depolama")}</strong>
            <span>{t("Save copies with notes and reading position, or open a copy saved on another Tarvik device.", "Notlar ve okuma konumuyla kopyalar kaydedin veya başka bir Tarvik cihazında kaydedilmiş bir kopyayı açın.")}</span>
          </div>
          <button type="button" className="cloud-files-button" onClick={onOpen}>
            {t("Cloud files", "Bulut dosyaları")}
          </button>
        </div>
      ) : null}
      {running?.kind === "connect" ? (
        <div className="connection-waiting" role="status">
          <span>{t("Waiting for browser…", "Tarayıcı bekleniyor…")}</span>
          <button
            type="button"
            onClick={() => void Promise.resolve(cloud.cancel()).catch(() => setError(t("Couldn't cancel. Try again.", "İptal edilemedi. Yeniden deneyin.")))}
          >
            {t("Cancel", "İptal")}
          </button>
        </div>
      ) : null}
      {error ? (
        <p className="connection-error" role="alert">
          {error}
        </p>
      ) : null}
    </section>
  );
}
