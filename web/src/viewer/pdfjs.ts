// pdf.js's viewer component (event bus, link service, find controller, page viewer).
import "./pdfjsGlobal";
import "pdfjs-dist/web/pdf_viewer.css";

export { EventBus, LinkTarget, PDFFindController, PDFLinkService, PDFViewer, RenderingStates, ScrollMode, SpreadMode } from "pdfjs-dist/web/pdf_viewer.mjs";
