// The forms dialog: fills the open document's form by hand or from facts, finds fields on flat
// pages, learns and exchanges templates, fills copies from CSV rows and saves filled copies.
// It works on a copy of its own; the document never changes. One operation at a time.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { t, tt } from "../i18n/i18n";
import type { FormChanges, FormField, FormInspection, FormProposal, PageTextItems } from "../engine/forms";
import {
  batchFillFormWithTemplate,
  fillFormWithTemplate,
  learnFormTemplate,
  parseBatchTableText,
  verifyFormTemplate,
  type AuditEntry,
  type FactPacket,
  type FillResult,
  type FormTemplate,
  type SupportingDocument,
} from "../smartForms";
import { ToolDialogFrame } from "../toolDialogs/ToolDialogFrame";
import type { DocumentController } from "../workspace/documentController";
import { ToolRefusal, type FrozenCopy } from "../workspace/toolResults";
import { formAssistant } from "./assistant";
import { registerFormsDriver, reportFormsDialog, type FormsAction } from "./formsState";
import { baseName, batchFileName, checkSupportingFiles, readSupportingFiles } from "./supportingFiles";
import { forgetFacts, readFactVault, rememberFacts } from "./vault";
import { generateIdentity } from "../signing/x509";
import { signPdf } from "../signing/signPdf";
import "./forms.css";


export interface FormsTool {
  inspect(bytes: Uint8Array, signal?: AbortSignal): Promise<FormInspection>;
  apply(bytes: Uint8Array, changes: FormChanges, signal?: AbortSignal): Promise<Uint8Array>;
  detect(pagesTextItems: PageTextItems[], signal?: AbortSignal): Promise<FormProposal[]>;
}

type Values = Record<string, string | boolean>;
const MAX_TEMPLATE_BYTES = 1_048_576;

interface Props {
  view: Pick<DocumentController, "freezeForTool" | "saveToolResult">;
  tool: FormsTool;
  action: FormsAction;
  onClose(): void;
}

function valuesOf(inspection: FormInspection): Values {
  const values: Values = Object.create(null);
  for (const field of inspection.fields) {
    const value = field.value;
    values[field.name] = field.type === "checkbox" ? value === true || (typeof value === "string" && value !== "" && value !== "Off") : typeof value === "string" ? value : value === true ? "true" : "";
  }
  return values;
}

function errorText(error: unknown): string {
  if (error instanceof ToolRefusal) return error.message;
  return error instanceof Error && error.message ? error.message : t("Couldn't prepare this PDF.", "Bu PDF hazırlanamadı.");
}

// The row names as the table's first cells: an empty first cell is a row without a name.
function rowNames(csv: string): string[] {
  try {
    return parseBatchTableText(csv).map((row) => row.document.tableCells[0]?.value ?? "");
  } catch {
    return [];
  }
}

function offerDownload(name: string, bytes: Uint8Array): void {
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: "application/json" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}

export function FormsDialog({ view, tool, action, onClose }: Props) {
  const [opening, setOpening] = useState(true);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");
  const [error, setError] = useState("");
  const [inspection, setInspection] = useState<FormInspection | null>(null);
  const [values, setValues] = useState<Values>({});
  const [template, setTemplate] = useState<FormTemplate | null>(null);
  const [check, setCheck] = useState<{ passed: boolean; cases: number } | null>(null);
  const [files, setFiles] = useState<SupportingDocument[]>([]);
  const [notes, setNotes] = useState("");
  const [packet, setPacket] = useState<FactPacket | null>(null);
  const [result, setResult] = useState<FillResult | null>(null);
  const [showAudit, setShowAudit] = useState(false);
  const [csv, setCsv] = useState("");
  const [seal, setSeal] = useState(action === "seal");
  const [signer, setSigner] = useState("");
  const [newKey, setNewKey] = useState("");
  const [newLabel, setNewLabel] = useState("");
  const [newType, setNewType] = useState<"text" | "checkbox">("text");
  const [saved, setSaved] = useState<string[]>([]);
  const copy = useRef<FrozenCopy | null>(null);
  const bytes = useRef<Uint8Array>(new Uint8Array(0));
  const running = useRef(false);
  const alive = useRef(true);
  const work = useRef<AbortController | null>(null);
  const started = useRef(false);
  const templateInput = useRef<HTMLInputElement>(null);
  const filesInput = useRef<HTMLInputElement>(null);
  // The latest state, for operations that run past several renders.
  const live = useRef({ inspection, values, template, files, notes, packet });
  live.current = { inspection, values, template, files, notes, packet };

  const docName = () => copy.current?.name ?? "document.pdf";

  useEffect(() => {
    reportFormsDialog({
      open: true,
      fields: inspection?.fields.map((f) => f.name) ?? [],
      values: { ...values },
      template: template ? { fields: template.fields.length, passed: check?.passed === true } : null,
      buckets: {
        fromDocuments: result?.buckets.fromDocuments.map((e) => e.pdfFieldName) ?? [],
        workedOut: result?.buckets.workedOut.map((e) => e.pdfFieldName) ?? [],
        flagged: result?.buckets.flagged.map((e) => e.pdfFieldName) ?? [],
      },
      message,
      error,
      busy: opening || busy,
      saved,
    });
  }, [inspection, values, template, check, result, message, error, opening, busy, saved]);
  useEffect(() => () => reportFormsDialog(null), []);
  useEffect(() => {
    registerFormsDriver({ fill: () => run((signal) => fill(signal, false)), save: () => run(saveCopy) });
    return () => registerFormsDriver(null);
  });

  // One operation at a time: the controls are off while it runs and its failure is shown.
  const run = useCallback(async (operation: (signal: AbortSignal) => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    const controller = new AbortController();
    work.current = controller;
    setBusy(true);
    setError("");
    try {
      await operation(controller.signal);
    } catch (failure) {
      if (alive.current && !controller.signal.aborted) setError(errorText(failure));
    } finally {
      running.current = false;
      work.current = null;
      if (alive.current) setBusy(false);
    }
  }, []);

  const readForm = async (data: Uint8Array, signal: AbortSignal) => {
    const read = await tool.inspect(data, signal);
    bytes.current = data;
    setInspection(read);
    setValues(valuesOf(read));
    live.current.inspection = read;
    live.current.values = valuesOf(read);
    return read;
  };

  const findFields = async (signal: AbortSignal): Promise<number> => {
    const read = live.current.inspection;
    if (!read) return 0;
    const names = new Set(read.fields.map((f) => f.name));
    const proposals = (await tool.detect(read.pagesTextItems, signal)).filter((p) => !names.has(p.name));
    if (proposals.length === 0) {
      setMessage(t("No flat underlines, colon prompts, or checkbox boxes were found on this PDF. You can add a field manually below.", "Bu PDF'te düz alt çizgi, iki nokta istemi veya onay kutusu bulunamadı. Aşağıdan elle alan ekleyebilirsiniz."));
      return 0;
    }
    const created = await tool.apply(bytes.current, { createFields: proposals.map((p) => ({ name: p.name, label: p.label, type: p.type, page: p.page, rect: p.rect })) }, signal);
    await readForm(created, signal);
    setMessage(tt("Auto-detected and created {n} interactive AcroForm fields from flat page text.", "Düz sayfa metninden {n} etkileşimli AcroForm alanı otomatik bulunup oluşturuldu.", { n: proposals.length }));
    return proposals.length;
  };

  const learn = async (signal: AbortSignal): Promise<FormTemplate> => {
    if (live.current.inspection && live.current.inspection.fields.length === 0) await findFields(signal);
    const read = live.current.inspection;
    if (!read || read.fields.length === 0) throw new Error(t("This PDF has no form fields to learn.", "Bu PDF'te öğrenilecek form alanı yok."));
    const learned = await learnFormTemplate({ fields: read.fields as never, pagesTextItems: read.pagesTextItems as never, title: docName() });
    const verdict = verifyFormTemplate(learned);
    const calculated = learned.fields.filter((f) => f.category === "calculated").length;
    setTemplate(learned);
    setCheck({ passed: verdict.passed, cases: verdict.casesTested });
    live.current.template = learned;
    // A template whose self-test failed is never reported as checked.
    const n = learned.fields.length;
    const m = verdict.casesTested;
    setMessage(
      verdict.passed
        ? calculated === 1
          ? tt("Learned {n} fields ({count} AST calculation rule) · Verified {m}/{m} property fuzz tests · Review mappings before filling.", "{n} alan öğrenildi ({count} AST hesaplama kuralı) · {m}/{m} özellik testi doğrulandı · Doldurmadan önce eşlemeleri gözden geçirin.", { n, count: calculated, m })
          : tt("Learned {n} fields ({count} AST calculation rules) · Verified {m}/{m} property fuzz tests · Review mappings before filling.", "{n} alan öğrenildi ({count} AST hesaplama kuralı) · {m}/{m} özellik testi doğrulandı · Doldurmadan önce eşlemeleri gözden geçirin.", { n, count: calculated, m })
        : calculated === 1
          ? tt("Learned {n} fields ({count} AST calculation rule) · Verification failed: {text} · Review mappings before filling.", "{n} alan öğrenildi ({count} AST hesaplama kuralı) · Doğrulama başarısız: {text} · Doldurmadan önce eşlemeleri gözden geçirin.", { n, count: calculated, text: verdict.warnings.join(" ") })
          : tt("Learned {n} fields ({count} AST calculation rules) · Verification failed: {text} · Review mappings before filling.", "{n} alan öğrenildi ({count} AST hesaplama kuralı) · Doğrulama başarısız: {text} · Doldurmadan önce eşlemeleri gözden geçirin.", { n, count: calculated, text: verdict.warnings.join(" ") }),
    );
    return learned;
  };

  const templateNow = async (signal: AbortSignal) => live.current.template ?? (await learn(signal));

  const fill = async (signal: AbortSignal, savedFactsOnly: boolean) => {
    const current = live.current;
    const documents: SupportingDocument[] = savedFactsOnly ? [] : [...current.files];
    if (!savedFactsOnly && current.notes.trim() !== "") documents.push({ name: "Pasted_Client_Notes.txt", text: current.notes.trim() });
    const used = await templateNow(signal);
    const filled =
      documents.length > 0
        ? await fillFormWithTemplate({ template: used, documents, aiComplete: formAssistant() })
        : await fillFormWithTemplate({ template: used, factPacket: live.current.packet });
    if (!alive.current) return;
    setValues((before) => ({ ...before, ...filled.values }));
    setResult(filled);
    if (documents.length > 0) setPacket(filled.factPacket);
    const filledCount = Object.values(filled.auditByField).filter((e) => e.status === "filled").length;
    setMessage(
      tt("Auto-filled {1} of {total} fields ({2} from documents, {3} calculated, {4} flagged for review).", "{total} alanın {1} tanesi otomatik dolduruldu ({2} belgelerden, {3} hesaplanan, {4} incelemeye işaretli).", {
        1: filledCount,
        total: Object.keys(filled.values).length,
        2: filled.buckets.fromDocuments.length,
        3: filled.buckets.workedOut.length,
        4: filled.buckets.flagged.length,
      }),
    );
  };

  const saveCopy = async (signal: AbortSignal) => {
    const frozen = copy.current;
    if (!frozen) return;
    let filled = await tool.apply(bytes.current, { values: live.current.values }, signal);
    if (seal) {
      // A local ECDSA identity signs the filled copy; a refusal of the signer is the dialog's error.
      try {
        const identity = await generateIdentity({ algorithm: "EC", commonName: signer.trim() || "Local signer", organization: "Tarvik Zurez Ovazu" });
        filled = (await signPdf({ pdfBytes: filled, identity, page: 1, reason: "Smart Form Auto-Filled and Cryptographically Sealed", visible: true })).bytes;
      } catch (e) {
        throw new ToolRefusal(e instanceof Error ? e.message : String(e));
      }
    }
    const name = await view.saveToolResult(frozen, `${baseName(frozen.name)} - ${seal ? "filled-signed" : "filled"}.pdf`, filled, t("Save filled copy", "Doldurulmuş kopyayı kaydet"));
    if (name === null) {
      setMessage(t("Save cancelled. The result is still available.", "Kaydetme iptal edildi. Sonuç hâlâ kullanılabilir."));
      return;
    }
    setSaved((list) => [...list, name]);
    setMessage(t("Saved filled PDF copy.", "Doldurulmuş PDF kopyası kaydedildi."));
  };

  const forget = (atOpening: boolean) => {
    try {
      forgetFacts();
    } catch {
      setError(atOpening ? t("Couldn't forget saved facts.", "Kayıtlı bilgiler unutulamadı.") : t("Could not remove saved facts from this device.", "Kayıtlı bilgiler bu cihazdan kaldırılamadı."));
      return;
    }
    setPacket(null);
    setResult(null);
    setFiles([]);
    setNotes("");
    if (live.current.inspection) setValues(valuesOf(live.current.inspection));
    setMessage(t("Session and saved facts cleared.", "Oturum ve kayıtlı bilgiler temizlendi."));
  };

  // Opening: the frozen copy, its form, the vault, and the initial action.
  useEffect(() => {
    alive.current = true;
    if (started.current) return;
    started.current = true;
    void (async () => {
      try {
        const frozen = await view.freezeForTool();
        copy.current = frozen;
        const controller = new AbortController();
        work.current = controller;
        setMessage(t("Reading fields…", "Alanlar okunuyor…"));
        await readForm(frozen.bytes, controller.signal);
        if (!alive.current) return;
        setMessage("");
        const vault = readFactVault();
        setPacket(vault);
        live.current.packet = vault;
      } catch (failure) {
        if (alive.current) {
          setMessage("");
          setError(errorText(failure));
        }
        return;
      } finally {
        work.current = null;
        if (alive.current) setOpening(false);
      }
      if (action === "find") void run(async (signal) => void (await findFields(signal)));
      else if (action === "save") void run(saveCopy);
      else if (action === "forget") forget(true);
    })();
    return () => {
      alive.current = false;
      work.current?.abort();
    };
    // The dialog opens once per mount.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const addField = () =>
    run(async (signal) => {
      const name = newKey.trim();
      if (!name) return;
      const label = newLabel.trim() || name;
      const rect: [number, number, number, number] = newType === "checkbox" ? [72, 120, 86, 134] : [72, 120, 260, 142];
      const created = await tool.apply(bytes.current, { createFields: [{ name, label, type: newType, page: 1, rect }] }, signal);
      await readForm(created, signal);
      setNewKey("");
      setNewLabel("");
      setMessage(t("Added interactive field to PDF.", "PDF'e etkileşimli alan eklendi."));
    });

  const importTemplate = (file: File) =>
    run(async () => {
      if (file.size > MAX_TEMPLATE_BYTES) throw new Error(t("Choose a template smaller than 1 MB.", "1 MB'tan küçük bir şablon seçin."));
      const parsed = JSON.parse(await file.text()) as unknown;
      const verdict = verifyFormTemplate(parsed);
      if (!verdict.passed) throw new Error(verdict.warnings.join(" "));
      const imported = parsed as FormTemplate;
      const names = new Set(live.current.inspection?.fields.map((f) => f.name) ?? []);
      if (!imported.fields.every((f) => names.has(f.pdfFieldName))) throw new Error(t("This template belongs to a different form.", "Bu şablon başka bir forma ait."));
      setTemplate(imported);
      setCheck({ passed: true, cases: verdict.casesTested });
      setMessage(t("Imported and verified learned form template.", "Öğrenilmiş form şablonu içe aktarıldı ve doğrulandı."));
    });

  const exportTemplate = () =>
    run(async () => {
      const current = live.current.template;
      if (!current) return;
      const name = `${baseName(docName())}.tarvik-template.json`;
      const data = new TextEncoder().encode(JSON.stringify(current, null, 2));
      const bridge = window.quenlowPdfDesktop;
      if (bridge?.saveExport) await bridge.saveExport({ name, data });
      else offerDownload(name, data);
      setMessage(t("Template exported.", "Şablon dışa aktarıldı."));
    });

  const addFiles = (list: File[]) =>
    run(async () => {
      const refusal = checkSupportingFiles(live.current.files.length, list);
      if (refusal === "count") throw new Error(t("Use no more than 20 supporting documents.", "En fazla 20 destekleyici belge kullanın."));
      if (refusal === "size") throw new Error(t("Each supporting document must be smaller than 20 MB.", "Her destekleyici belge 20 MB'tan küçük olmalıdır."));
      const read = await readSupportingFiles(list);
      const all = [...live.current.files, ...read];
      setFiles(all);
      setMessage(tt("Indexed {n} supporting document(s) with line & coordinate provenance.", "{n} destekleyici belge satır ve konum kaynağıyla dizinlendi.", { n: all.length }));
    });

  const batch = () =>
    run(async (signal) => {
      const frozen = copy.current;
      if (!frozen) return;
      const used = await templateNow(signal);
      const answer = await batchFillFormWithTemplate({ template: used, csvText: csv });
      const names = rowNames(csv);
      let count = 0;
      for (const row of answer.results) {
        const filled = await tool.apply(bytes.current, { values: row.values }, signal);
        const name = await view.saveToolResult(frozen, batchFileName(frozen.name, names[row.index - 1] ?? row.name, row.index), filled, t("Save filled copy", "Doldurulmuş kopyayı kaydet"));
        if (name === null) break;
        count += 1;
        setSaved((list) => [...list, name]);
      }
      setMessage(tt("Generated and saved {n} batch-filled PDFs.", "Toplu doldurulmuş {n} PDF oluşturulup kaydedildi.", { n: count }));
    });

  const remember = () => {
    const current = live.current.packet;
    if (!current) return;
    try {
      rememberFacts(current);
      setError("");
      setMessage(t("Facts remembered on this device without encryption. Use Forget saved facts to remove them.", "Bilgiler bu cihazda şifrelenmeden hatırlandı. Kaldırmak için Kayıtlı bilgileri unut'u kullanın."));
    } catch {
      setError(t("Could not save facts on this device.", "Bilgiler bu cihaza kaydedilemedi."));
    }
  };

  const disabled = opening || busy || !inspection;
  const fields = inspection?.fields ?? [];
  const flagged = new Map<string, AuditEntry>();
  for (const entry of result?.buckets.flagged ?? []) if (entry.flagType !== "high_stakes_review") flagged.set(entry.pdfFieldName, entry);
  const canFill = files.length > 0 || notes.trim() !== "" || packet !== null;
  const open = (section: FormsAction) => action === "tools" || action === section;
  const section = (name: FormsAction, title: string, children: ReactNode) => (
    <details className={`forms-section forms-section-${name}`} open={open(name)}>
      <summary>{title}</summary>
      {children}
    </details>
  );

  const fieldInput = (field: FormField) => {
    const value = values[field.name];
    const change = (next: string | boolean) => setValues((before) => ({ ...before, [field.name]: next }));
    const label = field.label || field.name;
    if (field.type === "checkbox") {
      return <input type="checkbox" aria-label={label} disabled={disabled} checked={value === true} onChange={(e) => change(e.target.checked)} />;
    }
    if (field.type === "dropdown" || field.type === "radio") {
      return (
        <select aria-label={label} disabled={disabled} value={typeof value === "string" ? value : ""} onChange={(e) => change(e.target.value)}>
          <option value="">{t("Choose…", "Seçin…")}</option>
          {field.options.map((o) => (
            <option key={o} value={o}>
              {o}
            </option>
          ))}
        </select>
      );
    }
    return (
      <input
        type="text"
        aria-label={label}
        disabled={disabled}
        value={typeof value === "string" ? value : ""}
        placeholder={flagged.has(field.name) ? t("Left blank: enter manually", "Boş bırakıldı: elle girin") : undefined}
        onChange={(e) => change(e.target.value)}
      />
    );
  };

  const header = fields.map((f) => f.name);
  const example = header.length > 0 ? `${header.map((h) => (/[",\n]/.test(h) ? `"${h.replace(/"/g, '""')}"` : h)).join(",")}\n${header.map(() => "").join(",")}\n${header.map(() => "").join(",")}` : "";

  const citationLine = (entry: AuditEntry) => {
    const c = entry.citations[0];
    if (!c) return null;
    const box = Array.isArray(c.bbox) ? ` [${c.bbox.map((n) => Math.round(Number(n))).join(", ")}]` : "";
    return (
      <span className="forms-citation">
        {c.fileName}
        {" · p."}
        {c.page}
        {" · line"}
        {c.lineNumber}
        {box}
        {c.quote ? ` “${c.quote}”` : ""}
      </span>
    );
  };
  const badge = (entry: AuditEntry) =>
    entry.flagType === "conflict" ? t("Conflict", "Çelişki") : entry.explanation.startsWith("Only masked value") ? t("Masked PII", "Maskeli kişisel veri") : t("Review", "İncele");

  return (
    <ToolDialogFrame title={t("Zurez Ovazu & Auto-Fill Studio", "Zurez Ovazu ve Otomatik Doldurma Stüdyosu")} className="forms-dialog" canClose={!busy} onClose={onClose}>
      {section(
        "fields",
        t("Form fields", "Form alanları"),
        <>
          {opening && <p>{t("Reading fields…", "Alanlar okunuyor…")}</p>}
          {!opening && fields.length === 0 && inspection && <p className="forms-hint">{t("No fields found; scan page text for fields (OCR needed for scans).", "Alan bulunamadı; alanlar için sayfa metnini tarayın (taramalar için OCR gerekir).")}</p>}
          <div className="forms-fields">
            {fields.map((field) => (
              <label key={field.name} className="forms-field" data-field={field.name}>
                <span>{field.label || field.name}</span>
                {fieldInput(field)}
              </label>
            ))}
          </div>
          <div className="forms-row">
            <button type="button" disabled={disabled} onClick={() => void run(async (signal) => void (await findFields(signal)))}>
              {t("Find fields", "Alanları bul")}
            </button>
          </div>
          <div className="forms-row forms-add-field">
            <input type="text" aria-label={t("New Field Key", "Yeni alan anahtarı")} placeholder={t("New Field Key", "Yeni alan anahtarı")} disabled={disabled} value={newKey} onChange={(e) => setNewKey(e.target.value)} />
            <input type="text" aria-label={t("Display Label", "Görünen etiket")} placeholder={t("Display Label", "Görünen etiket")} disabled={disabled} value={newLabel} onChange={(e) => setNewLabel(e.target.value)} />
            <select aria-label={t("Field type", "Alan türü")} disabled={disabled} value={newType} onChange={(e) => setNewType(e.target.value === "checkbox" ? "checkbox" : "text")}>
              <option value="text">{t("Text box", "Metin kutusu")}</option>
              <option value="checkbox">{t("Checkbox", "Onay kutusu")}</option>
            </select>
            <button type="button" disabled={disabled || newKey.trim() === ""} onClick={() => void addField()}>
              {t("Add Field", "Alan ekle")}
            </button>
          </div>
        </>,
      )}
      {section(
        "templates",
        t("Templates", "Şablonlar"),
        <>
          <div className="forms-row">
            <button type="button" disabled={disabled} onClick={() => void run(async (signal) => void (await learn(signal)))}>
              {template ? t("Learn again", "Yeniden öğren") : t("Learn template", "Şablonu öğren")}
            </button>
            <button type="button" disabled={disabled} onClick={() => templateInput.current?.click()}>
              {t("Import template", "Şablonu içe aktar")}
            </button>
            <button type="button" disabled={disabled || !template} onClick={() => void exportTemplate()}>
              {t("Export template", "Şablonu dışa aktar")}
            </button>
            <input
              ref={templateInput}
              type="file"
              accept=".json,application/json"
              hidden
              aria-label={t("Import template", "Şablonu içe aktar")}
              onChange={(e) => {
                const file = e.target.files?.[0];
                e.target.value = "";
                if (file) void importTemplate(file);
              }}
            />
          </div>
          {template && check && (
            <p className="forms-verification">
              {check.passed ? tt("Fuzz Self-Verification: {m}/{m} passed", "Bulanık öz doğrulama: {m}/{m} geçti", { m: check.cases }) : t("Fuzz Self-Verification: failed", "Bulanık öz doğrulama: başarısız")}
            </p>
          )}
        </>,
      )}
      {section(
        "notes",
        t("Fill from notes or files", "Notlardan veya dosyalardan doldur"),
        <>
          <textarea aria-label={t("Notes", "Notlar")} disabled={disabled} value={notes} rows={4} onChange={(e) => setNotes(e.target.value)} />
          <div className="forms-row">
            <button type="button" disabled={disabled} onClick={() => filesInput.current?.click()}>
              {t("Add files", "Dosya ekle")}
            </button>
            <button type="button" disabled={disabled || files.length === 0} onClick={() => setFiles([])}>
              {t("Clear files", "Dosyaları temizle")}
            </button>
            <input
              ref={filesInput}
              type="file"
              multiple
              accept=".pdf,.txt,.md,.csv,.json"
              hidden
              aria-label={t("Add files", "Dosya ekle")}
              onChange={(e) => {
                const list = Array.from(e.target.files ?? []);
                e.target.value = "";
                if (list.length > 0) void addFiles(list);
              }}
            />
          </div>
          {files.length > 0 && (
            <ul className="forms-files">
              {files.map((f, i) => (
                <li key={`${i}-${f.name}`}>{f.name}</li>
              ))}
            </ul>
          )}
          <div className="forms-row">
            <button type="button" className="primary" disabled={disabled || !canFill} onClick={() => void run((signal) => fill(signal, false))}>
              {t("Fill from notes", "Notlardan doldur")}
            </button>
          </div>
        </>,
      )}
      {section(
        "details",
        t("Fill from my details", "Bilgilerimden doldur"),
        <div className="forms-row">
          {packet && (
            <button type="button" disabled={disabled} onClick={() => void run((signal) => fill(signal, true))}>
              {tt("Fill from saved facts ({n})", "Kayıtlı bilgilerden doldur ({n})", { n: packet.facts.length })}
            </button>
          )}
          {packet && (
            <button type="button" disabled={disabled} onClick={remember}>
              {t("Remember facts on this device", "Bilgileri bu cihazda hatırla")}
            </button>
          )}
          <button type="button" disabled={disabled} onClick={() => forget(false)}>
            {t("Forget saved facts", "Kayıtlı bilgileri unut")}
          </button>
        </div>,
      )}
      {result && (
        <div className="forms-audit">
          <button type="button" aria-expanded={showAudit} onClick={() => setShowAudit((s) => !s)}>
            {t("Review sources", "Kaynakları incele")}
          </button>
          {showAudit && (
            <section aria-label={t("Source-linked audit report", "Kaynak bağlantılı denetim raporu")}>
              <h3>{t("Source-linked audit report", "Kaynak bağlantılı denetim raporu")}</h3>
              <h4>{t("From Documents", "Belgelerden")}</h4>
              <ul>
                {result.buckets.fromDocuments.map((e) => (
                  <li key={e.pdfFieldName}>
                    <span className="forms-badge">{t("Cited", "Alıntılandı")}</span> {e.label}: {String(e.value)} {citationLine(e)}
                  </li>
                ))}
              </ul>
              <h4>{t("Worked Out (Calculated)", "Hesaplanan")}</h4>
              <ul>
                {result.buckets.workedOut.map((e) => (
                  <li key={e.pdfFieldName}>
                    <span className="forms-badge">{t("Calculated", "Hesaplandı")}</span> {e.label}: {String(e.value)} {e.calculationTrace ?? ""}
                  </li>
                ))}
              </ul>
              <h4>{t("Flagged / Blanked for Safety", "İşaretlenen / Güvenlik için boş bırakılan")}</h4>
              <ul>
                {result.buckets.flagged.map((e, i) => (
                  <li key={`${e.pdfFieldName}-${i}`}>
                    <span className="forms-badge">{badge(e)}</span> {e.label}: {e.explanation}
                  </li>
                ))}
              </ul>
              <p>{t("Review mappings and results before saving.", "Kaydetmeden önce eşlemeleri ve sonuçları gözden geçirin.")}</p>
            </section>
          )}
        </div>
      )}
      {section(
        "batch",
        t("Batch fill from CSV", "CSV'den toplu doldur"),
        <>
          <p>{t("Paste CSV rows below. Each row is mapped through the learned form template and saved as an individual filled PDF.", "CSV satırlarını aşağıya yapıştırın. Her satır öğrenilmiş form şablonuyla eşlenir ve ayrı bir doldurulmuş PDF olarak kaydedilir.")}</p>
          <textarea aria-label={t("CSV rows", "CSV satırları")} disabled={disabled} rows={4} value={csv} placeholder={example} onChange={(e) => setCsv(e.target.value)} />
          <div className="forms-row">
            <button type="button" disabled={disabled || csv.trim() === ""} onClick={() => void batch()}>
              {t("Generate & Save Batch PDFs", "Toplu PDF'leri oluştur ve kaydet")}
            </button>
          </div>
        </>,
      )}
      <div className="forms-save">
        <label>
          <input type="checkbox" disabled={disabled} checked={seal} onChange={(e) => setSeal(e.target.checked)} /> {t("Seal with certificate", "Sertifikayla mühürle")}
        </label>
        {seal && <input type="text" aria-label={t("Certificate Signer CN", "Sertifika imzalayan CN")} placeholder={t("Local signer", "Yerel imzalayan")} disabled={disabled} value={signer} onChange={(e) => setSigner(e.target.value)} />}
        <button type="button" className="primary" disabled={disabled} onClick={() => void run(saveCopy)}>
          {t("Save filled copy", "Doldurulmuş kopyayı kaydet")}
        </button>
      </div>
      {message && (
        <p className="tool-dialog-message" role="status">
          {message}
        </p>
      )}
      {error && (
        <p className="tool-dialog-message forms-error" role="alert">
          {error}
        </p>
      )}
    </ToolDialogFrame>
  );
}
