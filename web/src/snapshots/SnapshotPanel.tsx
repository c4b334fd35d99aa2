// The snapshot panel of a document view: capture a whole page, and the kept snapshots with
// their actions.
import { useEffect, useState, useSyncExternalStore } from "react";
import type { DocumentController } from "../workspace/documentController";
import { t, tt, currentLanguage } from "../i18n/i18n";
import { capturePng } from "../pdf/render";
import { snapshotSentence, type SnapshotRecord } from "../storage/snapshots";
import { downloadBytes } from "../workspace/browserSave";
import { showNotice } from "../shell/dialogs";

function useList(view: DocumentController) {
  const list = view.snapshots;
  const [, setTick] = useState(0);
  useEffect(() => list.subscribe(() => setTick((n) => n + 1)), [list]);
  return list;
}

function ImageOf({ blob, alt }: { blob: Blob; alt: string }) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    if (blob.size === 0) return;
    const made = URL.createObjectURL(blob);
    setUrl(made);
    return () => URL.revokeObjectURL(made);
  }, [blob]);
  return url ? <img src={url} alt={alt} /> : null;
}

function withoutPdf(name: string): string {
  return name.replace(/\.pdf$/i, "");
}

// Captures a region of a page (fractions of the page as shown) into the view's list.
export async function captureSnapshot(
  view: DocumentController,
  page: number,
  region = { left: 0, top: 0, right: 1, bottom: 1 },
): Promise<string | null> {
  const doc = view.doc;
  if (!doc) return null;
  if (view.snapshots.full) return t("Snapshot limit reached (200). Delete a snapshot to add another.", "Anlık görüntü sınırına ulaşıldı (200). Yenisini eklemek için bir anlık görüntüyü silin.");
  let png: Uint8Array;
  try {
    png = await capturePng(doc.pdf.doc, page, region, view.view.rotation);
  } catch {
    return t("Couldn't capture that area. Please try again.", "Bu alan yakalanamadı. Lütfen yeniden deneyin.");
  }
  if (view.doc !== doc) return null;
  try {
    await view.snapshots.add({
      id: crypto.randomUUID(),
      page,
      createdAt: Date.now(),
      name: `${withoutPdf(doc.name)} - page ${page}.png`,
      text: tt("{1} · p. {n}", "{1} · s. {n}", { 1: doc.name, n: page }),
      png: new Blob([png as BlobPart], { type: "image/png" }),
    });
    return null;
  } catch (error) {
    return snapshotSentence(error);
  }
}

async function saveSnapshot(item: SnapshotRecord): Promise<string> {
  const bridge = window.quenlowPdfDesktop;
  const recovery = item.pdf !== undefined;
  const bytes = new Uint8Array(await (recovery ? item.pdf! : item.png).arrayBuffer());
  if (!bridge) {
    downloadBytes(item.name, bytes, recovery ? "application/pdf" : "image/png");
    return t("Saved.", "Kaydedildi.");
  }
  const answer = (recovery ? await bridge.saveEditedPdf(item.name, bytes, false) : await bridge.saveExport({ name: item.name, data: bytes })) as {
    saved?: unknown;
  };
  return answer?.saved === true ? t("Saved.", "Kaydedildi.") : t("Save cancelled.", "Kaydetme iptal edildi.");
}

export function SnapshotPanel({ view, onClose }: { view: DocumentController; onClose(): void }) {
  const list = useList(view);
  useSyncExternalStore(
    (l) => view.subscribe(l),
    () => view.snapshotVersion,
  );
  useSyncExternalStore(
    (l) => view.viewer.subscribe(l),
    () => view.viewer.snapshotVersion,
  );
  const [busy, setBusy] = useState(false);
  const [line, setLine] = useState<string | null>(null);
  const date = new Intl.DateTimeFormat(currentLanguage(), { day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" });
  const act = async (work: () => Promise<string | null | void>) => {
    try {
      const said = await work();
      if (typeof said === "string") setLine(said);
    } catch {
      setLine(t("Couldn't complete that action. Try again.", "Bu işlem tamamlanamadı. Yeniden deneyin."));
    }
  };
  return (
    <aside className="side-panel snapshot-panel" aria-label={t("Snapshot", "Anlık görüntü")} data-chrome data-viewer-side>
      <header>
        <h2>{t("Snapshot", "Anlık görüntü")}</h2>
        <button type="button" aria-label={t("Close", "Kapat")} onClick={onClose}>
          ×
        </button>
      </header>
      <section>
        <h3>{t("Capture", "Yakala")}</h3>
        <button
          type="button"
          aria-pressed={view.viewer.capture === "area"}
          disabled={busy || list.loading || list.full}
          onClick={() => view.viewer.armCapture(view.viewer.capture === "area" ? null : "area")}
        >
          {t("Draw an area", "Bir alan çiz")}
        </button>
        <button
          type="button"
          disabled={busy || list.loading || list.full}
          onClick={async () => {
            setBusy(true);
            setLine(null);
            const problem = await captureSnapshot(view, view.view.page);
            setBusy(false);
            if (problem) setLine(problem);
          }}
        >
          {t("Whole page", "Tüm sayfa")}
        </button>
        <p className="panel-note">{t("Drag on the page to capture an area.", "Bir alanı yakalamak için sayfada sürükleyin.")}</p>
      </section>
      <section>
        <h3>{t("Your snapshots", "Anlık görüntüleriniz")}</h3>
        {busy ? <p>{t("Preparing snapshot…", "Anlık görüntü hazırlanıyor…")}</p> : null}
        {list.full ? <p>{t("Snapshot limit reached (200). Delete a snapshot to add another.", "Anlık görüntü sınırına ulaşıldı (200). Yenisini eklemek için bir anlık görüntüyü silin.")}</p> : null}
        {list.loading ? <p>{t("Loading…", "Yükleniyor…")}</p> : null}
        {list.loadError ? (
          <p role="alert">
            {t("Couldn't load snapshots. Try again.", "Anlık görüntüler yüklenemedi. Yeniden deneyin.")}{" "}
            <button type="button" onClick={() => void list.reload()}>
              {t("Try again", "Yeniden dene")}
            </button>
          </p>
        ) : null}
        {line ? <p role="status">{line}</p> : null}
        {list.deleted.map((item) => (
          <p key={item.id} role="status" className="undo-line">
            {t("Snapshot deleted.", "Anlık görüntü silindi.")}{" "}
            <button type="button" onClick={() => void act(() => list.undo(item.id))}>
              {t("Undo", "Geri al")}
            </button>
          </p>
        ))}
        {!list.loading && list.items.length === 0 ? <p>{t("No snapshots yet. Capture an area or a whole page.", "Henüz anlık görüntü yok. Bir alanı veya tüm sayfayı yakalayın.")}</p> : null}
        <ul className="snapshot-list">
          {list.items.map((item) => {
            const recovery = item.pdf !== undefined;
            return (
              <li key={item.id} className="snapshot-item" data-snapshot={item.id}>
                {recovery ? (
                  <strong>{t("PDF before saving", "Kaydetmeden önceki PDF")}</strong>
                ) : (
                  <button
                    type="button"
                    className="snapshot-image"
                    onClick={() => showNotice(`${t("Snapshot", "Anlık görüntü")} · ${tt("Page {n}", "Sayfa {n}", { n: item.page })}`, <ImageOf blob={item.png} alt={item.text} />)}
                  >
                    <ImageOf blob={item.png} alt={item.text} />
                  </button>
                )}
                <span>{tt("Page {n}", "Sayfa {n}", { n: item.page })}</span>
                <time>{date.format(new Date(item.createdAt))}</time>
                <div className="snapshot-actions">
                  {!recovery ? (
                    <button
                      type="button"
                      onClick={() =>
                        void act(async () => {
                          const png = new Uint8Array(await item.png.arrayBuffer());
                          const bridge = window.quenlowPdfDesktop;
                          if (bridge) await bridge.copyContent({ png });
                          else await navigator.clipboard.write([new ClipboardItem({ "image/png": item.png })]);
                          return t("Image copied.", "Görüntü kopyalandı.");
                        })
                      }
                    >
                      {t("Copy image", "Görüntüyü kopyala")}
                    </button>
                  ) : null}
                  {!recovery && window.quenlowPdfDesktop?.ai ? (
                    <button type="button" onClick={() => view.askAi({ page: item.page, text: item.text })}>
                      {t("Ask AI", "Yapay zekâya sor")}
                    </button>
                  ) : null}
                  {!recovery ? (
                    <button
                      type="button"
                      onClick={async () => {
                        view.areaConversion = { png: new Uint8Array(await item.png.arrayBuffer()), name: item.name };
                        view.changed();
                      }}
                    >
                      {t("Convert to text", "Metne dönüştür")}
                    </button>
                  ) : null}
                  <button type="button" onClick={() => void act(() => saveSnapshot(item))}>
                    {recovery ? t("Save recovery PDF", "Kurtarma PDF'ini kaydet") : t("Save image", "Görüntüyü kaydet")}
                  </button>
                  <button type="button" onClick={() => void act(() => list.remove(item.id))}>
                    {t("Delete", "Sil")}
                  </button>
                </div>
              </li>
            );
          })}
        </ul>
      </section>
      <p className="panel-foot">
        {list.temporary
          ? t("Snapshots for this document are temporary.", "Bu belgenin anlık görüntüleri geçicidir.")
          : t("Snapshots stay on this device, outside the PDF.", "Anlık görüntüler bu cihazda, PDF'in dışında kalır.")}
      </p>
    </aside>
  );
}
