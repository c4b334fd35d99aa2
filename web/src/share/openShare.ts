// The share dialog's callers: the whole document, a passage with its page reference, or text.
import type { DocumentController } from "../workspace/documentController";

async function dialog() {
  return import("./ShareDialog");
}

export async function shareDocument(view: DocumentController): Promise<void> {
  const doc = view.doc;
  if (!doc) return;
  const m = await dialog();
  await m.openShareDialog({ text: doc.name, name: doc.name, url: doc.sourceUrl, pdf: async () => (await view.freezeForTool()).bytes });
}

// A passage followed by its citation line, which the dialog splits off.
export async function sharePassage(view: DocumentController, passage: string, page: number): Promise<void> {
  const m = await dialog();
  await m.openShareDialog({ text: `${passage}\n\n${view.name} · p. ${page}`, name: view.name, url: view.doc?.sourceUrl });
}

export async function shareText(text: string, name: string): Promise<void> {
  const m = await dialog();
  await m.openShareDialog({ text, name });
}
