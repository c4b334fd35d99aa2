// Dynamic strings are translated through templates: a dictionary key with placeholders whose
// English pattern is matched against the whole text.

// The keys shared with the dictionaries of every release; later entries are the page's own.
export const TEMPLATE_KEYS: readonly string[] = [
  " at {text}. Your provider controls usage and charges.",
  "Step 2 — Start recommended model ({n} GB RAM)",
  "First run downloads {text}; works offline after:",
  "{n} pages ready. Save the extracted PDF.",
  "{n} pages ready. Choose Done to apply them to this document.",
  "{n} changes",
  "Font used: {font}.",
  "Edit paragraph: {text}",
  "PDF page {n}",
  "Preparing page {n} of {total}…",
  "Page {n}",
  "Connected as {email}",
  "Page {n} of {total}",
  "Sheet {n} of {m}",
  "{n} saved PDFs · No sign-in required",
  "Go to page {n}",
  "Go to page {1}, {2} matches",
  "Select page {n}",
  "Prepared page {n}",
  "Edit PDF · Page {n}",
  "Sign page {n}",
  "Place signature on page {n}",
  "Remove file {n}",
  "Action {n}",
  "Pages for step {n}",
  "Rotation for step {n}",
  "OCR language for step {n}",
  "Move step {n} up",
  "Move step {n} down",
  "Remove step {n}",
  "Remove redaction {n}",
  "Remove marked area {n}",
  "File {n} of {total}",
  " · step {n} of {total}",
  " · page {n}",
  "{n} of {total}",
  "{n} pages · {count} selected",
  "Page {n} · area {count}",
  "Page {n} · {count} of {total} completed",
  "{n} marked areas",
  "{n} annotations",
  "Page {1}: {2} matches",
  "{1} pages",
  "{1} pages selected",
  "From {1} PDFs · select pages to move, rotate, extract or delete",
  "Page {1} of {2}{3} · Source: {4}",
  " · Rotated {1}°",
  "Choose an insertion position between 0 and {1}.",
  "Choose pages between 1 and {1}.",
  "{1} · {2} pages",
  "{1} · page {2}",
  "Inserted {1} page",
  "Inserted {1} pages",
  "Duplicate page {1}",
  "Delete page {1}",
  "Ready to apply: {1} page in edited PDF",
  "Ready to apply: {1} pages in edited PDF",
  "Ready to save: {1} extracted page",
  "Ready to save: {1} extracted pages",
  "{1} prepared pages",
  "{1} extracted pages",
  "{1} pages ready. Check the PDF preview, then save.",
  "Showing {1}–{2} of {3} pages",
  "Use the page range box above to select across all {1} pages",
  "Insert after page {1}",
  "Drop to insert after page {1}",
  "{1} MB · Reduced {2}%",
  "Set colour: {1}",
  "Original PDF page {1}",
  "Edited PDF page {1}",
  "Text width reduced by {1}%.",
  "{1} changes kept. Save a separate PDF copy.",
  "Reading page {1} of {2}…",
  "Up to {1} pages per run. Use a range for longer documents.",
  "Recognised {1} words on 1 page. Text is ready to select and search.",
  "Recognised {1} words on {2} pages. Text is ready to select and search.",
  "{1} of {2} PDFs ready. Only completed files are included in the ZIP.",
  "Page {1} placement preview",
  "Signature field detected on page {1}",
  "Possible signature area on page {1}",
  "Cryptographically intact ({1} signatures).",
  "Fill from saved facts ({1})",
  "Auto-detected and created {1} interactive AcroForm fields from flat page text.",
  "Indexed {1} supporting document(s) with line & coordinate provenance.",
  "Generated and saved {1} batch-filled PDFs.",
  // The page's own dynamic strings.
  "{n} saved PDF · No sign-in required",
  "Indexed {n} of {total}",
  "Matching pages {n}–{m} of {total}",
  "{count} match",
  "{count} matches",
  "{text} (Ctrl {n})",
  "Close tab {text}",
  "Opening {text}…",
  "“{text}” isn't a PDF.",
  "“{text}” is protected. Enter its password to open it.",
  "Couldn't open “{text}”. {1}",
  "Couldn't open that link. {1}",
  "Couldn't download from {text}. The site may not allow it.",
  "The server responded with {n}.",
  "Remove “{text}” from Tarvik's library? Its saved copy and recognised text will be removed. Files saved outside Tarvik are not affected.",
  "Remove {n} PDFs from Tarvik's library? Their saved copies and recognised text will be removed. Files saved outside Tarvik are not affected.",
  "{n}m ago",
  "{n}h ago",
  "{n}d ago",
  "{1} · p. {n}",
  "Snapshot · Page {n}",
  "{n} KB",
  "{n} MB",
  "{n} B",
  "Couldn't show page {n}.",
  "Goes to “{text}”, selected in Zotero. Your notes and highlights are included, and Zotero looks up the paper’s details.",
  "Saved to Zotero as “{text}”.",
  "{n} item, {count} with a PDF · live from Zotero",
  "{n} items, {count} with a PDF · live from Zotero",
  "Page {n} is not in this document.",
  "Auto-detected and created {n} interactive AcroForm fields from flat page text.",
  "Learned {n} fields ({count} AST calculation rule) · Verified {m}/{m} property fuzz tests · Review mappings before filling.",
  "Learned {n} fields ({count} AST calculation rules) · Verified {m}/{m} property fuzz tests · Review mappings before filling.",
  "Learned {n} fields ({count} AST calculation rule) · Verification failed: {text} · Review mappings before filling.",
  "Learned {n} fields ({count} AST calculation rules) · Verification failed: {text} · Review mappings before filling.",
  "Auto-filled {1} of {total} fields ({2} from documents, {3} calculated, {4} flagged for review).",
  "Indexed {n} supporting document(s) with line & coordinate provenance.",
  "Generated and saved {n} batch-filled PDFs.",
  "Fill from saved facts ({n})",
  "Fuzz Self-Verification: {m}/{m} passed",
  "{n}/{total} checks passed",
  "Ready ({n}/{total})",
  "Export supports up to {n} pages at a time.",
  "{n} page has no text (pages {text}). Run OCR first, or export the available text with those pages left empty.",
  "{n} pages have no text (pages {text}). Run OCR first, or export the available text with those pages left empty.",
  "Saved {text}.",
  "Connected as {email}.",
  "Tarvik {text} is available",
  "Tarvik {text} is available.",
  "Download Tarvik {text}",
  "Tarvik {text} is available to download.",
  "Last checked {text}",
  "Download {text}",
  "Copy saved to {text}.",
  "{text} needs app setup before it can connect. Your local PDFs are still available.",
  "{text} connected",
  "Save copy to {text}",
  "Browse {text} for PDF…",
  "Open any PDF from your {text} below, or browse subfolders directly.",
  "Open {text} Web",
  "PDFs in {text}",
  "Open {text}",
  "Connect {text} to browse and open PDFs from your synced cloud folder, or save annotated copies.",
  "Detected {text} accounts on this computer:",
  "Couldn't connect {text}.",
  "Connect {text}",
  "Open {text} in Browser",
  "Opened from {text} and saved in your local library.",
  "Go to page {n}, {count} matches",
  "Selected area from {text}",
  "Exported {text}",
  "The answer suggests changes to this PDF ({text}). Nothing has changed yet.",
  "Cryptographically signed ({1} ({2})) and opened.",
  // The redaction workspace.
  "Saved as “{text}”",
  "“{text}” still appears once outside your marks.",
  "“{text}” still appears {n} times outside your marks.",
  "“{text}” appears one more time.",
  "“{text}” appears {n} more times.",
  "Select match: {text}",
  "Mark all ({n})",
  "Apply {n} redactions?",
  "Page {n} became an image so the marked content could be removed; its text can no longer be selected.",
  "Removed from the copy: {text}.",
  "A line on page {n} was aligned to the left margin.",
  "{n} form fields and all their appearances and values were removed.",
  "Hidden data removed: {text}.",
];

const COUNT = new Set(["n", "total", "count", "m"]);
const PLACEHOLDER = /\{(n|total|count|font|text|email|m|[1-4])\}/g;

export function placeholdersOf(text: string): string[] {
  return Array.from(text.matchAll(PLACEHOLDER), (m) => m[1]);
}

function escape(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

interface Compiled {
  key: string;
  names: string[];
  pattern: RegExp;
}

function compile(key: string): Compiled {
  const names: string[] = [];
  let source = "";
  let last = 0;
  for (const m of key.matchAll(PLACEHOLDER)) {
    source += escape(key.slice(last, m.index));
    source += COUNT.has(m[1]) ? "(\\d[\\d,.]*)" : "([\\s\\S]*?)";
    names.push(m[1]);
    last = m.index! + m[0].length;
  }
  source += escape(key.slice(last));
  return { key, names, pattern: new RegExp(`^${source}$`) };
}

let compiled: Compiled[] | null = null;

export function fill(template: string, values: Record<string, string | number>): string {
  return template.replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

// The translation of a whole English text through the first template that matches it.
export function translateByTemplate(english: string, dictionary: Record<string, string>): string | null {
  compiled ??= TEMPLATE_KEYS.map(compile);
  for (const template of compiled) {
    const match = template.pattern.exec(english);
    if (!match) continue;
    const translated = dictionary[template.key];
    if (typeof translated !== "string") return null;
    const values: Record<string, string> = {};
    template.names.forEach((name, i) => {
      values[name] = match[i + 1];
    });
    return fill(translated, values);
  }
  return null;
}

const COLOURS = ["yellow", "green", "blue", "pink", "red"];
const COLOUR_TEXT = /^(Highlight|Change to) (yellow|green|blue|pink|red)( \(H\))?$/;

// "Highlight {colour}" and "Change to {colour}", optionally with " (H)".
export function translateColourPhrase(english: string, dictionary: Record<string, string>): string | null {
  const match = COLOUR_TEXT.exec(english);
  if (!match || !COLOURS.includes(match[2])) return null;
  const verb = dictionary[`${match[1]} {color}`];
  if (typeof verb !== "string") return null;
  const name = match[2];
  const capital = name[0].toUpperCase() + name.slice(1);
  const colour = dictionary[capital] ?? dictionary[name] ?? capital;
  const shown = colour.charAt(0).toLocaleUpperCase() + colour.slice(1);
  return verb.replace("{color}", shown) + (match[3] ?? "");
}
