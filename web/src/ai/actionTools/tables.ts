// Tables for the assistant's extract_table action: the table reader's finder over the document.
import { findTables, type FoundTable, type PdfDocumentLike } from "../../tables/tables";

export type ExtractedTable = FoundTable;

export async function extractTables(doc: PdfDocumentLike, options: { page?: number; query?: string } = {}): Promise<ExtractedTable[]> {
  try {
    return await findTables(doc, options);
  } catch {
    return [];
  }
}
