// "Extract a table": the area drawn on a page, its proposed column boundaries over a picture of
// it, every cell to check and correct, and the grid copied or saved as CSV or XLSX.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import type { DocumentController } from "../workspace/documentController";
import { t } from "../i18n/i18n";
import { confirm } from "../shell/dialogs";
import { copyText } from "../shell/clipboard";
import { capturePng } from "../pdf/render";
import { validOcrResult, type OcrPageResult } from "../storage/ocrCache";
import { openOcrDialog } from "../ocr/openOcrDialog";
import { saveExportFile } from "../export/saveFile";
import { addBoundary, areaBox, buildGrid, checkGrid, gridToCsv, gridToTsv, MAX_BOUNDARIES, MAX_CELL_CHARS, moveBoundary, proposeBoundaries, readAreaText, removeBoundary, type Grid, type PositionedText, type TableArea } from "./tables";
import { gridToXlsx } from "./xlsx";
import "./tables.css";

interface Extraction {
  pdf: unknown;
  area: TableArea;
  ocr: OcrPageResult | null;
  text: PositionedText;
  boundaries: number[];
  grid: Grid;
}

const sameArea = (a: TableArea, b: TableArea) => a.page === b.page && a.rotation === b.rotation && a.region.left === b.region.left && a.region.top === b.region.top && a.region.right === b.region.right && a.region.bottom === b.region.bottom;
const sameGrid = (a: Grid, b: Grid) => a.length === b.length && a.every((row, r) => row.length === b[r].length && row.every((c, i) => c === b[r][i]));

const TOO_LARGE = () => t("This table is too large. Select a smaller area.", "Bu tablo çok büyük. Daha küçük bir alan seçin.");
const SAVE_FAILED = () => t("Couldn't copy or save the table. Check the cells and try again.", "Tablo kopyalanamadı veya kaydedilemedi. Hücreleri kontrol edip yeniden deneyin.");

export const tableFileName = (documentName: string, page: number, extension: string) => `${documentName.replace(/\.pdf$/i, "")} - p${page}.${extension}`;

export function TablePanel({ view, onClose }: { view: DocumentController; onClose(): void }) {
  useSyncExternalStore(
    (l) => view.subscribe(l),
    () => view.snapshotVersion,
  );
  const doc = view.doc;
  const area = view.tableArea;
  const armed = view.viewer.capture === "table";
  const [extraction, setExtraction] = useState<Extraction | null>(() => (view.tableCache as Extraction | null) ?? null);
  const [grid, setGrid] = useState<Grid>(extraction?.grid ?? []);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [picture, setPicture] = useState<string | null>(null);
  const asked = useRef(false);
  const ocr = useMemo(() => {
    if (!doc || !area) return null;
    return (doc.ocr.filter((r) => validOcrResult(r)) as OcrPageResult[]).find((r) => r.page === area.page) ?? null;
  }, [doc, area]);

  // The area read, its boundaries proposed and its grid built, unless the cache holds them.
  useEffect(() => {
    if (!doc || !area) return;
    const pdf = doc.pdf.doc;
    const cached = view.tableCache as Extraction | null;
    if (cached && cached.pdf === pdf && sameArea(cached.area, area) && cached.ocr === ocr) {
      setExtraction(cached);
      setGrid(cached.grid);
      return;
    }
    let live = true;
    setBusy(true);
    setFailure(null);
    void (async () => {
      try {
        const box = areaBox(area);
        const text = await readAreaText(pdf as never, area, ocr);
        const boundaries = proposeBoundaries(text, box);
        const built = buildGrid(text, box, boundaries);
        if (!live) return;
        const next = { pdf, area, ocr, text, boundaries, grid: built };
        view.tableCache = next;
        setExtraction(next);
        setGrid(built);
      } catch {
        if (live) setFailure(t("Couldn't extract this table. Select a smaller area and try again.", "Bu tablo çıkarılamadı. Daha küçük bir alan seçip yeniden deneyin."));
      } finally {
        if (live) setBusy(false);
      }
    })();
    return () => {
      live = false;
    };
  }, [doc, area, ocr, view]);

  // The area's picture, for the boundaries to be checked against.
  useEffect(() => {
    if (!doc || !area) return;
    let live = true;
    let url: string | null = null;
    capturePng(doc.pdf.doc, area.page, area.region, area.rotation)
      .then((png) => {
        if (!live) return;
        url = URL.createObjectURL(new Blob([png as BlobPart], { type: "image/png" }));
        setPicture(url);
      })
      .catch(() => setPicture(null));
    return () => {
      live = false;
      if (url) URL.revokeObjectURL(url);
    };
  }, [doc, area]);

  if (!doc) return null;
  const boundaries = extraction?.boundaries ?? [];
  const box = area ? areaBox(area) : null;
  const edited = !!extraction && !sameGrid(grid, extraction.grid);

  // New boundaries rebuild the grid, after asking when cells were edited.
  const change = async (next: number[], askFirst = true): Promise<boolean> => {
    if (!extraction || !box) return false;
    if (edited && askFirst) {
      const go = await confirm(t("Changing boundaries replaces cell edits. Continue?", "Sınırları değiştirmek hücre düzenlemelerinin yerini alır. Devam edilsin mi?"), { ok: t("Continue", "Devam et"), cancel: t("Cancel", "İptal") });
      if (!go) return false;
    }
    try {
      const rebuilt = buildGrid(extraction.text, box, next);
      const updated = { ...extraction, boundaries: next, grid: rebuilt };
      view.tableCache = updated;
      setExtraction(updated);
      setGrid(rebuilt);
      setFailure(null);
    } catch {
      setFailure(TOO_LARGE());
    }
    return true;
  };

  const valid = (() => {
    try {
      checkGrid(grid);
      return true;
    } catch {
      return false;
    }
  })();

  const save = async (kind: "csv" | "xlsx") => {
    setMessage(null);
    try {
      checkGrid(grid);
      const data = kind === "csv" ? new TextEncoder().encode(gridToCsv(grid)) : gridToXlsx(grid);
      const type = kind === "csv" ? "text/csv" : "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
      const answer = await saveExportFile(tableFileName(doc.name, area!.page, kind), kind, data, type);
      setMessage(answer.saved ? t("Table saved.", "Tablo kaydedildi.") : t("Save cancelled.", "Kaydetme iptal edildi."));
    } catch {
      setMessage(SAVE_FAILED());
    }
  };

  const copy = async () => {
    setMessage(null);
    try {
      checkGrid(grid);
      if (!(await copyText(gridToTsv(grid)))) throw new Error("copy");
      setMessage(t("Copied", "Kopyalandı"));
    } catch {
      setMessage(SAVE_FAILED());
    }
  };

  return (
    <aside className="table-panel" data-chrome aria-label={t("Extract a table", "Tablo çıkar")}>
      <header>
        <h2>{t("Extract a table", "Tablo çıkar")}</h2>
        <button type="button" aria-label={t("Close", "Kapat")} onClick={onClose}>
          ×
        </button>
      </header>
      <p>{t("Draw a box around a table on the page. Check the proposed columns and every cell.", "Sayfadaki bir tablonun çevresine bir kutu çizin. Önerilen sütunları ve her hücreyi kontrol edin.")}</p>
      <button type="button" aria-pressed={armed} onClick={() => view.viewer.armCapture(armed ? null : "table")}>
        {t("Draw around a table", "Bir tablonun çevresini çizin")}
      </button>
      {area ? (
        <p className="table-source">
          {doc.name} · {t("Page", "Sayfa")} {area.page}
        </p>
      ) : null}
      {busy ? <p>{t("Extracting table…", "Tablo çıkarılıyor…")}</p> : null}
      {failure ? (
        <p className="table-error" role="alert">
          {failure}
        </p>
      ) : null}
      {area && extraction && !busy && extraction.grid.length === 0 ? (
        <div className="table-empty">
          <p>{t("No text in this area. Run Recognise text (OCR) first, then select the table again.", "Bu alanda metin yok. Önce Metni tanı (OCR) çalıştırın, sonra tabloyu yeniden seçin.")}</p>
          <button type="button" onClick={() => void openOcrDialog(view, String(area.page))}>
            {t("Recognise text (OCR)", "Metni tanı (OCR)")}
          </button>
        </div>
      ) : null}
      {area && extraction && extraction.grid.length > 0 ? (
        <>
          <h3>{t("Column boundaries", "Sütun sınırları")}</h3>
          <div className="table-picture">
            {picture ? <img src={picture} alt="" /> : null}
            {boundaries.map((b, i) => (
              <span key={i} className="table-boundary-line" style={{ left: `${b}%` }} />
            ))}
          </div>
          <p className="table-hint">{t("Changing boundaries rebuilds the grid and replaces cell edits.", "Sınırları değiştirmek tabloyu yeniden oluşturur ve hücre düzenlemelerinin yerini alır.")}</p>
          <ol className="table-boundaries">
            {boundaries.map((b, i) => (
              <BoundaryRow
                key={`${i}:${boundaries.length}`}
                index={i}
                value={b}
                onSet={(value) => void change(moveBoundary(boundaries, i, value))}
                onDragStart={async () => {
                  asked.current = false;
                  if (!edited) return true;
                  const go = await change(boundaries, true);
                  asked.current = go;
                  return go;
                }}
                onDrag={(value) => void change(moveBoundary(boundaries, i, value), false)}
                onRemove={() => void change(removeBoundary(boundaries, i))}
              />
            ))}
          </ol>
          <button type="button" disabled={boundaries.length >= MAX_BOUNDARIES} onClick={() => void change(addBoundary(boundaries))}>
            {t("Add boundary", "Sınır ekle")}
          </button>
          <h3>{t("Review cells", "Hücreleri gözden geçirin")}</h3>
          <p className="table-hint">{t("The first row is the header. CSV protects formula-like values; XLSX stores literal text.", "İlk satır başlıktır. CSV formüle benzeyen değerleri korur; XLSX metni olduğu gibi saklar.")}</p>
          <div className="table-cells">
            <table>
              <tbody>
                {grid.map((row, r) => (
                  <tr key={r}>
                    {row.map((cell, c) => (
                      <td key={c}>
                        <input
                          type="text"
                          value={cell}
                          maxLength={MAX_CELL_CHARS}
                          aria-label={`${r + 1}:${c + 1}`}
                          onChange={(e) => {
                            const next = grid.map((cells) => cells.slice());
                            next[r][c] = e.target.value;
                            setGrid(next);
                          }}
                        />
                      </td>
                    ))}
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
          {!valid ? <p className="table-error">{TOO_LARGE()}</p> : null}
          <div className="table-actions">
            <button type="button" onClick={() => void copy()}>
              {t("Copy grid", "Tabloyu kopyala")}
            </button>
            <button type="button" onClick={() => void save("csv")}>
              {t("Save CSV", "CSV kaydet")}
            </button>
            <button type="button" onClick={() => void save("xlsx")}>
              {t("Save XLSX", "XLSX kaydet")}
            </button>
          </div>
        </>
      ) : null}
      {message ? <p className="table-message">{message}</p> : null}
    </aside>
  );
}

// One boundary: its percentage field (applied on Enter or leaving it), its slider and "×".
function BoundaryRow(props: { index: number; value: number; onSet(v: number): void; onDragStart(): Promise<boolean>; onDrag(v: number): void; onRemove(): void }) {
  const [text, setText] = useState(String(props.value));
  const dragging = useRef<"asking" | "yes" | "no" | null>(null);
  useEffect(() => setText(String(props.value)), [props.value]);
  const n = props.index + 1;
  return (
    <li>
      <label>
        {t("Boundary", "Sınır")} {n} (%)
        <input
          type="number"
          step={0.1}
          min={0}
          max={100}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && props.onSet(Number(text))}
          onBlur={() => Number(text) !== props.value && props.onSet(Number(text))}
        />
      </label>
      <input
        type="range"
        min={0}
        max={100}
        step={0.1}
        value={props.value}
        aria-label={`${t("Move boundary", "Sınırı taşı")} ${n}`}
        onPointerDown={() => {
          dragging.current = "asking";
          void props.onDragStart().then((go) => {
            dragging.current = go ? "yes" : "no";
          });
        }}
        onPointerUp={() => {
          dragging.current = null;
        }}
        onChange={(e) => {
          // A drag asks once; a refusal ends it.
          if (dragging.current === null) props.onSet(Number(e.target.value));
          else if (dragging.current === "yes") props.onDrag(Number(e.target.value));
        }}
      />
      <button type="button" aria-label={`× ${n}`} onClick={props.onRemove}>
        ×
      </button>
    </li>
  );
}
