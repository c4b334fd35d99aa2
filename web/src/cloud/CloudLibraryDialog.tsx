// The cloud files dialog: connects a synced folder of one of four providers, lists the PDFs in
// it, opens one into the library and saves the open document there as a new copy. Every load
// and action carries a token; an answer whose token is no longer current is dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { currentLanguage, t, tt } from "../i18n/i18n";
import { ToolDialogFrame } from "../toolDialogs/ToolDialogFrame";
import { formatSize } from "../library/format";
import type { CloudProvider } from "./links";
import { messageOf, PROVIDERS, providerInfo } from "./providers";
import type { CloudCopyToSave, OpenedCloudCopy } from "./cloudCopy";
import "./cloud.css";

interface CloudAccount {
  email?: string;
  label?: string;
  rootFolder?: string;
}

export interface CloudStatus {
  available?: boolean;
  connected?: boolean;
  email?: string;
  persistent?: boolean;
  rootFolder?: string;
  accounts?: CloudAccount[];
  error?: string;
}

export interface CloudEntry {
  metadataId: string;
  name: string;
  folder?: string;
  sourceKind?: string;
  modifiedAt?: number;
  size?: number;
  conflict?: boolean;
}

interface Props {
  currentName?: string;
  onExport(provider: CloudProvider): Promise<CloudCopyToSave>;
  onImport(copy: OpenedCloudCopy): Promise<void>;
  onSaved(record: Record<string, unknown>, provider: CloudProvider): void;
  onClose(): void;
}

const asList = (value: unknown): CloudEntry[] => (Array.isArray(value) ? (value as CloudEntry[]) : []);

export function CloudLibraryDialog({ currentName, onExport, onImport, onSaved, onClose }: Props) {
  const cloud = window.quenlowPdfDesktop?.cloud;
  const [provider, setProvider] = useState<CloudProvider>("google");
  const [status, setStatus] = useState<CloudStatus | null>(null);
  const [list, setList] = useState<CloudEntry[]>([]);
  const [filter, setFilter] = useState("");
  const [busy, setBusy] = useState<string | null>(null);
  const [locked, setLocked] = useState(false);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const revision = useRef(0);
  const open = useRef(true);
  const current = useRef<CloudProvider>("google");
  const tabs = useRef<(HTMLButtonElement | null)[]>([]);
  const info = providerInfo(provider);
  const name = info.name;

  // A bridge of an earlier shell may lack some members; their buttons are left out.
  const offers = (member: string) => typeof (cloud as unknown as Record<string, unknown> | undefined)?.[member] === "function";

  const isCurrent = (token: { provider: CloudProvider; revision: number }) =>
    open.current && token.revision === revision.current && token.provider === current.current;

  const load = useCallback(
    async (token: { provider: CloudProvider; revision: number }) => {
      if (!cloud) return;
      setBusy(t("Loading…", "Yükleniyor…"));
      try {
        const next = (await cloud.status(token.provider)) as CloudStatus;
        if (!isCurrent(token)) return;
        setStatus(next);
        const entries = next?.connected ? asList(await cloud.list(token.provider)) : [];
        if (!isCurrent(token)) return;
        setList(entries);
      } catch (reason) {
        if (isCurrent(token)) setError(messageOf(reason, t("Couldn't load cloud files.", "Bulut dosyaları yüklenemedi.")));
      } finally {
        if (isCurrent(token)) setBusy(null);
      }
    },
    [cloud],
  );

  useEffect(() => {
    current.current = provider;
    const token = { provider, revision: revision.current };
    void load(token);
    return () => {
      revision.current++;
      void Promise.resolve(cloud?.cancel()).catch(() => undefined);
    };
  }, [provider, load, cloud]);

  useEffect(
    () => () => {
      open.current = false;
    },
    [],
  );

  const choose = (next: CloudProvider) => {
    if (locked || next === provider) return;
    setStatus(null);
    setList([]);
    setFilter("");
    setError("");
    setNotice("");
    setBusy(t("Loading…", "Yükleniyor…"));
    setProvider(next);
  };

  const run = async (label: string, work: (token: { provider: CloudProvider; revision: number }) => Promise<void>) => {
    const token = { provider, revision: ++revision.current };
    setBusy(label);
    setError("");
    setNotice("");
    try {
      await work(token);
    } catch (reason) {
      if (isCurrent(token)) setError(messageOf(reason, t("The action could not be completed.", "İşlem tamamlanamadı.")));
    } finally {
      if (isCurrent(token)) {
        setBusy(null);
        setLocked(false);
      }
    }
  };

  const reload = (token: { provider: CloudProvider; revision: number }) => (isCurrent(token) ? load(token) : Promise.resolve());

  const importCopy = async (copy: OpenedCloudCopy | null, token: { provider: CloudProvider; revision: number }) => {
    if (!copy || !isCurrent(token)) return;
    setLocked(true);
    const document = { ...((copy.document as Record<string, unknown> | undefined) ?? {}), provider: token.provider };
    await onImport({ ...copy, provider: token.provider, document });
    onClose();
  };

  const browse = () =>
    run(t("Opening PDF…", "PDF açılıyor…"), async (token) => importCopy((await cloud!.pickPdf(token.provider)) as OpenedCloudCopy | null, token));

  const connect = (folder: string | undefined, failure: string, label = t("Connecting…", "Bağlanıyor…")) =>
    run(label, async (token) => {
      const answer = (await cloud!.connect(token.provider, folder)) as { ok?: boolean; error?: string };
      if (!answer?.ok) throw new Error(answer?.error || failure);
      await reload(token);
    });

  const chooseFolder = (failure?: string) =>
    run(t("Choosing folder…", "Klasör seçiliyor…"), async (token) => {
      const answer = (await cloud!.chooseFolder(token.provider)) as { ok?: boolean; error?: string };
      if (answer?.ok) await reload(token);
      else if (failure !== undefined) throw new Error(answer?.error || failure);
    });

  const save = () =>
    run(t("Saving copy…", "Kopya kaydediliyor…"), async (token) => {
      const copy = await onExport(token.provider);
      const answer = (await cloud!.save(copy, token.provider)) as Record<string, unknown>;
      onSaved({ ...answer, provider: token.provider }, token.provider);
      if (!isCurrent(token)) return;
      setNotice(
        answer?.conflict === true
          ? t("Saved a separate version because another version was already added.", "Başka bir sürüm zaten eklendiği için ayrı bir sürüm kaydedildi.")
          : tt("Copy saved to {text}.", "Kopya {text} kaydedildi.", { text: currentLanguage() === "tr" ? info.destination : name }),
      );
      await reload(token);
    });

  const onTabKey = (event: React.KeyboardEvent, index: number) => {
    const last = PROVIDERS.length - 1;
    const next =
      event.key === "ArrowRight" ? (index + 1) % PROVIDERS.length
        : event.key === "ArrowLeft" ? (index + last) % PROVIDERS.length
          : event.key === "Home" ? 0
            : event.key === "End" ? last
              : null;
    if (next === null) return;
    event.preventDefault();
    if (locked) return;
    choose(PROVIDERS[next].id);
    tabs.current[next]?.focus();
  };

  const shownFilter = filter.trim().toLowerCase();
  const shown = shownFilter
    ? list.filter((e) => String(e.name ?? "").toLowerCase().includes(shownFilter) || String(e.folder ?? "").toLowerCase().includes(shownFilter))
    : list;
  const accounts = Array.isArray(status?.accounts) ? status!.accounts! : [];
  const disabled = busy !== null;
  const dest = currentLanguage() === "tr" ? info.destination : name;

  let body: React.ReactNode;
  if (!cloud) {
    body = <p className="cloud-message">{t("Cloud files are available in the desktop app.", "Bulut dosyaları masaüstü uygulamasında kullanılabilir.")}</p>;
  } else if (!status) {
    body = <p className="cloud-message">{busy ?? t("Checking connection…", "Bağlantı denetleniyor…")}</p>;
  } else if (!status.available) {
    body = <p className="cloud-message">{tt("{text} needs app setup before it can connect. Your local PDFs are still available.", "{text} bağlanabilmek için uygulama kurulumu gerektiriyor. Yerel PDF'leriniz kullanılabilir durumda.", { text: name })}</p>;
  } else if (status.connected) {
    body = (
      <>
        <div className="cloud-toolbar">
          <span className="cloud-connected">
            {tt("{text} connected", "{text} bağlı", { text: name })}
            {status.email ? ` · ${status.email}` : ""}
          </span>
          {accounts.length > 1 ? (
            <select
              aria-label={t("Switch cloud account", "Bulut hesabını değiştir")}
              value={status.rootFolder ?? ""}
              disabled={disabled}
              onChange={(e) => void connect(e.target.value, t("Couldn't switch account.", "Hesap değiştirilemedi."), t("Switching account…", "Hesap değiştiriliyor…"))}
            >
              {accounts.map((a) => (
                <option key={a.rootFolder} value={a.rootFolder}>
                  {a.label}
                </option>
              ))}
            </select>
          ) : null}
          {offers("revealFolder") ? (
            <button type="button" disabled={disabled} onClick={() => void cloud.revealFolder(provider)}>
              {t("Show in file manager", "Dosya yöneticisinde göster")}
            </button>
          ) : null}
          {offers("chooseFolder") ? (
            <button type="button" disabled={disabled} onClick={() => void chooseFolder()}>
              {t("Change Folder…", "Klasörü değiştir…")}
            </button>
          ) : null}
          <button type="button" disabled={disabled} onClick={() => void run(t("Refreshing…", "Yenileniyor…"), (token) => reload(token))}>
            {t("Refresh", "Yenile")}
          </button>
          <button
            type="button"
            disabled={disabled}
            onClick={() =>
              void run(t("Disconnecting…", "Bağlantı kesiliyor…"), async (token) => {
                const answer = (await cloud.disconnect(token.provider)) as CloudStatus;
                if (!isCurrent(token)) return;
                setStatus(answer);
                setList([]);
              })
            }
          >
            {t("Disconnect", "Bağlantıyı kes")}
          </button>
        </div>
        {status.persistent === false ? <p className="cloud-hint">{t("This connection lasts until Tarvik closes.", "Bu bağlantı Tarvik kapanana kadar sürer.")}</p> : null}
        {currentName ? (
          <div className="cloud-current">
            <strong className="cloud-current-name">{currentName}</strong>
            <p>{t("Copies include annotations, notes, saved chat, reading position and recognised text.", "Kopyalar ek açıklamaları, notları, kayıtlı sohbeti, okuma konumunu ve tanınan metni içerir.")}</p>
            <div className="cloud-actions">
              <button type="button" className="primary cloud-save" disabled={disabled} onClick={() => void save()}>
                {tt("Save copy to {text}", "Kopyayı {text} kaydet", { text: dest })}
              </button>
              {offers("pickPdf") ? (
                <button type="button" disabled={disabled} onClick={() => void browse()}>
                  {tt("Browse {text} for PDF…", "{text} içinde PDF ara…", { text: name })}
                </button>
              ) : null}
            </div>
          </div>
        ) : (
          <div className="cloud-current">
            <p>{tt("Open any PDF from your {text} below, or browse subfolders directly.", "Aşağıdan {text} içindeki herhangi bir PDF'i açın veya alt klasörlere doğrudan göz atın.", { text: name })}</p>
            <div className="cloud-actions">
              {offers("pickPdf") ? (
                <button type="button" className="primary" disabled={disabled} onClick={() => void browse()}>
                  {tt("Browse {text} for PDF…", "{text} içinde PDF ara…", { text: name })}
                </button>
              ) : null}
              <button type="button" disabled={disabled} onClick={() => void cloud.openWeb(info.webUrl)}>
                {tt("Open {text} Web", "{text} web sitesini aç", { text: name })}
              </button>
            </div>
          </div>
        )}
        <h3 className="cloud-list-heading">
          {tt("PDFs in {text}", "{text} içindeki PDF'ler", { text: name })}
          {list.length > 0 ? ` (${shown.length})` : ""}
        </h3>
        {list.length > 4 ? (
          <input
            type="search"
            className="cloud-filter"
            placeholder={t("Filter PDFs…", "PDF'leri süz…")}
            aria-label={t("Filter PDFs", "PDF'leri süz")}
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
          />
        ) : null}
        {shown.length === 0 ? (
          <p className="cloud-empty">
            {shownFilter
              ? t("No matching PDFs found.", "Eşleşen PDF bulunamadı.")
              : t("No PDFs found in the top-level folder yet. Use “Browse for PDF…” above to open a PDF from any subfolder.", "Üst düzey klasörde henüz PDF bulunamadı. Herhangi bir alt klasörden PDF açmak için yukarıdaki “PDF ara…” düğmesini kullanın.")}
          </p>
        ) : (
          <ul className="cloud-list">
            {shown.map((entry) => (
              <li key={entry.metadataId} className="cloud-entry" data-metadata-id={entry.metadataId}>
                <div className="cloud-entry-text">
                  <span className="cloud-entry-name">{entry.name}</span>
                  {entry.sourceKind === "tarvik" ? <span className="cloud-badge">Tarvik</span> : null}
                  {entry.folder && entry.folder !== "Tarvik" && entry.folder !== "DurereZAD" ? <span className="cloud-badge cloud-folder">{entry.folder}</span> : null}
                  <span className="cloud-entry-details">
                    {[
                      typeof entry.modifiedAt === "number" ? new Date(entry.modifiedAt).toLocaleString(currentLanguage()) : "",
                      formatSize(Number(entry.size) || 0),
                      ...(entry.conflict === true ? [t("Separate version", "Ayrı sürüm")] : []),
                    ]
                      .filter((part) => part !== "")
                      .join(" · ")}
                  </span>
                </div>
                <button
                  type="button"
                  aria-label={tt("Open {text}", "{text} dosyasını aç", { text: entry.name })}
                  disabled={disabled}
                  onClick={() =>
                    void run(t("Opening PDF…", "PDF açılıyor…"), async (token) =>
                      importCopy((await cloud.open(entry.metadataId, token.provider)) as OpenedCloudCopy, token),
                    )
                  }
                >
                  {t("Open", "Aç")}
                </button>
              </li>
            ))}
          </ul>
        )}
        <p className="cloud-hint">{t("Each save creates a new copy in your cloud folder’s Tarvik directory. Existing files are never overwritten.", "Her kayıt, bulut klasörünüzün Tarvik dizininde yeni bir kopya oluşturur. Var olan dosyaların üzerine asla yazılmaz.")}</p>
      </>
    );
  } else {
    body = (
      <>
        <p>{tt("Connect {text} to browse and open PDFs from your synced cloud folder, or save annotated copies.", "Eşitlenen bulut klasörünüzdeki PDF'lere göz atmak ve açmak ya da açıklamalı kopyalar kaydetmek için {text} hesabını bağlayın.", { text: name })}</p>
        {accounts.length > 0 ? (
          <>
            <p>{tt("Detected {text} accounts on this computer:", "Bu bilgisayarda bulunan {text} hesapları:", { text: name })}</p>
            <div className="cloud-actions">
              {accounts.map((a) => (
                <button
                  key={a.rootFolder}
                  type="button"
                  className="primary"
                  disabled={disabled}
                  onClick={() => void connect(a.rootFolder, tt("Couldn't connect {text}.", "{text} bağlanamadı.", { text: name }))}
                >
                  {tt("Connect {text}", "{text} bağla", { text: a.email || a.label || "" })}
                </button>
              ))}
            </div>
          </>
        ) : null}
        <div className="cloud-actions">
          {accounts.length === 0 ? (
            <button type="button" className="primary" disabled={disabled} onClick={() => void connect(undefined, tt("Couldn't connect {text}.", "{text} bağlanamadı.", { text: name }))}>
              {tt("Connect {text}", "{text} bağla", { text: name })}
            </button>
          ) : null}
          {offers("chooseFolder") ? (
            <button type="button" disabled={disabled} onClick={() => void chooseFolder(t("No folder selected.", "Klasör seçilmedi."))}>
              {t("Choose Folder…", "Klasör seç…")}
            </button>
          ) : null}
          <button type="button" disabled={disabled} onClick={() => void cloud.openWeb(info.webUrl)}>
            {tt("Open {text} in Browser", "{text} tarayıcıda aç", { text: name })}
          </button>
        </div>
      </>
    );
  }

  return (
    <ToolDialogFrame title={t("Cloud files", "Bulut dosyaları")} className="cloud-dialog" canClose={!locked} onClose={onClose}>
      <p className="cloud-intro">{t("Save and open copies in your own cloud storage. Local reading needs no account.", "Kopyaları kendi bulut depolamanıza kaydedin ve oradan açın. Yerel okuma için hesap gerekmez.")}</p>
      <div className="cloud-tabs" role="tablist" aria-label={t("Cloud storage", "Bulut depolama")}>
        {PROVIDERS.map((p, index) => (
          <button
            key={p.id}
            ref={(element) => {
              tabs.current[index] = element;
            }}
            type="button"
            role="tab"
            aria-selected={p.id === provider}
            tabIndex={p.id === provider ? 0 : -1}
            disabled={locked && p.id !== provider}
            onClick={() => choose(p.id)}
            onKeyDown={(e) => onTabKey(e, index)}
          >
            {p.name}
          </button>
        ))}
      </div>
      <div className="cloud-body" role="tabpanel">
        {body}
      </div>
      {busy !== null && status ? (
        <div className="cloud-busy" role="status">
          <span>{busy}</span>
          {!locked ? (
            <button
              type="button"
              onClick={() => {
                revision.current++;
                setBusy(null);
                void Promise.resolve(cloud?.cancel()).catch(() => undefined);
              }}
            >
              {t("Cancel", "İptal")}
            </button>
          ) : null}
        </div>
      ) : null}
      {notice ? <p className="cloud-notice" role="status">{notice}</p> : null}
      {error || (status?.available && status.error) ? <p className="cloud-error" role="alert">{error || status?.error}</p> : null}
    </ToolDialogFrame>
  );
}
