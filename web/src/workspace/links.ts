// Link text the page accepts as an address to open.

// An http or https address from typed, dropped or pasted text, or null.
export function linkFromText(text: string): URL | null {
  const value = text.trim();
  if (value === "" || /\s/.test(value)) return null;
  const hostAndPort = /^[^/:?#]+:\d+(?:[/?#]|$)/.test(value);
  const hasScheme = /^[a-z][a-z0-9+.-]*:/i.test(value) && !hostAndPort;
  let url: URL;
  try {
    url = new URL(hasScheme ? value : `https://${value}`);
  } catch {
    return null;
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return null;
  if (!hasScheme && !url.hostname.includes(".")) return null;
  return url;
}

// The first address of a URI list (comment lines start with "#").
export function firstUri(list: string): string | null {
  for (const line of list.split(/\r?\n/)) {
    const entry = line.trim();
    if (entry !== "" && !entry.startsWith("#")) return entry;
  }
  return null;
}

export function isPdfFile(file: { type: string; name: string }): boolean {
  return file.type === "" || file.type === "application/pdf" || /\.pdf$/i.test(file.name);
}
