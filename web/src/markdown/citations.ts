// Page citations in Markdown answers and notes: "(p. 3)", "(pp. 3-5)", "(page 3)", "(s. 3)".
import { fromMarkdown } from "mdast-util-from-markdown";
import { mathFromMarkdown } from "mdast-util-math";
import { math } from "micromark-extension-math";
import { visit, SKIP } from "unist-util-visit";
import type { Nodes, Parent, Root, Text } from "mdast";
import { normaliseMathDelimiters } from "./mathDelimiters";

const CITATION = /\((?:pp|pages|page|ss|p|s)\.?\s*(\d+)(?:\s*[-\u2013]\s*(\d+))?\)/gi;

// Inside these nothing is a citation.
const SKIPPED = new Set(["link", "linkReference", "code", "inlineCode", "math", "inlineMath", "html", "definition"]);

// A tree transform: citations in text become links to "#quenlowpdf-page-N".
export function linkPageCitations() {
  return (tree: Root) => {
    visit(tree, (node: Nodes, index, parent: Parent | undefined) => {
      if (SKIPPED.has(node.type)) return SKIP;
      if (node.type !== "text" || !parent || index === undefined) return;
      const text = (node as Text).value;
      const parts: Nodes[] = [];
      let last = 0;
      for (const m of text.matchAll(CITATION)) {
        if (m.index! > last) parts.push({ type: "text", value: text.slice(last, m.index) });
        parts.push({
          type: "link",
          url: `#quenlowpdf-page-${Number(m[1])}`,
          data: { hProperties: { "data-quenlowpdf-page": Number(m[1]) } },
          children: [{ type: "text", value: m[0] }],
        } as Nodes);
        last = m.index! + m[0].length;
      }
      if (parts.length === 0) return;
      if (last < text.length) parts.push({ type: "text", value: text.slice(last) });
      parent.children.splice(index, 1, ...(parts as Parent["children"]));
      return index + parts.length;
    });
  };
}

// The pages a text cites, ascending, within the document; the passage's page first.
export function answerSourcePages(text: string, pageCount: number, passagePage?: number): number[] {
  const pages = new Set<number>();
  if (passagePage !== undefined && passagePage >= 1 && passagePage <= pageCount) pages.add(passagePage);
  const stripped = normaliseMathDelimiters(text).replace(/\$\$[\s\S]*?\$\$/g, " ");
  const tree = fromMarkdown(stripped, { extensions: [math({ singleDollarTextMath: false })], mdastExtensions: [mathFromMarkdown()] });
  visit(tree, (node: Nodes) => {
    if (SKIPPED.has(node.type)) return SKIP;
    if (node.type !== "text") return;
    for (const m of node.value.matchAll(CITATION)) {
      const first = Number(m[1]);
      const lastPage = m[2] ? Number(m[2]) : first;
      if (first < 1 || first > pageCount || lastPage < first) continue;
      for (let p = first; p <= Math.min(lastPage, pageCount); p++) pages.add(p);
    }
  });
  return [...pages].sort((a, b) => a - b);
}
