// Markdown of answers and notes, which are untrusted text: raw HTML skipped, no images, links
// shown as their text only, page citations as buttons, "$$" mathematics through KaTeX with
// trust off.
import { Fragment, memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkBreaks from "remark-breaks";
import remarkMath from "remark-math";
import rehypeKatex from "rehype-katex";
import "katex/dist/katex.min.css";
import { linkPageCitations } from "./citations";
import { MarkdownStream, piecesOf, type Piece } from "./stream";
import { tt } from "../i18n/i18n";

interface Props {
  text: string;
  maxPage?: number;
  onPage?(page: number): void;
}

const PAGE_LINK = "#quenlowpdf-page-";
const KATEX = { trust: false, strict: "ignore", maxExpand: 1_000, maxSize: 20, throwOnError: false } as const;
const REMARK_PLUGINS = [remarkBreaks, [remarkMath, { singleDollarTextMath: false }], linkPageCitations] as NonNullable<Parameters<typeof ReactMarkdown>[0]["remarkPlugins"]>;
const REHYPE_PLUGINS = [[rehypeKatex, KATEX]] as NonNullable<Parameters<typeof ReactMarkdown>[0]["rehypePlugins"]>;
const DISALLOWED = ["img"];

function pageComponents(maxPage: number | undefined, onPage: (page: number) => void): Components {
  return {
    a({ href, children }) {
      const page = href?.startsWith(PAGE_LINK) ? Number(href.slice(PAGE_LINK.length)) : NaN;
      if (Number.isInteger(page) && page >= 1 && (maxPage === undefined || page <= maxPage)) {
        return (
          <button type="button" className="page-ref" title={tt("Go to page {n}", "{n}. sayfaya git", { n: page })} data-quenlowpdf-page={page} onClick={() => onPage(page)}>
            {children}
          </button>
        );
      }
      return <span>{children}</span>;
    },
  };
}

// Text whose mathematics is already rewritten for the renderer.
export const Rendered = memo(function Rendered({ source, components }: { source: string; components: Components }) {
  return (
    <ReactMarkdown skipHtml disallowedElements={DISALLOWED} unwrapDisallowed={false} remarkPlugins={REMARK_PLUGINS} rehypePlugins={REHYPE_PLUGINS} components={components}>
      {source}
    </ReactMarkdown>
  );
});

export function usePageComponents(maxPage: number | undefined, onPage: Props["onPage"]): Components {
  const latest = useRef(onPage);
  latest.current = onPage;
  return useMemo(() => pageComponents(maxPage, (page) => latest.current?.(page)), [maxPage]);
}

// Rendered in pieces of finished blocks, each exactly as inside the whole.
export function AiMarkdown({ text, maxPage, onPage }: Props) {
  const components = usePageComponents(maxPage, onPage);
  const pieces = useMemo(() => piecesOf(text), [text]);
  return <MarkdownPieces pieces={pieces} components={components} />;
}

// Work per task while an answer streams in, so that the page stays responsive.
const TASK_MS = 25;

// A text that may still be growing (`live`): finished blocks render once and stay, only the
// growing end renders again, and new text settles a task's worth at a time. What it shows once
// caught up is what AiMarkdown shows for the same text. A text never seen live renders whole.
export function StreamedMarkdown({ text, maxPage, onPage, live }: Props & { live: boolean }) {
  const components = usePageComponents(maxPage, onPage);
  const everLive = useRef(live);
  if (live) everLive.current = true;
  const stream = useRef<MarkdownStream | null>(null);
  const pace = useRef({ perChar: 0.01, began: -1, chars: 0, due: 0, more: false });
  const [, setTick] = useState(0);
  const whole = useMemo(() => (everLive.current ? [] : piecesOf(text)), [text]);

  const s = everLive.current ? (stream.current ??= new MarkdownStream()) : null;
  const p = pace.current;
  if (s && (s.text !== text || p.more) && performance.now() >= p.due) {
    const settled = s.pieces.length;
    p.began = performance.now();
    p.more = s.update(text, Math.min(1 << 20, Math.max(512, TASK_MS / p.perChar)));
    p.chars = s.pieces.slice(settled).reduce((sum, piece) => sum + piece.source.length, 0) + (s.tail?.source.length ?? 0);
  }

  useLayoutEffect(() => {
    if (p.began < 0) return;
    const cost = performance.now() - p.began;
    p.began = -1;
    if (p.chars >= 256) p.perChar = Math.max(1e-4, (p.perChar + cost / p.chars) / 2);
    // A growing end too long to render every frame waits twice its cost between renders.
    p.due = cost > TASK_MS ? performance.now() + 2 * cost : 0;
  });

  useEffect(() => {
    if (!s || (!p.more && s.text === text)) return;
    const wait = p.due - performance.now();
    if (wait > 0) {
      const timer = setTimeout(() => setTick((t) => t + 1), wait);
      return () => clearTimeout(timer);
    }
    // The next part in a task of its own, not bound to frames.
    const channel = new MessageChannel();
    channel.port1.onmessage = () => setTick((t) => t + 1);
    channel.port2.postMessage(0);
    return () => channel.port1.close();
  });

  if (!s) return <MarkdownPieces pieces={whole} components={components} />;
  return <MarkdownPieces pieces={s.tail && s.tail.source.trim() !== "" ? [...s.pieces, s.tail] : s.pieces} components={components} />;
}

// Pieces of one text side by side as the whole renders them: blocks apart by a line break.
export function MarkdownPieces({ pieces, components }: { pieces: readonly Piece[]; components: Components }) {
  return (
    <div className="ai-markdown">
      {pieces.map((piece, k) => (
        <Fragment key={piece.start}>
          {k > 0 ? "\n" : null}
          <Rendered source={piece.source} components={components} />
        </Fragment>
      ))}
    </div>
  );
}
