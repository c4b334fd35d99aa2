// Answers arriving in pieces: finished blocks are rendered once and kept, only the growing end
// renders again, and whatever has arrived shows exactly as the same text rendered whole.
import { describe, expect, it } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { renderToStaticMarkup } from "react-dom/server";
import { AiMarkdown, MarkdownPieces, Rendered, StreamedMarkdown, usePageComponents } from "../src/markdown/AiMarkdown";
import { normaliseMathDelimiters } from "../src/markdown/mathDelimiters";
import { MarkdownStream, piecesOf, type Piece } from "../src/markdown/stream";

const ANSWERS: [string, string][] = [
  ["a fence with blank lines and math inside", "Intro (p. 1).\n\n```python\nx = 1\n\n# not a heading\ny = '$a$ \\\\(b\\\\)'\n```\n\nAfter the code (p. 2).\n"],
  ["a fence never closed", "Text.\n\n````\ncode\n\nmore code\n"],
  ["$$ over lines with a blank line", "Before.\n\n$$\na + b\n\n= c\n$$\n\nAfter $x$ and $$y$$ inline.\n"],
  ["\\[ \\] across paragraphs, in a list and a quote", "Lead \\[x\n\n= 1\\] tail.\n\n- item \\[\n  y^2\n  \\]\n- next\n\n> quote \\[z\n> = 2\\]\n\nend\n"],
  ["an opening \\( closed much later", "Start \\(a\n\nmiddle paragraph\n\n- list\n\nclose b\\) done.\n\nlast\n"],
  ["an opening \\( never closed", "Start \\(a\n\nmiddle (p. 2)\n\nend\n"],
  ["an opening $$ never closed", "Cost $$ grows\n\nsecond\n\nthird\n"],
  ["a pipe table against text", "| a | b |\n|---|---|\n| 1 | 2 (p. 1) |\ntext right after\n\n| c |\n|---|\n\nafter\n"],
  ["nested loose lists", "1. first\n\n   - inner a\n\n   - inner b\n\n     continued\n\n2. second\n\n- other list\n- tight\n\nPlain.\n\n  indented plain\n"],
  ["lists ending and restarting", "- a\n- b\n\n\n- c\n\npara\n- d\n* e\n\n3. three\n4. four\n"],
  ["paragraphs a list may or may not interrupt", "para\n2. not a list\n\npara\n1. a list\n\npara\n- list\n\npara\n-\n\ntext\n"],
  ["setext headings and breaks", "Title\n=====\n\nSub\n---\n\nfoo\n***\n\nbar\n***baz\n\n* * *\n"],
  ["citations in code, links and text", "See (p. 3), (pp. 2-4) and (page 5).\n\n`(p. 3)` and [a (p. 2) link](https://x.test/(p.1)).\n\n    (p. 4) in code\n\n(s. 2) ends\n"],
  ["a link target across blocks", "See [this](a (p. 1)\n\nmore) and (p. 2).\n\nlast\n"],
  ["a reference defined later", "Use [the ref][r] and [r].\n\nMiddle.\n\n[r]: https://example.test/r\n\nAfter [r].\n"],
  ["raw HTML blocks", "<div>\n$x$\n</div>\n\n<pre>\n\nin pre\n\n</pre>\n\nafter <b>bold</b>\n"],
  ["quotes with lazy lines", "> quoted\nlazy line\n\n> > deep\n> back\n\nout\n"],
  ["headings right after text, dollars and money", "para\n# Head $x$\nmore\n## Next\n$$a$$ at start\n\ncosts $5 and $6\n\n$$\nb\n$$\n"],
  ["hard breaks and CRLF", "line one  \r\nline two\\\r\nline three\r\n\r\n- a\r\n- b\r\n\r\nend\r\n"],
  ["an indented code block after a paragraph", "para\n\n    code\n\n\n    more code\nnot code\n\n~~~\nfence\n~~~\n"],
];

const WHOLE = new Set(["an opening \\( never closed", "an opening $$ never closed", "a reference defined later"]);

// Deterministic delta sizes from 1 to 9.
function splits(text: string, seed: number): string[] {
  const out: string[] = [];
  let state = seed;
  for (let at = 0; at < text.length; ) {
    state = (state * 1103515245 + 12345) % 2147483648;
    const size = 1 + (state % 9);
    out.push(text.slice(at, at + size));
    at += size;
  }
  return out;
}

function Pieces({ pieces }: { pieces: readonly Piece[] }) {
  return <MarkdownPieces pieces={pieces} components={usePageComponents(9, undefined)} />;
}

// The text rendered in one go: the reference every way of rendering it in pieces must meet.
function Whole({ text }: { text: string }) {
  return (
    <div className="ai-markdown">
      <Rendered source={normaliseMathDelimiters(text)} components={usePageComponents(9, undefined)} />
    </div>
  );
}

const whole = (text: string) => renderToStaticMarkup(<Whole text={text} />);

describe("MarkdownStream", () => {
  it.each(ANSWERS)("%s: every arrived text shows as it does whole", (name, answer) => {
    for (const [seed, budget] of [
      [7, 1],
      [11, 40],
    ]) {
      const stream = new MarkdownStream();
      let text = "";
      for (const delta of splits(answer, seed)) {
        text += delta;
        // A small budget settles a little per call, so that the rest waits for later calls.
        let more = stream.update(text, budget);
        while (more) {
          expect(stream.tail).toBeNull();
          more = stream.update(text, budget);
        }
        const pieces = stream.tail && stream.tail.source.trim() !== "" ? [...stream.pieces, stream.tail] : stream.pieces;
        expect(renderToStaticMarkup(<Pieces pieces={pieces} />), JSON.stringify(text)).toBe(whole(text));
      }
      // Text rendered whole from its start: a definition, or an opening in the first block never closed.
      if (!WHOLE.has(name)) expect(stream.pieces.length).toBeGreaterThan(0);
    }
  });

  it("settles a long answer block by block within its budget, and starts over where the text changed", () => {
    const sections = Array.from({ length: 40 }, (_, i) => `## Part ${i}\n\nText of part ${i} (p. 1) with $x_${i}$.\n\n- a\n- b\n\n`).join("");
    const stream = new MarkdownStream();
    let calls = 1;
    while (stream.update(sections, 120)) calls++;
    expect(calls).toBeGreaterThan(sections.length / 200);
    expect(stream.pieces.length).toBe(calls);
    for (const piece of stream.pieces) expect(piece.source.length).toBeLessThan(200);
    expect(stream.tail?.source).toBe("- a\n- b\n\n");

    // An earlier part replaced: the pieces before it stay as they are, the rest settles again.
    const at = sections.indexOf("Text of part 20");
    const changed = sections.slice(0, at) + "Other t" + sections.slice(at + 1);
    const before = stream.pieces.slice();
    const kept = before.filter((_, k) => (before[k + 1]?.start ?? Infinity) <= at).length;
    expect(kept).toBeGreaterThan(5);
    while (stream.update(changed, 120));
    for (let k = 0; k < kept; k++) expect(stream.pieces[k]).toBe(before[k]);
    expect(stream.pieces[kept]).not.toBe(before[kept]);
    expect(renderToStaticMarkup(<Pieces pieces={[...stream.pieces, stream.tail!]} />)).toBe(whole(changed));
  });
});

describe("AiMarkdown", () => {
  it("renders a long answer in pieces as one render does", () => {
    const points = Array.from({ length: 300 }, (_, i) => `- point ${i} \\(x_${i}\\) (p. 2)\n\n> note\n\n`).join("");
    // (A link definition would have it render whole.)
    const answer = points + ANSWERS.filter(([name]) => name !== "a reference defined later").map(([, text]) => text).join("\n\n");
    expect(piecesOf(answer).length).toBeGreaterThan(3);
    expect(renderToStaticMarkup(<AiMarkdown text={answer} maxPage={9} />)).toBe(whole(answer));
  });
});

describe("StreamedMarkdown", () => {
  async function settle(container: HTMLElement, expected: string) {
    for (let k = 0; k < 200 && container.innerHTML !== expected; k++) {
      await act(async () => {
        await new Promise((r) => setTimeout(r, 5));
      });
    }
  }

  it.each(ANSWERS)("%s: streamed, then finished, shows what one render shows", async (_, answer) => {
    const once = document.createElement("div");
    const streamed = document.createElement("div");
    const a = createRoot(once);
    const b = createRoot(streamed);
    await act(async () => a.render(<Whole text={answer} />));
    let text = "";
    for (const delta of splits(answer, 5)) {
      text += delta;
      await act(async () => b.render(<StreamedMarkdown text={text} maxPage={9} live />));
    }
    await act(async () => b.render(<StreamedMarkdown text={answer} maxPage={9} live={false} />));
    await settle(streamed, once.innerHTML);
    expect(streamed.innerHTML).toBe(once.innerHTML);
    a.unmount();
    b.unmount();
  });

  it("keeps finished blocks as they are and its page buttons working", async () => {
    const container = document.createElement("div");
    const root = createRoot(container);
    const pages: number[] = [];
    const onPage = (n: number) => pages.push(n);
    let text = "First paragraph (p. 2).\n\n";
    await act(async () => root.render(<StreamedMarkdown text={text} maxPage={9} onPage={onPage} live />));
    text += "Second paragraph.\n\n";
    await act(async () => root.render(<StreamedMarkdown text={text} maxPage={9} onPage={onPage} live />));
    const first = container.querySelector("p");
    for (const more of ["Third ", "paragraph ", "(p. 3).\n\n- a list", "\n- item\n\nEnd."]) {
      text += more;
      // A new handler each time, as a parent's render gives.
      await act(async () => root.render(<StreamedMarkdown text={text} maxPage={9} onPage={(n) => onPage(n)} live />));
    }
    await settle(container, whole(text));
    expect(container.querySelector("p")).toBe(first);
    expect(container.querySelectorAll("p")).toHaveLength(4);
    const buttons = container.querySelectorAll<HTMLButtonElement>("button.page-ref");
    expect([...buttons].map((b) => b.textContent)).toEqual(["(p. 2)", "(p. 3)"]);
    buttons.forEach((b) => b.click());
    expect(pages).toEqual([2, 3]);
    root.unmount();
  });
});
