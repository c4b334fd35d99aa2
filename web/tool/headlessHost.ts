// The executor's host without a page: revisions are byte versions, marks are records, and the
// clients call the page engine in this process. The driver's `apply` runs the real executor on it.
import type { ExecutorHost, RevisionToken } from "../src/ai/executor";
import { AssistantUndoStack } from "../src/ai/executor";
import type { DocumentMark } from "../src/marks/types";
import type { PageEngine } from "../src/engine/pageEngine";
import type { DocumentSource } from "../src/actionTools/pageText";
import type { PdfDocumentLike } from "../src/tables/tables";
import { learnFormTemplate } from "../src/smartForms/learning";
import { fillFormWithTemplate } from "../src/smartForms/facts";

type Doc = DocumentSource & PdfDocumentLike & { destroy?: () => Promise<void> };

export interface HeadlessHost extends ExecutorHost {
  bytes(): Uint8Array;
  records(): DocumentMark[];
  close(): Promise<void>;
}

export async function headlessHost(engine: PageEngine, input: Uint8Array, name: string, open: (bytes: Uint8Array) => Promise<Doc>): Promise<HeadlessHost> {
  const versions: { bytes: Uint8Array; token: RevisionToken }[] = [{ bytes: input, token: {} }];
  let doc = await open(input.slice());
  let marks: DocumentMark[] = [];
  let page = 1;
  const reopen = async () => {
    void doc.destroy?.();
    doc = await open(versions[versions.length - 1].bytes.slice());
  };
  const current = () => versions[versions.length - 1].bytes;
  let pagesPrimary: Uint8Array | null = null;
  let textBytes: Uint8Array | null = null;
  let batchStart = -1;
  return {
    document: () => doc,
    pageCount: () => doc.numPages,
    currentPage: () => Math.min(page, doc.numPages),
    documentName: () => name,
    settle: async () => undefined,
    annotatedBytes: async () => current().slice(),
    async applyRevision(_name, bytes, options) {
      const token = {};
      versions.push({ bytes: bytes.slice(), token });
      page = options.page || page;
      await reopen();
      if (options.pageMap) {
        const map = options.pageMap;
        marks = marks.flatMap((m) => (map[m.page + 1] === undefined ? [] : [{ ...m, page: map[m.page + 1] - 1 }]));
      }
      return token;
    },
    revisionState(token) {
      const at = versions.findIndex((v) => v.token === token);
      if (at < 1) return "gone";
      return at === versions.length - 1 ? "newest" : "older";
    },
    canUndoRevision: () => versions.length > 1,
    async undoRevision() {
      if (versions.length < 2) return false;
      versions.pop();
      await reopen();
      return true;
    },
    marks: {
      all: () => marks.slice(),
      byId: (id) => marks.find((m) => m.id === id),
      change(added, removed) {
        marks = [...marks.filter((m) => !removed.includes(m.id) && !added.some((a) => a.id === m.id)), ...added];
      },
      flush: async () => undefined,
      sync: () => undefined,
    },
    pageManager: () => ({
      async inspect(bytes) {
        pagesPrimary = bytes;
        return engine.inspectPdfPages(bytes) as never;
      },
      async edit(plan) {
        if (!pagesPrimary) throw new Error("Open a PDF before organizing its pages.");
        const primary = pagesPrimary;
        return engine.runWithAsyncAssets(() => engine.editPdfPages(primary, [], plan));
      },
    }),
    textEditor: () => {
      const session = engine.createPdfTextInspectionSession();
      return {
        async inspect(bytes, at) {
          textBytes = bytes;
          return session.load(bytes, at, null);
        },
        async replace(line, newText, fit, at) {
          const bytes = textBytes;
          if (!bytes) throw new Error("Choose a PDF page before editing its text.");
          return engine.runWithAsyncAssets(() => engine.replacePdfText(bytes, at, line.id, line.text, newText, { fitToOriginalWidth: fit }));
        },
        close: () => session.destroy(),
      };
    },
    forms: {
      inspect: async (bytes) => engine.inspectPdfForms(bytes),
      apply: (bytes, changes) => engine.runWithAsyncAssets(() => engine.applyPdfForms(bytes, changes)),
      detect: async (pages) => engine.detectFlatFormFields(pages),
      learn: ({ fields, pagesTextItems, title }) => learnFormTemplate({ fields: fields as never, pagesTextItems: pagesTextItems as never, title }),
      fill: ({ template, documents }) => fillFormWithTemplate({ template, documents }) as never,
    },
    // A batch's revisions become one version, as the view's history keeps one step.
    beginBatch() {
      batchStart = versions.length;
    },
    endBatch() {
      if (batchStart >= 1 && versions.length - batchStart > 1) versions.splice(batchStart, versions.length - batchStart - 1);
      batchStart = -1;
    },
    undoStack: new AssistantUndoStack(),
    bytes: current,
    records: () => marks.slice(),
    async close() {
      await doc.destroy?.();
    },
  };
}
