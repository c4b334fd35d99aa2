// The export files: plain text, Markdown, and a Word document of text runs only.
import { ExportError, FILE_TOO_LARGE, MAX_EXPORT_BYTES, baseName, type DocumentText, type ExportBlock } from "./extract";

export type TextFormat = "docx" | "txt" | "md";

const encoder = new TextEncoder();

export function toPlainText(text: DocumentText): string {
  const block = (b: ExportBlock) => (b.kind === "table" ? b.rows.map((r) => r.join("\t")).join("\n") : b.text);
  return text.pages.map((p) => p.blocks.map(block).join("\n\n")).join("\n\n\f\n\n") + "\n";
}

export const escapeMarkdown = (text: string) => text.replace(/&/g, "&amp;").replace(/[\\`*_{}[\]<>#|]/g, (ch) => `\\${ch}`);

export function toMarkdown(text: DocumentText): string {
  const row = (cells: string[]) => `| ${cells.map(escapeMarkdown).join(" | ")} |`;
  const block = (b: ExportBlock) => {
    if (b.kind === "paragraph") return (b.heading ? "# " : "") + escapeMarkdown(b.text);
    const [head, ...rest] = b.rows;
    return [row(head), row(head.map(() => "---")), ...rest.map(row)].join("\n");
  };
  return text.pages.map((p) => p.blocks.map(block).join("\n\n")).join("\n\n---\n\n") + "\n";
}

export async function toDocx(text: DocumentText, name: string): Promise<Uint8Array> {
  const { Document, HeadingLevel, Packer, PageBreak, Paragraph, Table, TableCell, TableRow, TextRun, WidthType } = await import("docx");
  const children: (InstanceType<typeof Paragraph> | InstanceType<typeof Table>)[] = [];
  text.pages.forEach((page, index) => {
    if (index > 0) children.push(new Paragraph({ children: [new PageBreak()] }));
    for (const b of page.blocks) {
      if (b.kind === "table") {
        children.push(
          new Table({
            width: { size: 100, type: WidthType.PERCENTAGE },
            rows: b.rows.map((r) => new TableRow({ children: r.map((cell) => new TableCell({ children: [new Paragraph({ children: [new TextRun(cell)] })] })) })),
          }),
        );
        continue;
      }
      const runs = b.text.split("\n").map((line, i) => new TextRun({ text: line, break: i > 0 ? 1 : undefined }));
      children.push(new Paragraph({ children: runs, spacing: { after: 140 }, ...(b.heading ? { heading: HeadingLevel.HEADING_1 } : {}) }));
    }
  });
  const document = new Document({
    creator: "Tarvik",
    title: baseName(name),
    styles: { default: { document: { run: { font: "Calibri", size: 22 } } } },
    sections: [{ children }],
  });
  const blob = await Packer.toBlob(document);
  return new Uint8Array(await blob.arrayBuffer());
}

export async function writeExportFile(text: DocumentText, format: TextFormat, name: string, signal?: AbortSignal): Promise<{ name: string; data: Uint8Array }> {
  if (signal?.aborted) throw Object.assign(new Error("Export cancelled."), { name: "AbortError" });
  const data = format === "txt" ? encoder.encode(toPlainText(text)) : format === "md" ? encoder.encode(toMarkdown(text)) : await toDocx(text, name);
  if (signal?.aborted) throw Object.assign(new Error("Export cancelled."), { name: "AbortError" });
  if (data.length > MAX_EXPORT_BYTES) throw new ExportError(FILE_TOO_LARGE);
  return { name: `${baseName(name)}.${format}`, data };
}
