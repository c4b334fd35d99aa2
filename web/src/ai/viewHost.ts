// The executor's host for a document view: its revisions and history, its marks, the page
// tool workers and the form functions. One assistant undo stack per view, emptied when the
// view's document changes.
import type { DocumentController } from "../workspace/documentController";
import { AssistantUndoStack, applyAssistantActions, type AssistantActionResult, type ExecutorHost } from "./executor";
import type { AssistantAction } from "./actions";
import { createPageManagerClient, createTextEditorClient } from "../pdfTools/documentClients";
import { pdfFormsClient } from "../pdfTools/clients";
import { learnFormTemplate } from "../smartForms/learning";
import { fillFormWithTemplate } from "../smartForms/facts";

const stacks = new WeakMap<DocumentController, AssistantUndoStack>();

export function assistantUndoStack(view: DocumentController): AssistantUndoStack {
  let stack = stacks.get(view);
  if (!stack) stacks.set(view, (stack = new AssistantUndoStack()));
  stack.bind(view.doc?.key ?? null);
  return stack;
}

async function idle(view: DocumentController): Promise<void> {
  for (let waited = 0; view.busy && waited < 120_000; waited += 50) await new Promise((r) => setTimeout(r, 50));
}

export function viewExecutorHost(view: DocumentController): ExecutorHost {
  const doc = () => view.doc;
  return {
    document: () => (doc()?.pdf.doc as never) ?? null,
    pageCount: () => doc()?.pageCount ?? 0,
    currentPage: () => view.view.page || 1,
    documentName: () => doc()?.name ?? "document.pdf",
    settle: () => idle(view),
    annotatedBytes: () => view.annotatedBytes(),
    async applyRevision(_name, bytes, options) {
      const ok = await view.applyRevision(bytes, { page: options.page, ...(options.pageMap ? { pageMap: options.pageMap } : {}) });
      return ok ? view.newestRevision() : null;
    },
    revisionState: (token) => view.revisionState(token),
    canUndoRevision: () => view.history.canUndo(),
    undoRevision: () => view.undoRevision(),
    marks: {
      all: () => view.marks.allMarks(),
      byId: (id) => view.marks.markById(id),
      // After a revision of the batch the marks join that history step instead of the editor's.
      change: (added, removed) => view.marks.changePageMarkup(added, removed, !view.inHistoryBatch),
      flush: () => view.marks.flush(),
      sync: () => view.marks.sync(),
    },
    pageManager: () => {
      const client = createPageManagerClient();
      return { inspect: (bytes) => client.inspect(bytes) as never, edit: (plan) => client.edit(plan), close: () => client.destroy() };
    },
    textEditor: () => {
      const client = createTextEditorClient();
      return { inspect: (bytes, page) => client.inspect(bytes, page, doc()?.password ?? null), replace: (line, text, fit, page) => client.replace(line, text, fit, page), close: () => client.close() };
    },
    forms: (() => {
      const client = pdfFormsClient();
      return {
        inspect: (bytes) => client.inspect(bytes),
        apply: (bytes, changes) => client.apply(bytes, changes),
        detect: (pages) => client.detect(pages),
        learn: ({ fields, pagesTextItems, title }) => learnFormTemplate({ fields: fields as never, pagesTextItems: pagesTextItems as never, title }),
        fill: ({ template, documents }) => fillFormWithTemplate({ template, documents }) as never,
      };
    })(),
    beginBatch: () => view.beginHistoryBatch(),
    endBatch: () => view.endHistoryBatch(),
    showPage: (page) => view.viewer.goToPage(page),
    refresh: () => view.marks.redraw(),
    status: (text) => view.notice(text),
    undoStack: assistantUndoStack(view),
  };
}

// The executor the AI panel is handed for a view.
export function viewExecutor(view: DocumentController): (actions: AssistantAction[]) => Promise<AssistantActionResult> {
  return (actions) => applyAssistantActions(viewExecutorHost(view), actions);
}

// "Permanent Redact…" on an action card: the batch's previews open as marks in the redaction
// workspace, on the page of the first.
export function viewRedaction(view: DocumentController): (regions: { page: number; rect: [number, number, number, number] }[]) => void {
  return (regions) => {
    if (regions.length === 0) return;
    void import("../redaction/openRedaction").then((m) => m.openRedaction(view, { page: regions[0].page, regions: regions.map((r) => ({ page: r.page, rect: [...r.rect] })), fromAnswer: true }));
  };
}
