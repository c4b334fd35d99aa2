// "Document info": the document's name, information entries, pages, size and dates.
import { useEffect, useState } from "react";
import type { DocumentController } from "./documentController";
import { currentLanguage, t } from "../i18n/i18n";
import { showNotice } from "../shell/dialogs";
import { formatSize } from "../library/format";
import { getPage } from "../pdf/loader";
import { parsePdfDate } from "./pdfDates";

interface Row {
  label: string;
  value: string;
}

async function rowsOf(view: DocumentController): Promise<Row[]> {
  const doc = view.doc!;
  const rows: Row[] = [{ label: t("File", "Dosya"), value: doc.name }];
  let info: Record<string, unknown> = {};
  try {
    info = ((await doc.pdf.doc.getMetadata()).info ?? {}) as Record<string, unknown>;
  } catch {
    info = {};
  }
  const text = (key: string) => (typeof info[key] === "string" && (info[key] as string).trim() !== "" ? (info[key] as string) : null);
  const add = (label: string, value: string | null) => {
    if (value) rows.push({ label, value });
  };
  add(t("Title", "Başlık"), text("Title"));
  add(t("Author", "Yazar"), text("Author"));
  add(t("Subject", "Konu"), text("Subject"));
  add(t("Pages", "Sayfalar"), String(doc.pageCount));
  try {
    const page = await getPage(doc.pdf.doc, 1);
    const [x0, y0, x1, y1] = page.view;
    add(t("Page size", "Sayfa boyutu"), `${(Math.abs(x1 - x0) / 72).toFixed(2)} × ${(Math.abs(y1 - y0) / 72).toFixed(2)} in`);
  } catch {
    // No page size.
  }
  add(t("File size", "Dosya boyutu"), formatSize(doc.data.length));
  const format = new Intl.DateTimeFormat(currentLanguage(), { dateStyle: "medium", timeStyle: "short" });
  const created = parsePdfDate(info.CreationDate);
  const modified = parsePdfDate(info.ModDate);
  add(t("Created", "Oluşturulma"), created ? format.format(created) : null);
  add(t("Modified", "Değiştirilme"), modified ? format.format(modified) : null);
  add(t("Application", "Uygulama"), text("Creator"));
  add(t("Producer", "Üretici"), text("Producer"));
  add(t("PDF version", "PDF sürümü"), text("PDFFormatVersion"));
  return rows;
}

function InfoTable({ view }: { view: DocumentController }) {
  const [rows, setRows] = useState<Row[] | null>(null);
  useEffect(() => {
    void rowsOf(view).then(setRows);
  }, [view]);
  if (!rows) return <p>{t("Loading…", "Yükleniyor…")}</p>;
  return (
    <dl className="document-info">
      {rows.map((row) => (
        <div key={row.label}>
          <dt>{row.label}</dt>
          <dd>{row.value}</dd>
        </div>
      ))}
    </dl>
  );
}

export function showDocumentInfo(view: DocumentController): void {
  if (!view.doc) return;
  showNotice(t("Document info", "Belge bilgileri"), <InfoTable view={view} />);
}
