// The PDF's own Text annotations (comment icons) become comment marks when a document opens;
// their pins replace the icons pdf.js would draw.

interface PdfAnnotation {
  id?: string;
  subtype?: string;
}

interface PdfPage {
  rotate?: number;
  getAnnotations(params?: unknown): Promise<PdfAnnotation[]>;
}

interface CommentsHost {
  allMarks(): { type: string; page: number; data: Record<string, unknown> }[];
  importComments(pageIndex: number, annotations: never[], rotation?: number): void;
  pageView(pageIndex: number): { div: HTMLElement } | null;
}

interface PdfSource {
  numPages: number;
  getPage(pageNumber: number): Promise<PdfPage>;
}

// pdf.js's prefix of annotation element ids (its AnnotationPrefix).
const ELEMENT_PREFIX = "pdfjs_internal_id_";

// Reads every page's annotations and takes over the Text ones; stops when `live` turns false.
export async function takeOverPdfComments(host: CommentsHost, pdf: PdfSource, live: () => boolean): Promise<void> {
  for (let n = 1; n <= pdf.numPages; n++) {
    let annotations: PdfAnnotation[];
    let rotation = 0;
    try {
      const page = await pdf.getPage(n);
      rotation = typeof page.rotate === "number" ? page.rotate : 0;
      annotations = await page.getAnnotations();
    } catch {
      continue;
    }
    if (!live()) return;
    if (annotations.some((a) => a.subtype === "Text")) {
      host.importComments(n - 1, annotations as never[], rotation);
      hidePdfCommentIcons(host, n - 1);
    }
  }
}

// Hides pdf.js's drawing of the Text annotations taken over on a page: the icon and its popup.
export function hidePdfCommentIcons(host: CommentsHost, pageIndex: number): void {
  const layer = host.pageView(pageIndex)?.div.querySelector(".annotationLayer");
  if (!layer) return;
  const ids = host
    .allMarks()
    .filter((m) => m.type === "comment" && m.page === pageIndex && typeof m.data.nativeId === "string")
    .map((m) => m.data.nativeId as string);
  if (ids.length === 0) return;
  const taken = new Set(ids);
  for (const element of Array.from(layer.querySelectorAll<HTMLElement>("[data-annotation-id]"))) {
    const id = element.getAttribute("data-annotation-id") ?? "";
    const controls = (element.getAttribute("aria-controls") ?? "").split(",").map((c) => c.trim().slice(ELEMENT_PREFIX.length));
    if (taken.has(id) || (id.startsWith("popup_") && taken.has(id.slice(6))) || controls.some((c) => taken.has(c))) {
      element.hidden = true;
      element.style.display = "none";
    }
  }
}
