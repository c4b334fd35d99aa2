// "Redact PDF": marks on a preview of the document frozen when the workspace opened, removed
// for good from a new copy by the security worker, and saved only when the copy's proof
// verifies. The document itself never changes.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { t, tt } from "../i18n/i18n";
import type { PreviewImage } from "../pdf/pagePreview";
import { cancelledText, isAbort, securityErrorSentence } from "../toolDialogs/rules";
import type { DocumentController } from "../workspace/documentController";
import { ToolRefusal, type FrozenCopy, type SavedToolCopy } from "../workspace/toolResults";
import {
  ZOOM_STEPS,
  addMarks,
  emptyHistory,
  findMatches,
  markMatches,
  marksFromRegions,
  marksFromAnswerRegions,
  pageTextModel,
  previewBox,
  previewPixelRatio,
  proofName,
  record,
  rectFromPreview,
  clipRect,
  redactedName,
  redo,
  repetitions,
  undo,
  wordMarks,
  wordSpan,
  type Mark,
  type MarkHistory,
  type Match,
  type NewMark,
  type PageText,
  type Region,
  type SearchKind,
} from "./redactionModel";
import { redactionNoticeLines } from "./redactionNotices";
import { reportRedaction, setRedactionMarker } from "./redactionState";
import { setReviewUndo } from "../organiser/organiserState";
import "./redaction.css";

export interface RedactionTool {
  inspect(bytes: Uint8Array, operation: "redact", signal?: AbortSignal): Promise<unknown>;
  redact(bytes: Uint8Array, regions: unknown[], signal?: AbortSignal, onProgress?: (progress: unknown) => void): Promise<unknown>;
}

export interface PreviewSource {
  load(bytes: Uint8Array): Promise<number>;
  render(page: number, scaleFor?: (width: number, height: number) => number): Promise<PreviewImage>;
  release(image: PreviewImage | null): void;
  destroy(): void;
}

export type ProofSaveAnswer = "saved" | "downloaded" | "cancelled";

export interface Proof {
  verdict: string;
  html: string;
  summary: string;
}

interface Outcome {
  bytes: Uint8Array;
  notices: string[];
  proof: Proof;
  redactionMs: number;
}

interface Props {
  view: Pick<DocumentController, "freezeForTool" | "saveToolCopy">;
  tool: RedactionTool;
  startPage: number;
  initialRegions?: Region[];
  fromSelection?: boolean;
  // The regions are the assistant's redaction previews.
  fromAnswer?: boolean;
  openCopy(copy: SavedToolCopy, bytes: Uint8Array): Promise<void>;
  saveProof(name: string, html: string): Promise<ProofSaveAnswer>;
  // The page preview (one per document shown: the original, then the copy).
  createPreview: () => PreviewSource;
  onClose(): void;
}

type Phase = "loading" | "refused" | "marking" | "confirming" | "removing" | "checking" | "saving" | "result" | "opening";

const LOCKED: ReadonlySet<Phase> = new Set(["confirming", "saving", "opening"]);

const limitNotice = () => t("Up to 200 marks per copy", "Kopya başına en fazla 200 işaret");
const quoted = (text: string) => (text.length > 60 ? `${text.slice(0, 59)}…` : text);

function outcomeOf(answer: unknown): Outcome {
  const a = (answer ?? {}) as Record<string, unknown>;
  const proof = (a.proof ?? {}) as Record<string, unknown>;
  if (!(a.bytes instanceof Uint8Array)) throw new Error(t("Couldn't prepare this PDF.", "Bu PDF hazırlanamadı."));
  return {
    bytes: a.bytes,
    notices: Array.isArray(a.notices) ? a.notices.map(String) : [],
    proof: { verdict: String(proof.verdict ?? ""), html: typeof proof.html === "string" ? proof.html : "", summary: String(proof.summary ?? "") },
    redactionMs: Number(a.redactionMs) || 0,
  };
}

const stepOf = (progress: unknown) => {
  const value = typeof progress === "string" ? progress : ((progress as { step?: unknown; phase?: unknown } | null)?.step ?? (progress as { phase?: unknown } | null)?.phase);
  return value === "removing" || value === "checking" ? value : null;
};

const inField = (target: EventTarget | null) =>
  target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement || (target instanceof HTMLElement && target.isContentEditable);

interface Drag {
  x: number;
  y: number;
  word: number;
  mark: number | null;
  nowX: number;
  nowY: number;
}

export function RedactionWorkspace({ view, tool, startPage, initialRegions, fromSelection, fromAnswer, openCopy, saveProof, createPreview, onClose }: Props) {
  const [phase, setPhase] = useState<Phase>("loading");
  const [message, setMessage] = useState(() => t("Checking PDF…", "PDF denetleniyor…"));
  const [pages, setPages] = useState<PageText[]>([]);
  const [history, setHistory] = useState<MarkHistory>(emptyHistory());
  const [selected, setSelected] = useState<number | null>(null);
  const [page, setPage] = useState(startPage);
  const [image, setImage] = useState<PreviewImage | null>(null);
  const [previewFailed, setPreviewFailed] = useState(false);
  const [zoom, setZoom] = useState(3);
  const [fitWidth, setFitWidth] = useState(0);
  const [drag, setDrag] = useState<Drag | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const [query, setQuery] = useState("");
  const [kind, setKind] = useState<SearchKind>("text");
  const [wholeWords, setWholeWords] = useState(false);
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [proof, setProof] = useState<Proof | null>(null);
  const [proofOpen, setProofOpen] = useState(false);
  const [proofMessage, setProofMessage] = useState("");
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const [saved, setSaved] = useState<SavedToolCopy | null>(null);
  const [copyImage, setCopyImage] = useState<PreviewImage | null>(null);
  const [copyFailed, setCopyFailed] = useState(false);

  const frozen = useRef<FrozenCopy | null>(null);
  const work = useRef<AbortController | null>(null);
  const preview = useRef<PreviewSource | null>(null);
  const copyPreview = useRef<PreviewSource | null>(null);
  const alive = useRef(true);
  const ids = useRef(0);
  const nextId = useCallback(() => ++ids.current, []);
  const surface = useRef<HTMLDivElement>(null);
  const stageBox = useRef<HTMLDivElement>(null);
  const confirmCancel = useRef<HTMLButtonElement>(null);
  const phaseRef = useRef(phase);
  phaseRef.current = phase;

  const marks = history.present;
  const pageText = pages.find((p) => p.page === page) ?? null;
  const pageCount = Math.max(pages.length, 1);
  const markable = phase === "marking";

  // --- start: inspect, load the preview, take the initial regions ----------------------------
  useEffect(() => {
    alive.current = true;
    const controller = new AbortController();
    work.current = controller;
    preview.current = createPreview();
    void (async () => {
      try {
        const copy = await view.freezeForTool();
        frozen.current = copy;
        const [inspection] = await Promise.all([
          tool.inspect(copy.bytes, "redact", controller.signal),
          preview.current?.load(copy.bytes).catch(() => {
            if (alive.current) setPreviewFailed(true);
          }),
        ]);
        if (!alive.current) return;
        const model = pageTextModel(inspection);
        setPages(model);
        setPage((p) => Math.min(Math.max(1, p), Math.max(1, model.length)));
        let notice = "";
        if (initialRegions?.length) {
          const added = addMarks([], fromAnswer ? marksFromAnswerRegions(model, initialRegions) : marksFromRegions(model, initialRegions, fromSelection === true), nextId, true);
          if (added.refused) notice = limitNotice();
          else setHistoryNow(emptyHistory(added.marks));
        }
        setMessage(notice);
        setPhase("marking");
      } catch (error) {
        if (!alive.current) return;
        setPhase("refused");
        setMessage(error instanceof ToolRefusal ? error.message : securityErrorSentence(error));
      } finally {
        if (work.current === controller) work.current = null;
      }
    })();
    return () => {
      alive.current = false;
      controller.abort();
      work.current?.abort();
      work.current = null;
      preview.current?.destroy();
      preview.current = null;
      copyPreview.current?.destroy();
      copyPreview.current = null;
    };
    // Once, when the workspace opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // --- the page preview ------------------------------------------------------------------------
  useLayoutEffect(() => {
    const box = stageBox.current;
    if (!box) return;
    const measure = () => setFitWidth(Math.max(0, box.clientWidth - 16));
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(box);
    return () => observer.disconnect();
  }, [phase === "loading"]);

  const fitted = fitWidth > 0 ? fitWidth : 800;
  const shownWidth = Math.round(fitted * ZOOM_STEPS[zoom]);

  useEffect(() => {
    const drawer = preview.current;
    if (!drawer || phase === "loading" || phase === "refused" || previewFailed || !pages.length) return;
    let cancelled = false;
    const ratio = globalThis.devicePixelRatio || 1;
    void drawer
      .render(page, (width, height) => {
        const cssScale = shownWidth / width;
        return cssScale * previewPixelRatio(shownWidth, height * cssScale, ratio);
      })
      .then(
        (drawn) => {
          if (cancelled || !alive.current) return drawer.release(drawn);
          setImage((old) => {
            drawer.release(old);
            return drawn;
          });
        },
        (error: unknown) => {
          if (!cancelled && alive.current && !(error instanceof Error && error.message === "cancelled")) setPreviewFailed(true);
        },
      );
    return () => {
      cancelled = true;
    };
    // The phase matters only for leaving the start.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [page, shownWidth, pages, previewFailed, phase === "loading"]);

  useEffect(
    () => () => {
      setImage((old) => {
        if (old) URL.revokeObjectURL(old.url);
        return null;
      });
      setCopyImage((old) => {
        if (old) URL.revokeObjectURL(old.url);
        return null;
      });
    },
    [],
  );

  // --- marks and their history ---------------------------------------------------------------
  // The history as last set, so that changes made in one event build on each other.
  const historyRef = useRef(history);
  const setHistoryNow = useCallback((next: MarkHistory) => {
    historyRef.current = next;
    setHistory(next);
  }, []);

  const change = useCallback(
    (next: (current: Mark[]) => { marks: Mark[]; refused?: boolean }) => {
      const h = historyRef.current;
      const r = next(h.present);
      setMessage(r.refused ? limitNotice() : "");
      if (r.marks !== h.present) setHistoryNow(record(h, r.marks));
    },
    [setHistoryNow],
  );

  const addNew = useCallback((incoming: NewMark[]) => change((current) => addMarks(current, incoming, nextId)), [change, nextId]);

  const removeMark = useCallback(
    (id: number) => {
      change((current) => ({ marks: current.filter((m) => m.id !== id) }));
      setSelected((s) => (s === id ? null : s));
    },
    [change],
  );

  const step = useCallback(
    (direction: "undo" | "redo") => {
      if (phaseRef.current !== "marking") return;
      const h = historyRef.current;
      setHistoryNow(direction === "undo" ? undo(h) : redo(h));
      setSelected(null);
      setMessage("");
    },
    [setHistoryNow],
  );

  // The menu's Undo steps the marks back while the workspace is open.
  useEffect(() => {
    setReviewUndo(() => step("undo"));
    return () => setReviewUndo(null);
  }, [step]);

  // The test build's driver marks regions as a selection in the viewer would.
  useEffect(() => {
    setRedactionMarker((regions, selection) => {
      if (phaseRef.current !== "marking") return;
      addNew(marksFromRegions(pages, regions, selection));
    });
    return () => setRedactionMarker(null);
  }, [pages, addNew]);

  // --- find and mark ---------------------------------------------------------------------------
  const matches: Match[] = useMemo(
    () => (kind === "text" && query.trim() === "" ? [] : findMatches(pages, { kind, query, wholeWords }, marks)),
    [pages, kind, query, wholeWords, marks],
  );

  const markFound = (list: Match[]) => {
    change((current) => markMatches(current, pages, list, nextId));
    setChosen(new Set());
  };

  const repeated = useMemo(() => repetitions(pages, marks), [pages, marks]);

  const findAndMark = (text: string) => {
    setKind("text");
    setQuery(text);
    setWholeWords(true);
    setChosen(new Set());
  };

  // --- applying --------------------------------------------------------------------------------
  const apply = async () => {
    const copy = frozen.current;
    if (!copy || !marks.length) return;
    const controller = new AbortController();
    work.current = controller;
    setPhase("removing");
    setMessage(t("Removing marked content…", "İşaretli içerik kaldırılıyor…"));
    setProof(null);
    let result: Outcome;
    try {
      const answer = await tool.redact(
        copy.bytes,
        marks.map((m) => ({ page: m.page, rect: [...m.rect] })),
        controller.signal,
        (progress) => {
          const next = stepOf(progress);
          if (!alive.current || !next) return;
          setPhase(next);
          setMessage(next === "removing" ? t("Removing marked content…", "İşaretli içerik kaldırılıyor…") : t("Checking the copy…", "Kopya denetleniyor…"));
        },
      );
      result = outcomeOf(answer);
    } catch (error) {
      if (!alive.current) return;
      setPhase("marking");
      setMessage(isAbort(error) ? cancelledText() : securityErrorSentence(error));
      return;
    } finally {
      if (work.current === controller) work.current = null;
    }
    if (!alive.current) return;
    setProof(result.proof);
    // Whichever path made it, a copy whose proof did not pass is never saved.
    if (result.proof.verdict !== "verified") {
      setPhase("marking");
      setMessage(t("The redaction proof did not pass, so no copy was saved. Your original is unchanged.", "Karartma kanıtı geçmediği için kopya kaydedilmedi. Özgün dosyanız değişmedi."));
      return;
    }
    setPhase("saving");
    setMessage(t("Saving copy…", "Kopya kaydediliyor…"));
    let copySaved: SavedToolCopy | null;
    try {
      copySaved = await view.saveToolCopy(copy, redactedName(copy.name), result.bytes, t("Save redacted copy", "Karartılmış kopyayı kaydet"));
    } catch (error) {
      if (!alive.current) return;
      setPhase("marking");
      setMessage(error instanceof ToolRefusal ? error.message : t("Couldn't save the PDF copy.", "PDF kopyası kaydedilemedi."));
      return;
    }
    if (!alive.current) return;
    if (!copySaved) {
      setPhase("marking");
      setMessage(t("Save cancelled.", "Kaydetme iptal edildi."));
      return;
    }
    setOutcome(result);
    setSaved(copySaved);
    setPhase("result");
    setMessage("");
    void showCopy(result.bytes);
  };

  const showCopy = async (bytes: Uint8Array) => {
    copyPreview.current?.destroy();
    const drawer = createPreview();
    copyPreview.current = drawer;
    setCopyFailed(false);
    try {
      const count = await drawer.load(bytes.slice());
      const drawn = await drawer.render(Math.min(page, count));
      if (!alive.current || copyPreview.current !== drawer) return drawer.release(drawn);
      setCopyImage((old) => {
        drawer.release(old);
        return drawn;
      });
    } catch {
      if (alive.current && copyPreview.current === drawer) setCopyFailed(true);
    }
  };

  const openTheCopy = async () => {
    if (!saved || !outcome) return;
    setPhase("opening");
    setMessage(t("Opening the redacted copy…", "Karartılmış kopya açılıyor…"));
    try {
      await openCopy(saved, outcome.bytes);
      if (alive.current) onClose();
    } catch (error) {
      if (!alive.current) return;
      setPhase("result");
      setMessage(error instanceof ToolRefusal ? error.message : t("Couldn't open the redacted copy.", "Karartılmış kopya açılamadı."));
    }
  };

  const saveProofReport = async () => {
    if (!proof) return;
    const base = saved?.name ?? redactedName(frozen.current?.name ?? "document");
    try {
      const answer = await saveProof(proofName(base), proof.html);
      setProofMessage(
        answer === "saved"
          ? t("Proof report saved.", "Kanıt raporu kaydedildi.")
          : answer === "downloaded"
            ? t("Proof report downloaded.", "Kanıt raporu indirildi.")
            : t("Save cancelled.", "Kaydetme iptal edildi."),
      );
    } catch {
      setProofMessage(t("Couldn't save the proof report.", "Kanıt raporu kaydedilemedi."));
    }
  };

  const close = useCallback(() => {
    if (LOCKED.has(phaseRef.current)) return;
    work.current?.abort();
    onClose();
  }, [onClose]);

  // --- keys --------------------------------------------------------------------------------------
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const now = phaseRef.current;
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopImmediatePropagation();
        if (proofOpen) setProofOpen(false);
        else if (now === "confirming") {
          setPhase("marking");
          surface.current?.focus();
        } else close();
        return;
      }
      if (now !== "marking" || proofOpen || inField(event.target)) return;
      const mod = /Mac/.test(navigator.platform) ? event.metaKey : event.ctrlKey;
      const key = event.key.toLowerCase();
      if (mod && !event.altKey && key === "z" && !event.shiftKey) {
        event.preventDefault();
        event.stopImmediatePropagation();
        step("undo");
      } else if (mod && !event.altKey && (key === "y" || (key === "z" && event.shiftKey))) {
        event.preventDefault();
        event.stopImmediatePropagation();
        step("redo");
      } else if (!mod && (event.key === "Delete" || event.key === "Backspace") && selected !== null) {
        event.preventDefault();
        event.stopImmediatePropagation();
        removeMark(selected);
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [close, step, removeMark, selected, proofOpen]);

  // The marking surface holds the focus once the document is ready; the confirmation its Cancel.
  const focusedOnce = useRef(false);
  useEffect(() => {
    if (phase === "confirming") confirmCancel.current?.focus();
    if (phase === "marking" && !focusedOnce.current) {
      focusedOnce.current = true;
      surface.current?.focus();
    }
  }, [phase]);

  useEffect(() => {
    reportRedaction({
      state: phase,
      marks: marks.map((m) => ({ page: m.page, rect: [...m.rect], text: m.text ?? "" })),
      matches: matches.length,
      notice: message,
      proof: proof ? { verdict: proof.verdict } : null,
      saved: saved?.name ?? null,
    });
  });
  useEffect(() => () => reportRedaction(null), []);

  // --- the marking surface -----------------------------------------------------------------------
  const scale = image && image.width > 0 ? shownWidth / image.width : 1;
  const pointOf = (event: { clientX: number; clientY: number }): [number, number] => {
    const box = surface.current?.getBoundingClientRect();
    return box ? [event.clientX - box.left, event.clientY - box.top] : [0, 0];
  };
  const wordBoxes = useMemo(() => (pageText ? pageText.words.map((w) => previewBox(pageText, w.rect)) : []), [pageText]);
  const wordAt = (x: number, y: number, nearest: boolean): number => {
    const px = x / scale;
    const py = y / scale;
    let best = -1;
    let bestDistance = Infinity;
    wordBoxes.forEach(([l, tp, w, h], i) => {
      const dx = Math.max(l - px, 0, px - (l + w));
      const dy = Math.max(tp - py, 0, py - (tp + h));
      const distance = Math.hypot(dx, dy);
      if (distance < bestDistance) {
        bestDistance = distance;
        best = i;
      }
    });
    return bestDistance === 0 || (nearest && best >= 0) ? best : -1;
  };
  const markAt = (x: number, y: number): number | null => {
    if (!pageText) return null;
    const hit = [...marks].reverse().find((m) => {
      if (m.page !== page) return false;
      const [l, tp, w, h] = previewBox(pageText, m.rect);
      return x >= l * scale && x <= (l + w) * scale && y >= tp * scale && y <= (tp + h) * scale;
    });
    return hit?.id ?? null;
  };

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (!markable || event.button !== 0 || !pageText) return;
    const [x, y] = pointOf(event);
    if (event.pointerId !== undefined) event.currentTarget.setPointerCapture?.(event.pointerId);
    dragRef.current = { x, y, nowX: x, nowY: y, word: wordAt(x, y, false), mark: markAt(x, y) };
    setDrag(dragRef.current);
  };
  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (!dragRef.current) return;
    const [x, y] = pointOf(event);
    dragRef.current = { ...dragRef.current, nowX: x, nowY: y };
    setDrag(dragRef.current);
  };
  const onPointerUp = (event: ReactPointerEvent<HTMLDivElement>) => {
    const started = dragRef.current;
    dragRef.current = null;
    setDrag(null);
    if (!started || !pageText || !markable) return;
    const [x, y] = pointOf(event);
    const moved = Math.abs(x - started.x) >= 3 || Math.abs(y - started.y) >= 3;
    if (!moved && started.mark !== null) {
      setSelected(started.mark);
      return;
    }
    if (started.word >= 0) {
      const end = wordAt(x, y, true);
      addNew(wordMarks(pageText, wordSpan(started.word, end >= 0 ? end : started.word)));
      return;
    }
    if (Math.abs(x - started.x) < 3 || Math.abs(y - started.y) < 3) return;
    const rect = clipRect(rectFromPreview(pageText, started.x / scale, started.y / scale, x / scale, y / scale), pageText.bounds);
    // Pixels back to points carry float noise; a thousandth of a point is far below a pixel.
    if (rect) addNew([{ page, rect: rect.map((v) => Math.round(v * 1000) / 1000) as typeof rect }]);
  };

  const band = drag && drag.word < 0 ? [Math.min(drag.x, drag.nowX), Math.min(drag.y, drag.nowY), Math.abs(drag.nowX - drag.x), Math.abs(drag.nowY - drag.y)] : null;
  const dragWords = drag && drag.word >= 0 ? new Set(wordSpan(drag.word, Math.max(0, wordAt(drag.nowX, drag.nowY, true)))) : null;

  const goTo = (number: number) => {
    if (number < 1 || number > pageCount || number === page) return;
    setPage(number);
    setSelected(null);
  };

  // --- rendering ---------------------------------------------------------------------------------
  const working = phase === "removing" || phase === "checking";
  const imageNotice = (n: string) => /^Page \d+ became an image/.test(n);
  const pageImageLines = outcome ? redactionNoticeLines(outcome.notices.filter(imageNotice)) : [];
  const detailLines = outcome ? redactionNoticeLines(outcome.notices.filter((n) => !imageNotice(n))) : [];
  const stillThere = outcome ? repeated.slice(0, 3) : [];

  return (
    <div className="notice-dialog-backdrop tool-dialog-backdrop">
      <div className="notice-dialog tool-dialog redaction-workspace" role="dialog" aria-modal="true" aria-label={t("Redact PDF", "PDF'i karart")} dir="auto">
        <h2>{t("Redact PDF", "PDF'i karart")}</h2>
        {phase === "result" || phase === "opening" ? (
          <section className="redaction-result" aria-live="polite">
            {saved ? <p className="redaction-saved">{tt("Saved as “{text}”", "“{text}” olarak kaydedildi", { text: saved.name })}</p> : null}
            <p>{t("Checked: none of the marked text remains in the copy.", "Denetlendi: işaretli metnin hiçbiri kopyada kalmadı.")}</p>
            {stillThere.map((r) => (
              <p key={r.text} className="redaction-repeat">
                {r.count === 1
                  ? tt("“{text}” still appears once outside your marks.", "“{text}” işaretlerinizin dışında bir kez daha geçiyor.", { text: quoted(r.text) })
                  : tt("“{text}” still appears {n} times outside your marks.", "“{text}” işaretlerinizin dışında {n} kez daha geçiyor.", { text: quoted(r.text), n: r.count })}{" "}
                <button
                  type="button"
                  disabled={phase !== "result"}
                  onClick={() => {
                    findAndMark(r.text);
                    setOutcome(null);
                    setSaved(null);
                    setPhase("marking");
                  }}
                >
                  {t("Find and mark", "Bul ve işaretle")}
                </button>
              </p>
            ))}
            {pageImageLines.map((line) => (
              <p key={line} className="tool-dialog-note">
                {line}
              </p>
            ))}
            {detailLines.length ? (
              <details>
                <summary>{t("Details", "Ayrıntılar")}</summary>
                <ul className="redaction-notices">
                  {detailLines.map((line) => (
                    <li key={line}>{line}</li>
                  ))}
                </ul>
              </details>
            ) : null}
            <div className="redaction-copy-preview">
              {copyImage ? <img src={copyImage.url} alt="" draggable={false} /> : null}
              {copyFailed ? <p className="tool-dialog-note">{t("The copy was saved, but its preview could not be loaded.", "Kopya kaydedildi, ancak önizlemesi yüklenemedi.")}</p> : null}
            </div>
            <div className="confirm-dialog-buttons">
              <button type="button" className="primary" disabled={phase !== "result"} onClick={() => void openTheCopy()}>
                {t("Open redacted copy", "Karartılmış kopyayı aç")}
              </button>
              <button type="button" disabled={phase !== "result"} onClick={() => setProofOpen(true)}>
                {t("View proof", "Kanıtı görüntüle")}
              </button>
              <button
                type="button"
                disabled={phase !== "result"}
                onClick={() => {
                  setOutcome(null);
                  setSaved(null);
                  setPhase("marking");
                  setMessage("");
                }}
              >
                {t("Edit marks", "İşaretleri düzenle")}
              </button>
            </div>
          </section>
        ) : (
          <>
            <div className="redaction-bar">
              <button type="button" disabled={page <= 1 || phase === "loading"} onClick={() => goTo(page - 1)}>
                {t("Previous page", "Önceki sayfa")}
              </button>
              <span>{tt("Page {n} of {total}", "Sayfa {n} / {total}", { n: page, total: pageCount })}</span>
              <button type="button" disabled={page >= pageCount || phase === "loading"} onClick={() => goTo(page + 1)}>
                {t("Next page", "Sonraki sayfa")}
              </button>
              <button type="button" disabled={zoom === 0} onClick={() => setZoom((z) => Math.max(0, z - 1))}>
                {t("Zoom out", "Uzaklaştır")}
              </button>
              <button type="button" onClick={() => setZoom(3)}>
                {t("Fit to width", "Genişliğe sığdır")}
              </button>
              <button type="button" disabled={zoom === ZOOM_STEPS.length - 1} onClick={() => setZoom((z) => Math.min(ZOOM_STEPS.length - 1, z + 1))}>
                {t("Zoom in", "Yakınlaştır")}
              </button>
              <button type="button" disabled={!markable || !history.past.length} onClick={() => step("undo")}>
                {t("Undo", "Geri al")}
              </button>
              <button type="button" disabled={!markable || !history.future.length} onClick={() => step("redo")}>
                {t("Redo", "Yinele")}
              </button>
              <button type="button" disabled={!markable || selected === null} onClick={() => selected !== null && removeMark(selected)}>
                {t("Remove mark", "İşareti kaldır")}
              </button>
              <button type="button" disabled={!markable || !marks.length} onClick={() => change(() => ({ marks: [] }))}>
                {t("Clear all", "Tümünü temizle")}
              </button>
            </div>
            <div className="redaction-body">
              <div ref={stageBox} className="redaction-stage">
                {previewFailed ? <p className="tool-dialog-error">{t("The page preview could not be loaded.", "Sayfa önizlemesi yüklenemedi.")}</p> : null}
                <div
                  ref={surface}
                  className={`redaction-surface${markable ? "" : " locked"}`}
                  tabIndex={0}
                  role="application"
                  aria-label={t("Marking surface", "İşaretleme yüzeyi")}
                  aria-disabled={!markable}
                  style={image ? { width: shownWidth, aspectRatio: `${image.width} / ${image.height}` } : { width: shownWidth, minHeight: 200 }}
                  onPointerDown={onPointerDown}
                  onPointerMove={onPointerMove}
                  onPointerUp={onPointerUp}
                  onPointerCancel={() => {
                    dragRef.current = null;
                    setDrag(null);
                  }}
                >
                  {image ? <img src={image.url} alt="" draggable={false} /> : null}
                  {pageText && dragWords
                    ? wordBoxes.map(([l, tp, w, h], i) =>
                        dragWords.has(i) ? <span key={i} className="redaction-word-pick" style={{ left: l * scale, top: tp * scale, width: w * scale, height: h * scale }} /> : null,
                      )
                    : null}
                  {pageText
                    ? marks
                        .filter((m) => m.page === page)
                        .map((m) => {
                          const [l, tp, w, h] = previewBox(pageText, m.rect);
                          return (
                            <span
                              key={m.id}
                              className={`redaction-mark${selected === m.id ? " selected" : ""}`}
                              data-mark={m.id}
                              style={{ left: l * scale, top: tp * scale, width: w * scale, height: h * scale }}
                              title={m.text}
                            />
                          );
                        })
                    : null}
                  {band ? <span className="redaction-band" style={{ left: band[0], top: band[1], width: band[2], height: band[3] }} /> : null}
                </div>
              </div>
              <aside className="redaction-side">
                <section>
                  <h3>{t("Marks", "İşaretler")}</h3>
                  <ol className="redaction-marks">
                    {marks.map((m, i) => (
                      <li key={m.id} className={selected === m.id ? "selected" : undefined}>
                        <button
                          type="button"
                          className="redaction-mark-name"
                          onClick={() => {
                            setSelected(m.id);
                            setPage(m.page);
                          }}
                        >
                          {tt("Page {n}", "Sayfa {n}", { n: m.page })} · {m.text ? quoted(m.text) : t("Area", "Alan")}
                        </button>
                        <button type="button" disabled={!markable} aria-label={tt("Remove redaction {n}", "{n}. karartmayı kaldır", { n: i + 1 })} onClick={() => removeMark(m.id)}>
                          ×
                        </button>
                      </li>
                    ))}
                  </ol>
                </section>
                {repeated.length ? (
                  <section className="redaction-repeats">
                    {repeated.slice(0, 5).map((r) => (
                      <p key={r.text}>
                        {r.count === 1
                          ? tt("“{text}” appears one more time.", "“{text}” bir kez daha geçiyor.", { text: quoted(r.text) })
                          : tt("“{text}” appears {n} more times.", "“{text}” {n} kez daha geçiyor.", { text: quoted(r.text), n: r.count })}{" "}
                        <button type="button" disabled={!markable} onClick={() => markFound(findMatches(pages, { kind: "text", query: r.text, wholeWords: true }, marks))}>
                          {t("Mark all", "Tümünü işaretle")}
                        </button>
                      </p>
                    ))}
                  </section>
                ) : null}
                <section className="redaction-find">
                  <h3>{t("Find text to redact", "Karartılacak metni bul")}</h3>
                  <select aria-label={t("Search for", "Aranacak")} value={kind} disabled={phase === "loading" || phase === "refused"} onChange={(e) => setKind(e.target.value as SearchKind)}>
                    <option value="text">{t("Text", "Metin")}</option>
                    <option value="email">{t("Email addresses", "E-posta adresleri")}</option>
                    <option value="phone">{t("Phone numbers", "Telefon numaraları")}</option>
                    <option value="numbers">{t("Numbers", "Numaralar")}</option>
                  </select>
                  {kind === "text" ? (
                    <input
                      type="search"
                      aria-label={t("Find text to redact", "Karartılacak metni bul")}
                      value={query}
                      disabled={phase === "loading" || phase === "refused"}
                      onChange={(e) => {
                        setQuery(e.target.value);
                        setWholeWords(false);
                        setChosen(new Set());
                      }}
                    />
                  ) : null}
                  {kind !== "text" || query.trim() !== "" ? (
                    matches.length ? (
                      <ul className="redaction-matches">
                        {matches.slice(0, 500).map((m) => (
                          <li key={m.id}>
                            <label>
                              <input
                                type="checkbox"
                                aria-label={tt("Select match: {text}", "Eşleşmeyi seç: {text}", { text: m.text })}
                                checked={chosen.has(m.id)}
                                onChange={(e) =>
                                  setChosen((set) => {
                                    const next = new Set(set);
                                    if (e.target.checked) next.add(m.id);
                                    else next.delete(m.id);
                                    return next;
                                  })
                                }
                              />
                              <span className="redaction-match-page">{tt("Page {n}", "Sayfa {n}", { n: m.page })}</span>{" "}
                              <span>
                                {m.before.join(" ")} <mark>{m.text}</mark> {m.after.join(" ")}
                              </span>
                            </label>
                          </li>
                        ))}
                      </ul>
                    ) : (
                      <p className="tool-dialog-note">{t("No matches", "Eşleşme yok")}</p>
                    )
                  ) : null}
                  <div className="redaction-find-buttons">
                    <button type="button" disabled={!markable || chosen.size === 0} onClick={() => markFound(matches.filter((m) => chosen.has(m.id)))}>
                      {t("Mark selected", "Seçilenleri işaretle")}
                    </button>
                    <button type="button" disabled={!markable || matches.length === 0} onClick={() => markFound(matches)}>
                      {tt("Mark all ({n})", "Tümünü işaretle ({n})", { n: matches.length })}
                    </button>
                  </div>
                </section>
              </aside>
            </div>
            {phase === "confirming" ? (
              <div className="redaction-confirm" role="alertdialog" aria-label={marks.length === 1 ? t("Apply 1 redaction?", "1 karartma uygulansın mı?") : tt("Apply {n} redactions?", "{n} karartma uygulansın mı?", { n: marks.length })}>
                <p className="confirm-dialog-message">
                  {marks.length === 1 ? t("Apply 1 redaction?", "1 karartma uygulansın mı?") : tt("Apply {n} redactions?", "{n} karartma uygulansın mı?", { n: marks.length })}
                </p>
                <p>
                  {t(
                    "Marked text, images and links are removed for good from a new copy. Any letter a mark touches is removed whole. Your original stays unchanged.",
                    "İşaretli metin, görseller ve bağlantılar yeni bir kopyadan kalıcı olarak kaldırılır. Bir işaretin dokunduğu her harf bütünüyle kaldırılır. Özgün dosyanız değişmeden kalır.",
                  )}
                </p>
                <div className="confirm-dialog-buttons">
                  <button
                    ref={confirmCancel}
                    type="button"
                    onClick={() => {
                      setPhase("marking");
                      surface.current?.focus();
                    }}
                  >
                    {t("Cancel", "İptal")}
                  </button>
                  <button type="button" className="danger" onClick={() => void apply()}>
                    {t("Apply and save copy", "Uygula ve kopyayı kaydet")}
                  </button>
                </div>
              </div>
            ) : null}
          </>
        )}
        {message ? (
          <p className="tool-dialog-message" role="status">
            {message}
          </p>
        ) : null}
        <div className="confirm-dialog-buttons">
          {working ? (
            <button type="button" onClick={() => work.current?.abort()}>
              {t("Cancel", "İptal")}
            </button>
          ) : null}
          {proof && phase === "marking" ? (
            <button type="button" onClick={() => setProofOpen(true)}>
              {t("View proof", "Kanıtı görüntüle")}
            </button>
          ) : null}
          {phase !== "result" && phase !== "opening" ? (
            <button type="button" className="primary" disabled={!markable || !marks.length} onClick={() => setPhase("confirming")}>
              {t("Apply redactions", "Karartmaları uygula")}
            </button>
          ) : null}
          <button type="button" className="tool-dialog-close" disabled={LOCKED.has(phase)} onClick={close}>
            {t("Close", "Kapat")}
          </button>
        </div>
        {proofOpen && proof ? (
          <div className="redaction-proof" role="dialog" aria-modal="true" aria-label={t("Redaction proof", "Karartma kanıtı")}>
            <h3>{t("Redaction proof", "Karartma kanıtı")}</h3>
            {/* The report's HTML never enters this document: a frame of its own, with nothing allowed. */}
            <iframe title={t("Redaction proof", "Karartma kanıtı")} sandbox="" srcDoc={proof.html} />
            {proofMessage ? (
              <p className="tool-dialog-message" role="status">
                {proofMessage}
              </p>
            ) : null}
            <div className="confirm-dialog-buttons">
              <button type="button" onClick={() => void saveProofReport()}>
                {t("Save proof report", "Kanıt raporunu kaydet")}
              </button>
              <button type="button" onClick={() => setProofOpen(false)}>
                {t("Close", "Kapat")}
              </button>
            </div>
          </div>
        ) : null}
      </div>
    </div>
  );
}
