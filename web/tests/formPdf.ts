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

// A one-page form of five kinds as an office suite writes it: NeedAppearances true, text
// fields whose appearances draw nothing (one already holding "Ada"), a radio group and a
// check box with captions but no font to draw them in (DA without Tf), and a combo box.
// Object numbers: 4 "name", 5 "date", 6 "given" (Ada), 7 the group "colour" with the
// widgets 8 (red) and 9 (blue), 10 "agree", 11 "country".
export const FIVE_KINDS = { name: 4, date: 5, given: 6, red: 8, blue: 9, agree: 10, country: 11 };

export function makeFiveKindsFormPdf(): Uint8Array {
  const labels = [
    [72, 712, "Name"],
    [72, 682, "Date"],
    [72, 652, "Given name"],
    [92, 622, "Red"],
    [152, 622, "Blue"],
    [92, 592, "I agree"],
    [72, 562, "Country"],
  ] as const;
  const page = labels.map(([x, y, text]) => `BT /F1 11 Tf ${x} ${y} Td (${text}) Tj ET`).join("\n");
  const empty = (w: number, h: number) => formXObjectSized(w, h, "/Tx BMC EMC");
  const text = (t: string, rect: string, value: string, ap: number) =>
    `<< /Type /Annot /Subtype /Widget /FT /Tx /T (${t}) /Rect [${rect}] /P 3 0 R /F 4 /DA (0.3 0.3 0.3 rg /Helv 11 Tf) /V (${value}) /AP << /N ${ap} 0 R >> >>`;
  const radio = (rect: string, state: string, on: number) =>
    `<< /Type /Annot /Subtype /Widget /Parent 7 0 R /Rect [${rect}] /P 3 0 R /F 4 /DA (0 g) /MK << /CA (l) >> /AS /Off /AP << /N << /${state} ${on} 0 R /Off 18 0 R >> >> >>`;
  return build([
    "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R 6 0 R 7 0 R 10 0 R 11 0 R] /NeedAppearances true /DR << /Font << /Helv 12 0 R >> >> >> >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 13 0 R /Resources << /Font << /F1 12 0 R >> >> /Annots [4 0 R 5 0 R 6 0 R 8 0 R 9 0 R 10 0 R 11 0 R] >>",
    text("name", "150 705 350 725", "", 14),
    text("date", "150 675 350 695", "", 15),
    text("given", "150 645 350 665", "Ada", 16),
    "<< /FT /Btn /Ff 49152 /T (colour) /V /Off /Kids [8 0 R 9 0 R] >>",
    radio("72 618 86 632", "red", 17),
    radio("132 618 146 632", "blue", 17),
    "<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /Rect [72 588 86 602] /P 3 0 R /F 4 /DA (0 g) /MK << /CA (4) >> /V /Off /AS /Off /AP << /N << /Yes 17 0 R /Off 18 0 R >> >> >>",
    "<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 131072 /T (country) /Rect [150 555 350 575] /P 3 0 R /F 4 /DA (0.3 0.3 0.3 rg /Helv 11 Tf) /Opt [(France) (Germany) (Italy)] /V () /AP << /N 19 0 R >> >>",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    stream(page),
    empty(200, 20),
    empty(200, 20),
    empty(200, 20),
    formXObjectSized(14, 14, "0 0 0 rg 3 3 8 8 re f"),
    formXObjectSized(14, 14, ""),
    empty(200, 20),
  ]);
}

function formXObjectSized(w: number, h: number, text: string) {
  return `<< /Type /XObject /Subtype /Form /BBox [0 0 ${w} ${h}] /Length ${text.length} >>\nstream\n${text}\nendstream`;
}
