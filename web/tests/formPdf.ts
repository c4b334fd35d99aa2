// A small two-page form for the form tool tests: page 1 holds a text field and a check
// box beside printed prompts, page 2 is flat (prompts printed, no fields).
import { writePdf as build } from "./pdfBuild";

const stream = (text: string) => `<< /Length ${text.length} >>\nstream\n${text}\nendstream`;

const formXObject = (text: string) => `<< /Type /XObject /Subtype /Form /BBox [0 0 14 14] /Length ${text.length} >>\nstream\n${text}\nendstream`;

// `acroFormExtra` goes into the AcroForm dictionary (an XFA entry, say).
export function makeFormPdf(acroFormExtra = ""): Uint8Array {
  const page1 = "BT /F1 12 Tf 72 720 Td (Name:) Tj ET\nBT /F1 12 Tf 72 690 Td (I agree) Tj ET";
  const page2 = "BT /F1 12 Tf 72 720 Td (Phone: ______________) Tj ET\nBT /F1 12 Tf 72 690 Td (Email address:) Tj ET";
  return build([
    `<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R 7 0 R] /DA (/Helv 10 Tf 0 g) ${acroFormExtra}>> >>`,
    "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 8 0 R /Resources << /Font << /F1 5 0 R >> >> /Annots [6 0 R 7 0 R] >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 9 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /TU (Full name) /Rect [140 715 340 735] /P 3 0 R /F 4 /DA (/Helv 10 Tf 0 g) >>",
    "<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /Rect [140 685 154 699] /P 3 0 R /F 4 /AS /Off /V /Off /AP << /N << /Yes 10 0 R /Off 11 0 R >> >> >>",
    stream(page1),
    stream(page2),
    formXObject("0 0 m 14 14 l S"),
    formXObject(""),
  ]);
}
