// The cards under an answer that carried actions: the result of what was applied (summary,
// touched pages, extracted tables, Permanent Redact…, Undo), and the actions held until the user
// applies them.
import { useState } from "react";
import { currentLanguage, t, tt } from "../../i18n/i18n";
import { copyText } from "../../shell/clipboard";
import { saveExportFile } from "../../export/saveFile";
import { gridToXlsx } from "../../tables/xlsx";
import type { AssistantAction } from "../actions";
import type { AssistantActionResult } from "../executor";

export interface ActionRecord {
  result: AssistantActionResult;
  undone: boolean;
}

// The held actions' result joins the card of the question's own: both batches on one card,
// their previews and tables kept, and the newer undo first.
export function mergeResults(before: AssistantActionResult, result: AssistantActionResult): AssistantActionResult {
  const regions = [...(before.redactRegions ?? []), ...(result.redactRegions ?? [])];
  const tables = [...(before.extractedTables ?? []), ...(result.extractedTables ?? [])];
  return {
    ...result,
    applied: before.applied || result.applied,
    summary: [before.summary, result.summary].filter(Boolean).join(" · "),
    SummaryTr: [before.SummaryTr, result.SummaryTr].filter(Boolean).join(" · "),
    pages: [...new Set([...before.pages, ...result.pages])].sort((a, b) => a - b),
    ...(regions.length ? { redactRegions: regions } : {}),
    ...(tables.length ? { extractedTables: tables } : {}),
    ...(result.undo || before.undo
      ? {
          undo: async () => {
            const a = result.undo ? await result.undo() : false;
            const b = before.undo ? await before.undo() : false;
            return a || b;
          },
        }
      : {}),
  };
}

const baseName = (documentName: string) => documentName.replace(/\.pdf$/i, "");

export type RedactRegions = NonNullable<AssistantActionResult["redactRegions"]>;

export function ActionCard(props: {
  record: ActionRecord;
  documentName: string;
  onPage(page: number): void;
  showToast(text: string): void;
  onUndone(): void;
  // Opens the answer's redaction previews in the redaction workspace.
  onRedact?(regions: RedactRegions): void;
}) {
  const { result, undone } = props.record;
  const [failure, setFailure] = useState<string | null>(null);
  const summary = currentLanguage() === "tr" && result.SummaryTr ? result.SummaryTr : result.summary;
  const save = async (kind: "csv" | "xlsx", table: NonNullable<AssistantActionResult["extractedTables"]>[number]) => {
    const base = `${baseName(props.documentName)}-p${table.page}-table-${table.id}`;
    const name = `${base}.${kind}`;
    const data = kind === "csv" ? new TextEncoder().encode(table.csv) : gridToXlsx(table.grid);
    const type = kind === "csv" ? "text/csv" : "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    try {
      const answer = await saveExportFile(name, kind, data, type);
      if (answer.saved) props.showToast(`✓ ${tt("Exported {text}", "{text} dışa aktarıldı", { text: name })}`);
    } catch (error) {
      setFailure(error instanceof Error ? error.message : String(error));
    }
  };
  const copy = async (text: string, done: string) => {
    if (await copyText(text)) props.showToast(done);
  };
  return (
    <div className="ai-action-card" data-applied={result.applied ? "true" : "false"}>
      <p role="status">
        <span aria-hidden="true">{result.applied ? "✓" : "✕"}</span> {undone ? t("Undone", "Geri alındı") : summary}
      </p>
      {result.pages.length > 0 ? (
        <div className="ai-action-pages">
          {result.pages.map((page) => (
            <button key={page} type="button" onClick={() => props.onPage(page)}>{`p. ${page}`}</button>
          ))}
        </div>
      ) : null}
      {(result.extractedTables ?? []).map((table) => (
        <div key={`${table.page}-${table.id}`} className="ai-action-table">
          <span>{table.title}</span>
          <button type="button" onClick={() => void save("csv", table)}>
            CSV
          </button>
          <button type="button" onClick={() => void save("xlsx", table)}>
            {t("Excel (.xlsx)", "Excel (.xlsx)")}
          </button>
          <button type="button" onClick={() => void copy(table.latex, t("LaTeX table copied to clipboard!", "LaTeX tablosu panoya kopyalandı!"))}>
            {t("Copy LaTeX", "LaTeX'i kopyala")}
          </button>
          <button type="button" onClick={() => void copy(table.markdown, t("Markdown table copied to clipboard!", "Markdown tablosu panoya kopyalandı!"))}>
            {t("Copy Markdown", "Markdown'ı kopyala")}
          </button>
        </div>
      ))}
      {!undone && props.onRedact && result.redactRegions?.length ? (
        <button type="button" onClick={() => props.onRedact!(result.redactRegions!)}>
          {t("Permanent Redact…", "Kalıcı olarak karart…")}
        </button>
      ) : null}
      {!undone && result.undo ? (
        <button
          type="button"
          onClick={async () => {
            setFailure(null);
            try {
              await result.undo!();
              props.onUndone();
            } catch (error) {
              const text = error instanceof Error ? error.message : String(error);
              setFailure(text === "Undo the newer PDF change first." ? t("Undo the newer PDF change first.", "Önce daha yeni PDF değişikliğini geri alın.") : text);
            }
          }}
        >
          {t("Undo", "Geri al")}
        </button>
      ) : null}
      {failure ? <p role="alert">{failure}</p> : null}
    </div>
  );
}

const TOOL_NAMES: Record<AssistantAction["tool"], () => string> = {
  annotate: () => t("highlight or comment", "vurgu veya yorum"),
  semantic_annotate: () => t("highlight by meaning", "anlama göre vurgu"),
  delete_annotation: () => t("remove marks", "işaretleri kaldır"),
  edit_text: () => t("edit text", "metni düzenle"),
  redact: () => t("redaction preview", "karartma önizlemesi"),
  manage_pages: () => t("change pages", "sayfaları değiştir"),
  fill_form: () => t("fill the form", "formu doldur"),
  undo: () => t("undo", "geri al"),
  extract_table: () => t("extract tables", "tablo çıkar"),
  audit_citations: () => t("audit citations", "atıfları denetle"),
  verify_numbers: () => t("check numbers", "sayıları denetle"),
};

// Actions an answer derived that the user's message did not ask for: nothing changes until Apply.
export function HeldCard(props: { actions: AssistantAction[]; busy: boolean; onApply(): void; onDismiss(): void }) {
  const kinds = [...new Set(props.actions.map((a) => TOOL_NAMES[a.tool]()))].join(", ");
  return (
    <div className="ai-held-card" role="group" aria-label={t("Suggested PDF changes", "Önerilen PDF değişiklikleri")}>
      <p>{tt("The answer suggests changes to this PDF ({text}). Nothing has changed yet.", "Yanıt bu PDF'de değişiklik öneriyor ({text}). Henüz hiçbir şey değişmedi.", { text: kinds })}</p>
      <button type="button" disabled={props.busy} onClick={props.onApply}>
        {t("Apply", "Uygula")}
      </button>
      <button type="button" disabled={props.busy} onClick={props.onDismiss}>
        {t("Dismiss", "Kapat")}
      </button>
    </div>
  );
}
