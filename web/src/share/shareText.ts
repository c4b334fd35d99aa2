// What the share dialog sends: the text to share and the web share address of each destination.
export type ShareDestination = "whatsapp" | "x" | "mail" | "messages" | "linkedin";

export interface ShareContent {
  text: string;
  name: string;
  url?: string;
  title?: string;
  png?: Uint8Array;
  pdf?: () => Promise<Uint8Array>;
}

export type ShareKind = "document" | "snapshot" | "selection";

export function shareKind(content: ShareContent): ShareKind {
  if (content.png) return "snapshot";
  if (content.pdf) return "document";
  return "selection";
}

// Lone surrogate halves become U+FFFD.
export function wellFormed(text: string): string {
  let out = "";
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      out += text[i] + text[i + 1];
      i++;
    } else if (c >= 0xd800 && c <= 0xdfff) out += "\ufffd";
    else out += text[i];
  }
  return out;
}

export interface Citation {
  passage: string;
  fileName: string;
  page: number;
}

// A last line "file name · p. N", after a blank line or as the whole text.
export function splitCitation(text: string): Citation | null {
  const m = /(?:^|\n\s*\n)([^\n]+?) · p\. (\d+)\s*$/.exec(text);
  if (!m) return null;
  return { passage: text.slice(0, m.index).trim(), fileName: m[1].trim(), page: Number(m[2]) };
}

export function webAddress(content: ShareContent): string | null {
  return content.url && /^https?:\/\//i.test(content.url) ? content.url : null;
}

export function textToShare(content: ShareContent, includeFileName: boolean): string {
  if (shareKind(content) === "document") return webAddress(content) ?? content.name.replace(/-edited\.pdf$/i, "").replace(/\.pdf$/i, "");
  const citation = splitCitation(content.text);
  if (!citation) return content.text;
  let reference = content.title || "Page " + citation.page;
  if (content.title) reference += " " + citation.page;
  if (includeFileName && citation.fileName) reference += " · " + citation.fileName;
  return citation.passage ? citation.passage + "\n\n" + reference : reference;
}

const MESSENGER = "https://wa.me";
const X_INTENT = "https://x.com";
const NETWORK = "https://www.linkedin.com";

export function shareAddress(destination: ShareDestination, text: string, documentUrl: string | null): string {
  const encoded = encodeURIComponent(wellFormed(text));
  switch (destination) {
    case "whatsapp":
      return `${MESSENGER}/?text=${encoded}`;
    case "x":
      return `${X_INTENT}/intent/tweet?text=${encoded}`;
    case "mail":
      return `mailto:?body=${encoded}`;
    case "messages":
      return `sms:?body=${encoded}`;
    case "linkedin":
      return documentUrl ? `${NETWORK}/sharing/share-offsite/?url=${encodeURIComponent(wellFormed(documentUrl))}` : `${NETWORK}/feed/`;
  }
}

// The destinations shown on Linux for the content.
export function destinationsFor(content: ShareContent): ShareDestination[] {
  const kind = shareKind(content);
  if (kind === "document" && !webAddress(content)) return ["x"];
  return ["whatsapp", "x", "messages", "mail", "linkedin"];
}
