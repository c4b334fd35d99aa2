// The print dialog's rules apart from its screen: the layout request, the options sent to the
// printer, the printer list's labels and choice, the caption and the sentences shown.
import { t, tt } from "../i18n/i18n";
import { PRINT_START_FAILURE, type PrintCopy, type PrintLayoutRequest } from "../pdfTools/printCopyClient";
import type { PrintPrefs } from "./printPrefs";

export interface PrinterRecord {
  name: string;
  displayName: string;
  isDefault: boolean;
  status: number;
  state: string;
  supportsDuplex: boolean;
}

export type PageChoice = "all" | "current" | "range";
export type Parity = "all" | "odd" | "even";
export type Markups = PrintLayoutRequest["markups"];

// The choices of one opening of the dialog (not remembered).
export interface PrintChoices {
  pages: PageChoice;
  range: string;
  parity: Parity;
  reverse: boolean;
  markups: Markups;
}

export const MAX_RANGE_LENGTH = 4096;

export function defaultChoices(): PrintChoices {
  return { pages: "all", range: "", parity: "all", reverse: false, markups: "document-and-markups" };
}

export function layoutRequest(prefs: PrintPrefs, choices: PrintChoices, total: number, currentPage: number): PrintLayoutRequest {
  return {
    total,
    mode: choices.pages,
    range: choices.range,
    currentPage,
    parity: choices.parity,
    reverse: choices.reverse,
    paper: prefs.paper,
    orientation: prefs.orientation,
    sizing: { mode: prefs.sizing, scale: prefs.scale },
    nup: prefs.nup,
    order: prefs.order,
    border: prefs.nup > 1 && prefs.border,
    markups: choices.markups,
  };
}

export function isPrinterRecord(value: unknown): value is PrinterRecord {
  if (typeof value !== "object" || value === null) return false;
  const r = value as Record<string, unknown>;
  return typeof r.name === "string" && r.name !== "";
}

// The records of the list, with the fields the dialog reads made safe.
export function printerRecords(value: unknown): PrinterRecord[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isPrinterRecord).map((r) => ({
    name: r.name,
    displayName: typeof r.displayName === "string" ? r.displayName : "",
    isDefault: r.isDefault === true,
    status: typeof r.status === "number" ? r.status : 0,
    state: typeof r.state === "string" ? r.state : "ready",
    supportsDuplex: r.supportsDuplex === true,
  }));
}

// The stored printer while it is listed, else the default one, else the first.
export function choosePrinter(printers: PrinterRecord[], stored: string): string {
  if (printers.some((p) => p.name === stored)) return stored;
  return (printers.find((p) => p.isDefault) ?? printers[0])?.name ?? "";
}

export function printerLabel(printer: PrinterRecord): string {
  const name = printer.displayName || printer.name;
  const note =
    printer.state === "paused" ? t("paused", "duraklatıldı") : printer.state === "offline" ? t("offline", "çevrimdışı") : printer.state === "error" ? t("needs attention", "ilgi bekliyor") : "";
  return note ? `${name} (${note})` : name;
}

export function printerNotice(printer: PrinterRecord | undefined): string {
  if (printer?.state === "paused") return t("This printer is paused. Choose another printer or resume it in your printer settings.", "Bu yazıcı duraklatıldı. Başka bir yazıcı seçin veya yazıcı ayarlarınızdan sürdürün.");
  if (printer?.state === "offline") return t("This printer is offline. Check that it is on and connected, or choose another printer.", "Bu yazıcı çevrimdışı. Açık ve bağlı olduğunu denetleyin veya başka bir yazıcı seçin.");
  return "";
}

// The options of a print job, in the order the native side reads them.
export function printOptions(prefs: PrintPrefs, printer: PrinterRecord | undefined, copy: PrintCopy) {
  const duplexMode = printer?.supportsDuplex && prefs.duplex === "long" ? "longEdge" : printer?.supportsDuplex && prefs.duplex === "short" ? "shortEdge" : "simplex";
  return {
    deviceName: printer?.name ?? prefs.printer,
    copies: prefs.copies,
    color: !prefs.grayscale,
    duplexMode,
    landscape: copy.landscape,
    paper: prefs.paper,
  };
}

// "Sheet 1 of 3 · A4 · 210 × 297 mm · 49%".
export function sheetCaption(sheet: number, copy: PrintCopy, paper: string): string {
  const mm = (points: number) => Math.round((points * 25.4) / 72);
  const [width, height] = copy.paper;
  return `${tt("Sheet {n} of {m}", "Sayfa {n} / {m}", { n: sheet, m: copy.sheets })} · ${paper} · ${mm(width)} × ${mm(height)} mm · ${Math.round(copy.scale * 100)}%`;
}

// A copies field: a non-number counts as 1, and the count stays within 1 to 999.
export function copiesFrom(text: string): number {
  const n = Math.trunc(Number(text));
  if (text.trim() === "" || !Number.isFinite(n)) return 1;
  return Math.min(999, Math.max(1, n));
}

// A scale field: a non-number counts as 100 (the engine refuses values outside 1 to 1000).
export function scaleFrom(text: string): number {
  const n = Number(text);
  return text.trim() === "" || !Number.isFinite(n) ? 100 : n;
}

// The engine's sentences of a failed layout, translated; any other failure is the fallback.
export function layoutFailureSentence(error: unknown): string {
  const text = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  const known: Record<string, () => string> = {
    "Enter a page range, for example 1-3, 7.": () => t("Enter a page range, for example 1-3, 7.", "Bir sayfa aralığı girin, örneğin 1-3, 7."),
    "No pages match this choice.": () => t("No pages match this choice.", "Bu seçime uyan sayfa yok."),
    "Enter a shorter page range.": () => t("Enter a shorter page range.", "Daha kısa bir sayfa aralığı girin."),
    "Enter a scale between 1% and 1000%.": () => t("Enter a scale between 1% and 1000%.", "%1 ile %1000 arasında bir ölçek girin."),
    "Choose the pages to print.": () => t("Choose the pages to print.", "Yazdırılacak sayfaları seçin."),
    "A chosen page is not in this document.": () => t("A chosen page is not in this document.", "Seçilen bir sayfa bu belgede yok."),
    "This document has no pages to print.": () => t("This document has no pages to print.", "Bu belgede yazdırılacak sayfa yok."),
    "This print job has too many sheets.": () => t("This print job has too many sheets.", "Bu yazdırma işinde çok fazla kâğıt var."),
    [PRINT_START_FAILURE]: () => t("Couldn't start the print layout.", "Yazdırma düzeni başlatılamadı."),
  };
  if (known[text]) return known[text]();
  const page = /^Page (\d+) is not in this document\.$/.exec(text);
  if (page) return tt("Page {n} is not in this document.", "Sayfa {n} bu belgede yok.", { n: page[1] });
  return printCopyFallback();
}

export const printCopyFallback = () => t("Couldn't prepare the print copy.", "Yazdırma kopyası hazırlanamadı.");

// The native side's sentences, shown translated; any other text unchanged.
export function printFailureSentence(text: string): string {
  const refused = "The printer didn't accept the job:";
  if (text.startsWith(refused)) return t("The printer didn't accept the job:", "Yazıcı işi kabul etmedi:") + text.slice(refused.length);
  const known: Record<string, () => string> = {
    "Printer discovery needs CUPS. Install CUPS and its command-line tools, then refresh the printer list.": () =>
      t("Printer discovery needs CUPS. Install CUPS and its command-line tools, then refresh the printer list.", "Yazıcıları bulmak için CUPS gerekir. CUPS'ı ve komut satırı araçlarını kurun, sonra yazıcı listesini yenileyin."),
    "This printer isn't available. Refresh the list or choose another printer.": () =>
      t("This printer isn't available. Refresh the list or choose another printer.", "Bu yazıcı kullanılamıyor. Listeyi yenileyin veya başka bir yazıcı seçin."),
    "The print copy is open in your PDF viewer. Print it from there.": () =>
      t("The print copy is open in your PDF viewer. Print it from there.", "Yazdırma kopyası PDF görüntüleyicinizde açık. Oradan yazdırın."),
    "Couldn't open the print copy. Save a copy and print it from your PDF viewer.": () =>
      t("Couldn't open the print copy. Save a copy and print it from your PDF viewer.", "Yazdırma kopyası açılamadı. Bir kopya kaydedip PDF görüntüleyicinizden yazdırın."),
    "The Tarvik window isn't visible for printing.": () => t("The Tarvik window isn't visible for printing.", "Tarvik penceresi yazdırma için görünür değil."),
  };
  return known[text]?.() ?? text;
}
