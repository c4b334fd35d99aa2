// Assistants write mathematics as \( \), \[ \], $ $ or $$ $$; the renderer knows only "$$".
// This rewrites the others into "$$" without touching code, raw HTML, link targets or web
// addresses, and keeps display blocks inside their block quote or list item.
import { fromMarkdown } from "mdast-util-from-markdown";
import type { Nodes, Root } from "mdast";

interface Container {
  start: number;
  end: number;
  prefix: string;
  depth: number;
}

const PROTECTED = new Set(["code", "inlineCode", "html", "definition"]);
const LIST_MARKER = /^(?:[-+*]|\d{1,9}[.)])[ \t]*/;
const WEB_ADDRESS = /https?:\/\/[^\s<>]+/y;

function structure(text: string, tree: Root): { protectedAt: Map<number, number>; containers: Container[] } {
  const protectedAt = new Map<number, number>();
  const containers: Container[] = [];
  // Iterative walk: deep nesting in hostile text must not exhaust the stack.
  const stack: { node: Nodes; prefix: string; depth: number }[] = [{ node: tree, prefix: "", depth: 0 }];
  while (stack.length > 0) {
    const { node, prefix, depth } = stack.pop()!;
    const start = node.position?.start.offset;
    const end = node.position?.end.offset;
    if (PROTECTED.has(node.type)) {
      if (start !== undefined && end !== undefined && end > start) protectedAt.set(start, Math.max(end, protectedAt.get(start) ?? 0));
      continue;
    }
    let ownPrefix = prefix;
    let ownDepth = depth;
    if ((node.type === "blockquote" || node.type === "listItem") && start !== undefined && end !== undefined) {
      const padded = prefix.padEnd(Math.max(prefix.length, (node.position?.start.column ?? 1) - 1), " ");
      if (node.type === "blockquote") {
        ownPrefix = padded + "> ";
        ownDepth = depth + 1;
      } else {
        const marker = LIST_MARKER.exec(text.slice(start, Math.min(text.length, start + 40)));
        ownPrefix = padded + " ".repeat(marker ? marker[0].length : 2);
      }
      containers.push({ start, end, prefix: ownPrefix, depth: ownDepth });
    }
    const children = "children" in node ? (node.children as Nodes[]) : [];
    for (let k = children.length - 1; k >= 0; k--) stack.push({ node: children[k], prefix: ownPrefix, depth: ownDepth });
  }
  containers.sort((a, b) => a.start - b.start);
  return { protectedAt, containers };
}

// The innermost container around an offset: containers are in document order, parents first,
// so it is the last one starting at or before the offset that still holds it.
function containerAt(containers: Container[], at: number): Container | null {
  let low = 0;
  let high = containers.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (containers[mid].start <= at) low = mid + 1;
    else high = mid;
  }
  for (let k = low - 1; k >= 0; k--) if (at < containers[k].end) return containers[k];
  return null;
}

function withoutQuoteMarkers(content: string, depth: number): string {
  if (depth === 0) return content;
  const lines = content.split("\n");
  for (let k = 1; k < lines.length; k++) {
    let line = lines[k];
    for (let d = 0; d < depth; d++) {
      const m = /^[ \t]*>[ ]?/.exec(line);
      if (!m) break;
      line = line.slice(m[0].length);
    }
    lines[k] = line;
  }
  return lines.join("\n");
}

const collapseBreaks = (s: string) => s.replace(/\s*\n\s*/g, " ");

function longestRun(s: string, ch: string): number {
  let best = 0;
  let run = 0;
  for (const c of s) {
    run = c === ch ? run + 1 : 0;
    best = Math.max(best, run);
  }
  return best;
}

function displayBlock(content: string, prefix: string): string {
  return `\n${prefix}$$\n${prefix}${content.replace(/\n/g, "\n" + prefix)}\n${prefix}$$\n${prefix}`;
}

// For every "(", the index just past its matching ")" (backslash escapes respected), or -1:
// one pass, so that text full of unmatched "](" stays linear.
function matchingParens(text: string): Int32Array {
  const ends = new Int32Array(text.length).fill(-1);
  const open: number[] = [];
  for (let k = 0; k < text.length; k++) {
    const c = text[k];
    if (c === "\\") k++;
    else if (c === "(") open.push(k);
    else if (c === ")" && open.length > 0) ends[open.pop()!] = k + 1;
  }
  return ends;
}

// Where the closing "\)" or "\]" starts, skipping escaped characters; -1 when there is none.
function closingEscape(text: string, from: number, close: string): number {
  for (let k = from; k < text.length - 1; k++) {
    if (text[k] !== "\\") continue;
    if (text[k + 1] === close) return k;
    k++;
  }
  return -1;
}

export function normaliseMathDelimiters(text: string): string {
  return normalise(text, fromMarkdown(text), []).out;
}

export interface Cut {
  // Where the text is cut, and where the output is cut with it.
  at: number;
  outAt: number;
}

// The same rewriting of a text already parsed (without extensions), telling which of the given
// cuts (ascending offsets at line starts between top-level blocks) the rewriting passes cleanly:
// nothing rewritten runs across it and nothing before it waits for a closing mark. Before such a
// cut the output is what the text up to it gives alone, whatever follows.
export function normaliseWithCuts(text: string, tree: Root, cuts: readonly number[]): { out: string; cuts: Cut[] } {
  return normalise(text, tree, cuts);
}

function normalise(text: string, tree: Root, cuts: readonly number[]): { out: string; cuts: Cut[] } {
  const { protectedAt, containers } = structure(text, tree);
  const clean: Cut[] = [];
  let next = 0;
  // A link's "(" without its ")" so far may close beyond any later cut.
  let waiting = false;
  let out = "";
  let i = 0;
  const n = text.length;
  let parens: Int32Array | null = null;
  const done = () => ({ out, cuts: clean });
  while (i < n) {
    while (next < cuts.length && cuts[next] <= i) {
      if (cuts[next] === i && !waiting) clean.push({ at: i, outAt: out.length });
      next++;
    }
    const guarded = protectedAt.get(i);
    if (guarded !== undefined) {
      out += text.slice(i, guarded);
      i = guarded;
      continue;
    }
    const c = text[i];
    if ((c === "h" || c === "H") && (i === 0 || !/[A-Za-z0-9]/.test(text[i - 1]))) {
      WEB_ADDRESS.lastIndex = i;
      const address = WEB_ADDRESS.exec(text);
      if (address) {
        out += address[0];
        i += address[0].length;
        continue;
      }
    }
    if (c === "(" && i > 0 && text[i - 1] === "]") {
      parens ??= matchingParens(text);
      const end = parens[i];
      if (end > 0) {
        out += text.slice(i, end);
        i = end;
        continue;
      }
      waiting = true;
    }
    if (c === "\\" && i + 1 < n) {
      const next = text[i + 1];
      if (next === "(" || next === "[") {
        const display = next === "[";
        const container = containerAt(containers, i);
        const prefix = container?.prefix ?? "";
        const close = closingEscape(text, i + 2, display ? "]" : ")");
        if (close >= 0) {
          const content = withoutQuoteMarkers(text.slice(i + 2, close), container?.depth ?? 0).trim();
          out += display ? displayBlock(content, prefix) : `$$${collapseBreaks(content)}$$`;
          i = close + 2;
          continue;
        }
        // Never closed: the rest is shown literally, as code.
        const rest = text.slice(i);
        if (display) {
          const fence = "`".repeat(Math.max(3, longestRun(rest, "`") + 1));
          if (out !== "" && !out.endsWith("\n")) out += "\n" + prefix;
          out += `${fence}tex\n${rest}\n${prefix}${fence}`;
          if (rest.endsWith("\n")) out += "\n";
        } else {
          const flat = collapseBreaks(rest);
          const ticks = "`".repeat(longestRun(flat, "`") + 1);
          out += `${ticks} ${flat.trimEnd()} ${ticks}`;
          if (rest.endsWith("\n")) out += "\n";
        }
        return done();
      }
      out += text.slice(i, i + 2);
      i += 2;
      continue;
    }
    if (c === "$" && text[i + 1] === "$") {
      const close = text.indexOf("$$", i + 2);
      if (close < 0) {
        out += text.slice(i);
        return done();
      }
      const raw = text.slice(i + 2, close);
      // Only blanks and quote markers before it on its line, only blanks after the closing one.
      let before = i - 1;
      while (before >= 0 && (text[before] === " " || text[before] === "\t" || text[before] === ">")) before--;
      const atLineStart = before < 0 || text[before] === "\n";
      let after = close + 2;
      while (after < n && (text[after] === " " || text[after] === "\t")) after++;
      const aloneAfter = after >= n || text[after] === "\n" || text[after] === "\r";
      const container = containerAt(containers, i);
      const content = withoutQuoteMarkers(raw, container?.depth ?? 0).trim();
      if (content !== "" && ((atLineStart && aloneAfter) || raw.includes("\n"))) out += displayBlock(content, container?.prefix ?? "");
      else out += text.slice(i, close + 2);
      i = close + 2;
      continue;
    }
    if (c === "$" && i + 1 < n && !/\s/.test(text[i + 1])) {
      const close = text.indexOf("$", i + 1);
      if (close >= i + 2 && !text.slice(i + 1, close).includes("\n") && !/\s/.test(text[close - 1]) && !/[0-9$]/.test(text[close + 1] ?? "")) {
        out += `$$${text.slice(i + 1, close)}$$`;
        i = close + 1;
        continue;
      }
    }
    out += c;
    i++;
  }
  return done();
}
