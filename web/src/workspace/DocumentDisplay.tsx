// A plain display of a document's pages: each page drawn when it comes into view, at the width
// of the pane. The viewer proper replaces it.
import { useEffect, useRef, useState } from "react";
import type { PDFDocumentProxy } from "pdfjs-dist";
import type { DocumentController } from "./documentController";
import { getPage } from "../pdf/loader";
import { t, tt } from "../i18n/i18n";
import { emitPageEvent, onPageEvent } from "../shell/pageEvents";

interface Size {
  width: number;
  height: number;
}

function PageCanvas({ doc, number, size, width, visible }: { doc: PDFDocumentProxy; number: number; size: Size; width: number; visible: boolean }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const height = Math.round((size.height / size.width) * width);
  useEffect(() => {
    if (!visible || !canvas.current || width <= 0) return;
    let cancelled = false;
    let task: { cancel(): void; promise: Promise<void> } | null = null;
    void (async () => {
      try {
        const page = await getPage(doc, number);
        if (cancelled || !canvas.current) return;
        const base = page.getViewport({ scale: 1 });
        const ratio = window.devicePixelRatio || 1;
        const viewport = page.getViewport({ scale: (width / base.width) * ratio });
        const target = canvas.current;
        target.width = Math.floor(viewport.width);
        target.height = Math.floor(viewport.height);
        const context = target.getContext("2d");
        if (!context) return;
        task = page.render({ canvas: target, canvasContext: context, viewport });
        await task.promise;
      } catch {
        // A page that cannot be drawn stays blank.
      }
    })();
    return () => {
      cancelled = true;
      task?.cancel();
      const target = canvas.current;
      if (target) {
        target.width = 0;
        target.height = 0;
      }
    };
  }, [doc, number, width, visible]);
  return (
    <div className="page" data-page={number} style={{ width, height }}>
      <canvas ref={canvas} style={{ width, height }} aria-label={tt("Page {n}", "Sayfa {n}", { n: number })} />
    </div>
  );
}

export function DocumentDisplay({ view, ready, focused, syncScroll }: { view: DocumentController; ready: boolean; focused: boolean; syncScroll: boolean }) {
  const doc = view.doc!;
  const pdf = doc.pdf.doc;
  const scroller = useRef<HTMLDivElement>(null);
  const [sizes, setSizes] = useState<Size[] | null>(null);
  const [width, setWidth] = useState(0);
  const [visible, setVisible] = useState<Set<number>>(new Set([view.view.page]));
  const restored = useRef(false);

  useEffect(() => {
    let live = true;
    restored.current = false;
    void (async () => {
      const out: Size[] = [];
      const first = await getPage(pdf, 1);
      const base = first.getViewport({ scale: 1 });
      for (let i = 0; i < doc.pageCount; i++) out.push({ width: base.width, height: base.height });
      if (live) setSizes(out);
      // The other sizes as they come.
      for (let n = 2; n <= Math.min(doc.pageCount, 400); n++) {
        const page = await getPage(pdf, n).catch(() => null);
        if (!live) return;
        if (!page) continue;
        const v = page.getViewport({ scale: 1 });
        out[n - 1] = { width: v.width, height: v.height };
      }
      if (live) setSizes(out.slice());
    })();
    return () => {
      live = false;
    };
  }, [pdf, doc.pageCount]);

  useEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const measure = () => setWidth(Math.max(120, Math.min(element.clientWidth - 48, 1100)));
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    const element = scroller.current;
    if (!element || !sizes || width === 0 || !ready) return;
    const observer = new IntersectionObserver(
      (entries) => {
        setVisible((before) => {
          const next = new Set(before);
          for (const entry of entries) {
            const number = Number((entry.target as HTMLElement).dataset.page);
            if (entry.isIntersecting) next.add(number);
            else next.delete(number);
          }
          return next;
        });
      },
      { root: element, rootMargin: "400px 0px" },
    );
    element.querySelectorAll(".page").forEach((p) => observer.observe(p));
    return () => observer.disconnect();
  }, [sizes, width, ready]);

  // The page shown: the one across the middle of the pane.
  const onScroll = () => {
    const element = scroller.current;
    if (!element) return;
    const middle = element.scrollTop + element.clientHeight / 3;
    let page = 1;
    for (const p of Array.from(element.querySelectorAll<HTMLElement>(".page"))) {
      if (p.offsetTop <= middle) page = Number(p.dataset.page);
      else break;
    }
    view.setPage(page);
    if (syncScroll && focused) {
      const range = element.scrollHeight - element.clientHeight;
      emitPageEvent("tarvik:pane-scroll", { from: view.id, fraction: range > 0 ? element.scrollTop / range : 0 });
    }
  };

  useEffect(() => {
    if (!syncScroll) return;
    return onPageEvent<{ from: string; fraction: number }>("tarvik:pane-scroll", (detail) => {
      if (focused || detail.from === view.id) return;
      const element = scroller.current;
      if (element) element.scrollTop = detail.fraction * (element.scrollHeight - element.clientHeight);
    });
  }, [syncScroll, focused, view.id]);

  // The stored page, once the layout exists.
  useEffect(() => {
    const element = scroller.current;
    if (!element || !sizes || width === 0 || restored.current) return;
    restored.current = true;
    const target = element.querySelector<HTMLElement>(`.page[data-page="${view.view.page}"]`);
    if (target && view.view.page > 1) element.scrollTop = target.offsetTop - 12;
  }, [sizes, width, view]);

  return (
    <div ref={scroller} className="document-display" onScroll={onScroll} tabIndex={-1}>
      {!sizes ? <p className="display-loading">{t("Loading…", "Yükleniyor…")}</p> : null}
      {sizes && width > 0
        ? sizes.map((size, i) => (
            <PageCanvas key={i} doc={pdf} number={i + 1} size={size} width={width} visible={ready && visible.has(i + 1)} />
          ))
        : null}
    </div>
  );
}
