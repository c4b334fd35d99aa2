// Form values filled in the viewer reach the file through pdf.js's save, which writes the
// values but leaves their drawing to the reader: a form with NeedAppearances keeps it and
// loses the appearances of the fields typed in, and check boxes and radio buttons keep
// theirs only for the reader to make again (poppler cannot: their font is not in the form).
// Readers that draw what the file holds then show those fields empty. The forms worker
// draws every such widget for its value and turns the flag off once none relies on it.
import { pdfFormsClient } from "../pdfTools/clients";

// pdf.js keys a form widget's storage entry by its object reference: "12R", or "12R3" for a
// later generation. Editors have keys of their own.
const WIDGET_KEY = /^(\d+)R\d*$/;

export function filledWidgets(keys: Iterable<string>): number[] {
  const out: number[] = [];
  for (const key of keys) {
    const m = WIDGET_KEY.exec(key);
    if (m) out.push(Number(m[1]));
  }
  return out;
}

// The saved bytes with the filled widgets' appearances. A form the engine does not change
// (signed, locked, damaged) keeps pdf.js's bytes, which hold the values.
export async function withFieldAppearances(bytes: Uint8Array, widgets: number[]): Promise<Uint8Array> {
  if (widgets.length === 0) return bytes;
  try {
    return await pdfFormsClient().apply(bytes, { appearances: widgets });
  } catch (error) {
    console.warn("Form field appearances were left to the reader:", error);
    return bytes;
  }
}
