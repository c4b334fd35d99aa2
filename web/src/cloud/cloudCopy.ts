// Moving a document between the page and a cloud copy: the export builds the copy to save
// (the annotated PDF and its reading data), the import turns an opened copy into an ordinary
// library document whose id names the cloud version, so that version reopens locally.
import { t, tt } from "../i18n/i18n";
import { REVIEW_OPEN, workspace } from "../workspace/workspace";
import { importNotesAndConversation, readConversation, readRecord, saveChanges, type NotesRecord } from "../storage/library";
import { readOcrResults, validOcrResult, writeOcrResults, type OcrPageResult } from "../storage/ocrCache";
import { readViewState, type ViewState } from "../storage/readingPosition";
import { contentHashOf } from "../storage/hashes";
import { loadPdf } from "../pdf/loader";
import { decodeReadingData, encodeReadingData } from "./readingData";
import { readCloudLink, storeCloudLink, type CloudProvider } from "./links";
import { isCloudProvider, providerInfo } from "./providers";

// The six mark kinds a cloud copy's reading data carries; the others are in its PDF bytes.
const CARRIED_KINDS = new Set(["highlight", "underline", "ink", "freetext", "comment", "measure"]);
const MIN_COPY_SCALE = 0.1;
const MAX_COPY_SCALE = 10;
const EDITOR_PREFIX = "pdfjs_internal_editor_";
const OWN_EDITOR_KINDS = new Set(["highlight", "ink", "freetext"]);

export interface CloudCopyToSave {
  name: string;
  data: Uint8Array;
  sourceData?: Uint8Array;
  documentId?: string;
  baseVersionId?: string;
  metadata: unknown;
}

export interface CloudDocumentRecord {
  id: string;
  versionId: string;
  provider?: string;
  [key: string]: unknown;
}

export interface OpenedCloudCopy {
  provider?: unknown;
  name: unknown;
  metadata: unknown;
  document: unknown;
  data: Uint8Array;
  savedPdf: Uint8Array;
}

const CHANGED = () => t("The open document changed. Try saving again.", "Açık belge değişti. Yeniden kaydetmeyi deneyin.");
const CHANGED_WHILE = () => t("The document changed while preparing the copy. Try again.", "Kopya hazırlanırken belge değişti. Yeniden deneyin.");

// The library record the last export was made from: where `onSaved` keeps the cloud link.
let exportedRecord: string | null = null;

export function exportedRecordId(): string | null {
  return exportedRecord;
}

// Whether the viewer's annotation storage holds changes the page's own marks do not describe
// (form values, or editors of other kinds).
function hasOwnAnnotationChanges(storage: Iterable<[string, unknown]> | undefined): boolean {
  if (!storage) return false;
  for (const [key, value] of storage) {
    if (!key.startsWith(EDITOR_PREFIX)) return true;
    const kind = (value as { editorType?: unknown } | null)?.editorType;
    if (typeof kind === "string" && !OWN_EDITOR_KINDS.has(kind)) return true;
  }
  return false;
}

const carried = (marks: unknown[]) => marks.filter((m) => CARRIED_KINDS.has(String((m as { type?: unknown })?.type)));

export async function exportCloudCopy(provider: CloudProvider): Promise<CloudCopyToSave> {
  const view = workspace.focused;
  const doc = view?.doc;
  if (!view || !doc || doc.protected) throw new Error(t("Open an unprotected PDF before saving a cloud copy.", "Bulut kopyası kaydetmeden önce korumasız bir PDF açın."));
  await view.whenLoaded();
  if (workspace.focused !== view || view.doc !== doc) throw new Error(CHANGED());

  const fingerprint = view.fingerprint;
  const revision = view.marks.revision;
  const ocr: OcrPageResult[] = await readOcrResults(doc.id, doc.pageCount);
  const state = view.marks.storedState();
  const ocrText = JSON.stringify(ocr);
  let bytes: Uint8Array | undefined;
  try {
    bytes = (await view.marks.pdfBytes(doc.data, doc.password ?? null)).bytes;
  } catch {
    bytes = undefined;
  }
  const chat = await readConversation(doc.key);
  if (!bytes || workspace.focused !== view || view.doc !== doc) throw new Error(CHANGED());
  if (view.fingerprint !== fingerprint || view.marks.revision !== revision) throw new Error(CHANGED_WHILE());
  if (JSON.stringify(await readOcrResults(doc.id, doc.pageCount)) !== ocrText) throw new Error(CHANGED_WHILE());
  await view.marks.flush();

  const storage = doc.pdf.doc.annotationStorage as unknown as Iterable<[string, unknown]> & { size?: number };
  const own = hasOwnAnnotationChanges(storage && storage.size !== 0 ? storage : undefined);

  const current = view.view;
  const shown: Record<string, unknown> = {
    page: current.page,
    // The viewer zooms to 25 times, a copy's reading data to 10: the copy opens at 10.
    scale: typeof current.scale === "number" ? String(Math.min(MAX_COPY_SCALE, Math.max(MIN_COPY_SCALE, current.scale))) : current.scale,
    rotation: current.rotation,
    sidebar: current.sidebar,
    spread: current.spread,
  };
  const stored = readViewState(doc.id);
  if (stored && stored.page === current.page && String(stored.scale) === String(current.scale) && stored.rotation === current.rotation) {
    if (stored.top !== undefined) shown.top = stored.top;
    if (stored.left !== undefined) shown.left = stored.left;
    if (stored.viewportWidth !== undefined) shown.viewportWidth = stored.viewportWidth;
  }

  exportedRecord = doc.id;
  const flattened = [...state.embeddedMarks, ...state.marks].filter((m) => !(m as { data?: { deleted?: unknown } }).data?.deleted);
  const notes: Record<string, unknown> = {
    id: doc.key,
    note: state.note,
    ...(state.measureScale !== undefined ? { measureScale: state.measureScale } : {}),
    marks: own ? [] : carried(state.marks),
    embeddedMarks: carried(own ? flattened : state.embeddedMarks),
    updatedAt: Date.now(),
  };
  const metadata = encodeReadingData({
    version: 1,
    name: doc.name,
    contentKey: doc.key,
    view: shown,
    notes,
    chat,
    ...(ocr.length > 0 ? { ocr } : {}),
  });
  const link = readCloudLink(doc.id, provider);
  return {
    name: doc.name,
    data: bytes,
    ...(own ? {} : { sourceData: doc.data }),
    ...(link ? { documentId: link.documentId, baseVersionId: link.baseVersionId } : {}),
    metadata,
  };
}

function viewOf(value: Record<string, unknown> | undefined): ViewState | undefined {
  if (!value) return undefined;
  const scale = value.scale === "auto" || value.scale === "page-width" || value.scale === "page-fit" ? value.scale : Number(value.scale);
  const view: ViewState = {
    page: value.page as number,
    scale: scale as ViewState["scale"],
    rotation: value.rotation as ViewState["rotation"],
    sidebar: value.sidebar as boolean,
    spread: value.spread as boolean,
  };
  if (typeof value.top === "number") view.top = value.top;
  if (typeof value.left === "number") view.left = value.left;
  if (typeof value.viewportWidth === "number") view.viewportWidth = value.viewportWidth;
  return view;
}

// The page's document generation: which view is in front and which opening it shows.
const generation = () => `${workspace.focused?.id ?? ""}:${workspace.focused?.opening ?? 0}:${workspace.tabs.length}`;

export async function importCloudCopy(copy: OpenedCloudCopy): Promise<void> {
  if (workspace.review !== null) {
    workspace.showAlert(REVIEW_OPEN());
    return;
  }
  const before = generation();
  const still = () => {
    if (generation() !== before) throw new Error(t("The open document changed. Try opening the cloud copy again.", "Açık belge değişti. Bulut kopyasını yeniden açmayı deneyin."));
  };
  const reading = decodeReadingData(copy.metadata);
  const record = (copy.document ?? {}) as CloudDocumentRecord;
  const provider: CloudProvider = isCloudProvider(copy.provider) ? copy.provider : isCloudProvider(record.provider) ? record.provider : "google";
  const display = providerInfo(provider).name;
  const id = `drive:${provider}:${String(record.id)}:${String(record.versionId)}`;

  const existing = await readRecord(id);
  still();
  if (existing) {
    const opened = await workspace.open({ name: existing.name, data: existing.data, restore: { id, key: existing.key } });
    opened?.showMessage(t("Opened your local working copy of this cloud version.", "Bu bulut sürümünün yerel çalışma kopyası açıldı."));
    return;
  }

  const notes = reading.notes ?? null;
  const marks = (notes?.marks as unknown[] | undefined) ?? [];
  const embedded = (notes?.embeddedMarks as unknown[] | undefined) ?? [];
  const ocr = (reading.ocr ?? []) as OcrPageResult[];
  const pdf = await loadPdf(copy.data);
  let pageCount: number;
  try {
    pageCount = pdf.pageCount;
  } finally {
    void pdf.destroy();
  }
  still();
  const invalid = t("That saved copy contains invalid Tarvik reading data.", "Bu kayıtlı kopya geçersiz Tarvik okuma verileri içeriyor.");
  if (!ocr.every((r) => validOcrResult(r, pageCount))) throw new Error(invalid);
  if ([...marks, ...embedded].some((m) => (m as { page: number }).page >= pageCount))
    throw new Error(t("The saved annotations refer to pages outside this PDF.", "Kayıtlı ek açıklamalar bu PDF'in dışındaki sayfalara başvuruyor."));

  if (ocr.length > 0) {
    await writeOcrResults(id, ocr, pageCount);
    still();
  }
  const stored: NotesRecord = {
    id,
    note: typeof notes?.note === "string" ? notes.note : "",
    marks,
    embeddedMarks: embedded,
    ...(notes?.measureScale !== undefined ? { measureScale: notes.measureScale } : {}),
    updatedAt: Date.now(),
  };
  await importNotesAndConversation(stored, (reading.chat as unknown[] | undefined) ?? []);
  still();

  const name = typeof copy.name === "string" && copy.name !== "" ? copy.name : "Cloud copy.pdf";
  const opened = await workspace.open({ name, data: copy.data, restore: { id, key: id, view: viewOf(reading.view) } });
  if (!opened || opened.source?.restore?.id !== id || opened.libraryId !== id)
    throw new Error(t("Couldn't open the saved PDF. Your existing library is unchanged.", "Kayıtlı PDF açılamadı. Mevcut kitaplığınız değişmedi."));
  const doc = opened.doc!;
  await saveChanges(
    id,
    { savedAt: Date.now(), pages: doc.pageCount, size: doc.data.length, name: doc.name, contentHash: doc.contentHash, savedHash: await contentHashOf(copy.savedPdf) },
    copy.savedPdf,
    undefined,
    stored,
  );
  storeCloudLink(id, record, provider);
  opened.showMessage(tt("Opened from {text} and saved in your local library.", "{text} üzerinden açıldı ve yerel kitaplığınıza kaydedildi.", { text: display }));
}
