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

// The first answer's first step would also pay for the first runs of the parser's and KaTeX's
// code (tens of milliseconds in one task): a short sample runs through them once, when idle.
const WARM_UP = "## A\n\nSome **text** with `code`, *a* [link](https://x.test), $$x^2$$ and (p. 1).\n\n- a\n- b\n\n1. c\n2. d\n\n> e\n\n```\nf\n```\n\n| g | h |\n|---|---|\n| 1 | 2 |\n";
if (typeof requestIdleCallback === "function") {
  requestIdleCallback(
    () => {
      try {
        for (const piece of piecesOf(WARM_UP)) ReactMarkdown({ children: piece.source, skipHtml: true, disallowedElements: DISALLOWED, remarkPlugins: REMARK_PLUGINS, rehypePlugins: REHYPE_PLUGINS });
      } catch {
        // Only a head start: the answer itself renders as ever.
      }
    },
    { timeout: 2000 },
  );
}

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

// Calls back with the time from the start of the next frame to the task after it.
function afterFrame(then: (ms: number) => void) {
  requestAnimationFrame(() => {
    const start = performance.now();
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      then(performance.now() - start);
    };
    channel.port2.postMessage(0);
  });
}

// Work per task while an answer comes in, so that the page stays responsive, and the least time
// between two renders of its growing end: every render also costs the browser a frame over the
// whole answer, so text arriving faster than that gathers in between.
const TASK_MS = 14;
const TAIL_MS = 33;
// The browser's frame after a step lays out and paints the blocks it settled, often for longer
// than the step took: a step settles no more than the last such frame says can be drawn in this
// time.
const FRAME_MS = 22;

// A text that may still be growing (`live`): finished blocks render once and stay, only the
// growing end renders again, and text arriving faster than it renders settles a task's worth at
// a time. What it shows once caught up is what AiMarkdown shows for the same text. A text never
// seen live renders whole.
export function StreamedMarkdown({ text, maxPage, onPage, live, onGrow }: Props & { live: boolean; onGrow?(): void }) {
  const components = usePageComponents(maxPage, onPage);
  const everLive = useRef(live);
  if (live) everLive.current = true;
  const stream = useRef<MarkdownStream | null>(null);
  const pace = useRef({ budget: 512, drawable: 1 << 20, began: -1, settled: 0, more: false, due: 0, frame: 0, step: 0, tick: 0, own: false });
  const grow = useRef(onGrow);
  grow.current = onGrow;
  const [tick, setTick] = useState(0);
  const whole = useMemo(() => (everLive.current ? [] : piecesOf(text)), [text]);

  const s = everLive.current ? (stream.current ??= new MarkdownStream()) : null;
  const p = pace.current;
  // Renders of its own (catching up, or a deferred growing end) draw further than the parent's
  // change did; only those follow the end.
  const own = tick !== p.tick;
  p.tick = tick;
  if (s && (p.more || (s.text !== text && performance.now() >= p.due))) {
    const settled = s.pieces.length;
    p.own = own;
    p.began = performance.now();
    p.more = s.update(text, p.budget);
    p.settled = s.pieces.length > settled ? s.pieces[s.pieces.length - 1].source.length : 0;
  }

  useLayoutEffect(() => {
    if (p.began < 0) return;
    const now = performance.now();
    const cost = now - p.began;
    p.began = -1;
    // Followed at the frame, where the layout it reads is done anyway, not in this task.
    const follow = p.own;
    const step = ++p.step;
    if (follow) requestAnimationFrame(() => p.step === step && grow.current?.());
    const settled = p.settled;
    if (settled > 0) p.budget = Math.min(p.drawable, Math.max(512, p.budget / 2, Math.min(1.5 * p.budget, (p.budget * TASK_MS) / Math.max(1, cost))));
    p.due = now + Math.max(TAIL_MS, 3 * (cost + p.frame));
    // The browser's frame after this render, from its start to the next task; blocks drawn for
    // the first time in it may change the answer's height once more.
    afterFrame((ms) => {
      p.frame = ms;
      if (settled > 0) {
        p.drawable = Math.min(1 << 20, Math.max(512, (settled * FRAME_MS) / Math.max(1, ms)));
        p.budget = Math.max(512, Math.min(p.budget, p.drawable));
      }
      // While more follows, the next step follows the end itself.
      if (p.step !== step || p.more || !follow) return;
      grow.current?.();
      afterFrame(() => p.step === step && grow.current?.());
    });
  });
  useEffect(
    () => () => {
      p.step = -1;
    },
    [p],
  );

  useEffect(() => {
    if (!s || (!p.more && s.text === text)) return;
    const wait = p.more ? 0 : p.due - performance.now();
    if (wait > 0) {
      const timer = setTimeout(() => setTick((t) => t + 1), wait);
      return () => clearTimeout(timer);
    }
    // The next part in a task of its own. While finished blocks wait, that task follows the frame
    // that draws this part (two parts drawn in one frame would make it twice as long), or 50 ms
    // when no frame comes by then (a hidden page, a late frame under load).
    let done = false;
    const next = () => {
      if (done) return;
      done = true;
      setTick((t) => t + 1);
    };
    const channel = new MessageChannel();
    channel.port1.onmessage = next;
    const frame = p.more ? requestAnimationFrame(() => channel.port2.postMessage(0)) : (channel.port2.postMessage(0), 0);
    const timer = p.more ? setTimeout(next, 50) : 0;
    return () => {
      done = true;
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      channel.port1.close();
    };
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
