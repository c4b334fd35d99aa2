// The presentation's layer over the slides: clicks turn pages, the controls show after the
// pointer moves, the talk timer, the laser pointer, the black screen and the key help.
import { useEffect, useRef, useState } from "react";
import type { DocumentController } from "../workspace/documentController";
import { useViewer } from "./useViewer";
import { t } from "../i18n/i18n";
import { CONTROLS_MS, formatTimer, LASER_TICK_MS, laserTrail, presentationKeys, TIMER_TICK_MS, type LaserPoint } from "./presentation";

export function PresentationLayer({ view }: { view: DocumentController }) {
  const viewer = useViewer(view.viewer);
  const session = viewer.presentation;
  const [controls, setControls] = useState(true);
  const [elapsed, setElapsed] = useState(0);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const bar = useRef<HTMLDivElement>(null);
  const laser = useRef<HTMLCanvasElement>(null);
  const points = useRef<LaserPoint[]>([]);

  const showControls = () => {
    setControls(true);
    if (hideTimer.current) clearTimeout(hideTimer.current);
    const hide = () => {
      // Longer while a control has the focus.
      if (bar.current?.contains(document.activeElement)) hideTimer.current = setTimeout(hide, CONTROLS_MS);
      else setControls(false);
    };
    hideTimer.current = setTimeout(hide, CONTROLS_MS);
  };

  useEffect(() => {
    showControls();
    const tick = setInterval(() => setElapsed(Math.floor((Date.now() - session.startedAt) / 1000)), TIMER_TICK_MS);
    return () => {
      clearInterval(tick);
      if (hideTimer.current) clearTimeout(hideTimer.current);
    };
    // Once per presentation.
  }, []);

  useEffect(() => {
    if (!session.laser) return;
    const draw = setInterval(() => {
      const canvas = laser.current;
      if (!canvas) return;
      if (canvas.width !== canvas.clientWidth) canvas.width = canvas.clientWidth;
      if (canvas.height !== canvas.clientHeight) canvas.height = canvas.clientHeight;
      const context = canvas.getContext("2d");
      if (!context) return;
      context.clearRect(0, 0, canvas.width, canvas.height);
      for (const p of laserTrail(points.current, Date.now())) {
        context.globalAlpha = p.alpha;
        context.fillStyle = "#ff2a2a";
        context.beginPath();
        context.arc(p.x, p.y, 6, 0, Math.PI * 2);
        context.fill();
      }
      context.globalAlpha = 1;
    }, LASER_TICK_MS);
    return () => clearInterval(draw);
  }, [session.laser]);

  return (
    <div
      className={`presentation-layer${session.laser ? " laser" : ""}`}
      onPointerMove={(e) => {
        showControls();
        if (session.laser) {
          const box = e.currentTarget.getBoundingClientRect();
          points.current = [...points.current.slice(-20), { x: e.clientX - box.left, y: e.clientY - box.top, at: Date.now() }];
        }
      }}
      onClick={(e) => {
        if (e.button !== 0 || (e.target as HTMLElement).closest(".presentation-controls, .presentation-help")) return;
        viewer.next();
      }}
      onContextMenu={(e) => e.preventDefault()}
      onWheel={(e) => e.preventDefault()}
      onAuxClick={(e) => e.preventDefault()}
    >
      {session.black ? <div className="presentation-black" /> : null}
      {session.laser ? <canvas ref={laser} className="laser-canvas" /> : null}
      {session.help ? (
        <div className="presentation-help" role="dialog" aria-label={t("Keyboard shortcuts", "Klavye kısayolları")}>
          <table>
            <tbody>
              {presentationKeys().map(([what, keys]) => (
                <tr key={what}>
                  <td>{what}</td>
                  <td>{keys}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      ) : null}
      <div ref={bar} className={`presentation-controls${controls ? "" : " hidden"}`} data-chrome>
        <button type="button" aria-label={t("Previous page", "Önceki sayfa")} onClick={() => viewer.previous()}>
          ‹
        </button>
        <span className="presentation-page">
          {viewer.page} / {viewer.pageCount}
        </span>
        <button type="button" aria-label={t("Next page", "Sonraki sayfa")} onClick={() => viewer.next()}>
          ›
        </button>
        {session.timer ? (
          <span className="presentation-timer" aria-label={t("Talk timer", "Konuşma süresi")}>
            {formatTimer(elapsed)}
          </span>
        ) : null}
        <button type="button" aria-pressed={session.laser} onClick={() => presentationCommand(view, "l")}>
          {t("Laser pointer", "Lazer işaretçi")}
        </button>
        <button type="button" onClick={() => void session.openPresenter()}>
          {t("Presenter view", "Sunucu görünümü")}
        </button>
        <button type="button" onClick={() => void session.leave()}>
          {t("End presentation", "Sunumu bitir")}
        </button>
      </div>
    </div>
  );
}

// The keys of a presentation; answers whether the key was one of them.
export function presentationCommand(view: DocumentController, key: string, shift = false): boolean {
  const viewer = view.viewer;
  const session = viewer.presentation;
  switch (key) {
    case "Escape":
      void session.leave();
      return true;
    case "t":
    case "T":
      session.timer = !session.timer;
      break;
    case "l":
    case "L":
      session.laser = !session.laser;
      break;
    case "p":
    case "P":
      void session.openPresenter();
      break;
    case "?":
      session.help = !session.help;
      break;
    case "b":
    case "B":
    case ".":
      session.black = !session.black;
      break;
    case "ArrowRight":
    case "ArrowDown":
    case "PageDown":
      viewer.next();
      break;
    case "Enter":
    case " ":
      if (shift) viewer.previous();
      else viewer.next();
      break;
    case "ArrowLeft":
    case "ArrowUp":
    case "PageUp":
      viewer.previous();
      break;
    case "Home":
      viewer.first();
      break;
    case "End":
      viewer.last();
      break;
    default:
      return false;
  }
  viewer.changed();
  return true;
}
