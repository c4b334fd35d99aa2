// The Collected marks dialog of the library: the stored marks of the selected documents, with
// search, kind and colour filters, and a Markdown copy of all of them.
import { useEffect, useState } from "react";
import { t } from "../i18n/i18n";
import { copyText } from "../shell/clipboard";
import { saveMarkdownFile } from "./exportFile";
import { readNotes, type LibraryRecord } from "../storage/library";
import { validMark, type MarkKind } from "./types";
import { collectMarks, collectedKindName, collectedMarkdown, matchesSearch, type CollectedMark } from "./lists";

const byName = new Intl.Collator("en", { numeric: true });

export async function readCollected(records: LibraryRecord[]): Promise<CollectedMark[]> {
  const sorted = records.slice().sort((a, b) => byName.compare(a.name, b.name) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  const out: CollectedMark[] = [];
  for (const r of sorted) {
    const stored = await readNotes(r.key);
    const valid = (list: unknown[] | undefined) => (list ?? []).map(validMark).filter((m) => m !== null);
    out.push(...collectMarks(r.id, r.name, r.pages, valid(stored?.marks), valid(stored?.embeddedMarks)));
  }
  return out;
}

export function CollectedMarksDialog({ records, onOpen, onClose }: { records: LibraryRecord[]; onOpen(documentId: string, markId: string, embedded: boolean): void; onClose(): void }) {
  const [marks, setMarks] = useState<CollectedMark[] | null>(null);
  const [failed, setFailed] = useState(false);
  const [query, setQuery] = useState("");
  const [kind, setKind] = useState<"" | MarkKind>("");
  const [colour, setColour] = useState("");
  const [message, setMessage] = useState<string | null>(null);
  const load = () => {
    setFailed(false);
    setMarks(null);
    readCollected(records).then(setMarks, () => setFailed(true));
  };
  useEffect(load, [records]);

  const all = marks ?? [];
  const colours = [...new Set(all.map((c) => c.mark.color.toLowerCase()))].sort();
  const kinds = [...new Set(all.map((c) => c.mark.type))];
  const shown = all.filter(
    (c) =>
      (kind === "" || c.mark.type === kind) &&
      (colour === "" || c.mark.color.toLowerCase() === colour) &&
      matchesSearch(query, [c.documentName, c.mark.text, c.mark.note, ...(c.mark.replies ?? []).map((r) => r.body)]),
  );
  const documents = new Set(all.map((c) => c.documentId)).size;
  return (
    <div className="modal-backdrop" role="presentation" onKeyDown={(e) => e.key === "Escape" && onClose()}>
      <div className="modal collected-marks" role="dialog" aria-modal="true" aria-label={t("Collected marks", "Toplanan işaretler")}>
        <h2>{t("Collected marks", "Toplanan işaretler")}</h2>
        <p className="panel-note">{t("Saved marks from selected PDFs. Copy and export include all collected marks.", "Seçilen PDF'lerden kaydedilmiş işaretler. Kopyalama ve dışa aktarma toplanan tüm işaretleri içerir.")}</p>
        <div className="comments-filters">
          <input type="search" value={query} aria-label={t("Search marks", "İşaretlerde ara")} placeholder={t("Search marks", "İşaretlerde ara")} onChange={(e) => setQuery(e.target.value)} />
          <select aria-label={t("Mark type", "İşaret türü")} value={kind} onChange={(e) => setKind(e.target.value as MarkKind | "")}>
            <option value="">{t("All", "Tümü")}</option>
            {kinds.map((k) => (
              <option key={k} value={k}>
                {collectedKindName(k)}
              </option>
            ))}
          </select>
          <select aria-label={t("Mark colour", "İşaret rengi")} value={colour} onChange={(e) => setColour(e.target.value)}>
            <option value="">{t("All", "Tümü")}</option>
            {colours.map((c) => (
              <option key={c} value={c}>
                {c}
              </option>
            ))}
          </select>
          <button
            type="button"
            disabled={all.length === 0}
            onClick={() => void copyText(collectedMarkdown(all)).then((ok) => setMessage(ok ? t("Copied", "Kopyalandı") : t("Couldn't copy text.", "Metin kopyalanamadı.")))}
          >
            {t("Copy all", "Tümünü kopyala")}
          </button>
          <button
            type="button"
            disabled={all.length === 0}
            onClick={() =>
              void saveMarkdownFile("Tarvik marks.md", collectedMarkdown(all)).then(
                (saved) => setMessage(saved === "saved" ? t("Marks exported.", "İşaretler dışa aktarıldı.") : t("Save cancelled.", "Kaydetme iptal edildi.")),
                () => setMessage(t("Couldn't complete that action. Try again.", "Bu işlem tamamlanamadı. Yeniden deneyin.")),
              )
            }
          >
            {t("Export Markdown", "Markdown olarak dışa aktar")}
          </button>
          <button type="button" onClick={onClose}>
            {t("Close", "Kapat")}
          </button>
        </div>
        {message ? <p className="panel-note">{message}</p> : null}
        {failed ? (
          <p className="panel-note">
            {t("Couldn't read the saved marks. Try again.", "Kaydedilmiş işaretler okunamadı. Yeniden deneyin.")}{" "}
            <button type="button" onClick={load}>
              {t("Try again", "Yeniden dene")}
            </button>
          </p>
        ) : marks === null ? (
          <p className="panel-note">{t("Loading…", "Yükleniyor…")}</p>
        ) : all.length === 0 ? (
          <p className="panel-note">{t("No saved marks in the selected PDFs.", "Seçilen PDF'lerde kaydedilmiş işaret yok.")}</p>
        ) : (
          <>
            <p className="collected-status" role="status">
              {shown.length} / {all.length} · {documents} PDFs
            </p>
            {shown.length === 0 ? <p className="panel-note">{t("No matching marks.", "Eşleşen işaret yok.")}</p> : null}
            <ul className="collected-list">
              {shown.map((c) => (
                <li key={`${c.documentId}:${c.mark.id}`}>
                  <button type="button" onClick={() => onOpen(c.documentId, c.mark.id, c.mark.embedded === true)}>
                    <span>
                      {c.documentName} · p. {c.mark.page + 1}
                    </span>
                    <span>
                      <span className="swatch" style={{ background: c.mark.color }} /> {collectedKindName(c.mark.type)} · {c.mark.color.toLowerCase()}
                    </span>
                    {c.mark.text ? <q>{c.mark.text}</q> : null}
                    {c.mark.note ? <span className="card-note">{c.mark.note}</span> : null}
                    {(c.mark.replies ?? []).map((r) => (
                      <span key={r.id} className="card-reply">
                        ↳ {r.body}
                      </span>
                    ))}
                  </button>
                </li>
              ))}
            </ul>
          </>
        )}
      </div>
    </div>
  );
}
