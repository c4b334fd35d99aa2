// A growing Markdown text split into pieces that render on their own exactly as they do inside
// the whole: the finished top-level blocks, kept once rendered, and the still-growing end.
import { fromMarkdown } from "mdast-util-from-markdown";
import { normaliseWithCuts } from "./mathDelimiters";

export interface Piece {
  // Offset of the piece in the text, and its text with mathematics rewritten for the renderer.
  start: number;
  source: string;
}

// Line starts of the top-level blocks after the first whose first line is complete: once such
// a line is there, the blocks before it are closed for good, whatever follows.
export function blockStarts(text: string, tree: ReturnType<typeof fromMarkdown>): number[] {
  const starts: number[] = [];
  const children = tree.children;
  for (let k = 1; k < children.length; k++) {
    const at = children[k].position?.start.offset;
    const before = children[k - 1].position?.end.offset;
    if (at === undefined || before === undefined) continue;
    const line = text.lastIndexOf("\n", at - 1) + 1;
    if (line === 0 || line < before || text.indexOf("\n", at) < 0) continue;
    starts.push(line);
  }
  return starts;
}

export class MarkdownStream {
  // Finished pieces, in order, covering the text up to the length of `settledText`.
  pieces: Piece[] = [];
  // The rest; null while finished blocks wait to be settled first.
  tail: Piece | null = null;
  text = "";
  private settledText = "";

  // Takes the current text and settles at most about `budget` characters of new finished
  // blocks (more when a single block is longer). Answers whether finished text is left for a
  // later call.
  update(text: string, budget: number): boolean {
    this.text = text;
    if (!text.startsWith(this.settledText)) this.rewind(text);
    // A link definition reaches links anywhere in the text: such a text renders whole.
    if (text.includes("]:")) {
      this.pieces = [];
      this.settledText = "";
      this.tail = { start: 0, source: normaliseWithCuts(text, fromMarkdown(text), []).out };
      return false;
    }
    let window = Math.max(1, budget);
    for (;;) {
      const from = this.settledText.length;
      const lineEnd = from + window >= text.length ? -1 : text.indexOf("\n", from + window);
      const end = lineEnd < 0 ? text.length : lineEnd + 1;
      const part = text.slice(from, end);
      const tree = fromMarkdown(part);
      const { out, cuts } = normaliseWithCuts(part, tree, blockStarts(part, tree));
      const whole = end === text.length;
      if (cuts.length > 0) {
        const cut = cuts[cuts.length - 1];
        this.pieces = [...this.pieces, { start: from, source: out.slice(0, cut.outAt) }];
        this.settledText = text.slice(0, from + cut.at);
        this.tail = whole ? { start: from + cut.at, source: out.slice(cut.outAt) } : null;
        return !whole;
      }
      if (whole) {
        this.tail = { start: from, source: out };
        return false;
      }
      window *= 2;
    }
  }

  // The text changed before its end (an answer's hidden parts, a replaced sentence): the
  // pieces still matching stay.
  private rewind(text: string) {
    let keep = 0;
    while (keep < this.pieces.length) {
      const from = this.pieces[keep].start;
      const to = this.pieces[keep + 1]?.start ?? this.settledText.length;
      if (!text.startsWith(this.settledText.slice(from, to), from)) break;
      keep++;
    }
    const kept = this.pieces[keep]?.start ?? this.settledText.length;
    this.pieces = this.pieces.slice(0, keep);
    this.settledText = this.settledText.slice(0, kept);
    this.tail = null;
  }
}

// A whole text as pieces of about `budget` characters: the parser's cost grows with the text
// it holds times the lists and quotes it closes, so short parts keep a long answer linear.
export function piecesOf(text: string, budget = 4096): Piece[] {
  const stream = new MarkdownStream();
  while (stream.update(text, budget));
  return stream.tail && stream.tail.source.trim() !== "" ? [...stream.pieces, stream.tail] : stream.pieces;
}
