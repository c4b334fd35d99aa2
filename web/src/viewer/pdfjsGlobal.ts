// pdf.js's viewer component reads the display library from the global object when its module
// is evaluated: this module runs first.
import * as pdfjsLib from "pdfjs-dist";

(globalThis as unknown as { pdfjsLib: typeof pdfjsLib }).pdfjsLib = pdfjsLib;

export {};
