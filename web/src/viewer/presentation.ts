// Presentation: one page at a time, each page fitted, full screen; the talk timer, the laser
// pointer, the black screen, and the presenter view through the desktop bridge.
import type { ViewerController } from "./viewerController";
import type { FitMode } from "./zoom";
import { currentLanguage, t } from "../i18n/i18n";
import { appearance } from "../shell/appearance";

export const CONTROLS_MS = 2_000;
export const TIMER_TICK_MS = 250;
export const LASER_POINTS = 11;
export const LASER_AGE_MS = 350;
export const LASER_TICK_MS = 80;
export const FULLSCREEN_WAIT_MS = 5_000;
const NOTE_LIMIT = 20_000;
const SLIDES_KEPT = 4;

export function formatTimer(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const minutes = Math.floor(whole / 60);
  const rest = whole % 60;
  return `${String(minutes).padStart(2, "0")}:${String(rest).padStart(2, "0")}`;
}

export interface LaserPoint {
  x: number;
  y: number;
  at: number;
}

// The trail: the last 11 positions younger than 350 ms; the tip opaque, older points fainter.
export function laserTrail(points: LaserPoint[], now: number): { x: number; y: number; alpha: number }[] {
  const young = points.filter((p) => now - p.at < LASER_AGE_MS).slice(-LASER_POINTS);
  return young.map((p, index) => ({ x: p.x, y: p.y, alpha: index === young.length - 1 ? 1 : (0.5 * (index + 1)) / young.length }));
}

export interface Saved {
  document: unknown;
  page: number;
  scale: number;
  fitMode: FitMode | null;
  scrolling: boolean;
  spread: boolean;
  scrollTop: number;
  scrollLeft: number;
  fullscreen: boolean;
}

async function isFullscreen(): Promise<boolean> {
  const bridge = window.quenlowPdfDesktop;
  if (bridge) return bridge.getFullscreen().catch(() => false);
  return document.fullscreenElement !== null;
}

async function setFullscreen(on: boolean): Promise<void> {
  const bridge = window.quenlowPdfDesktop;
  if (bridge) {
    await bridge.setFullscreen(on);
    return;
  }
  if (on && !document.fullscreenElement) await document.documentElement.requestFullscreen();
  else if (!on && document.fullscreenElement) await document.exitFullscreen();
}

function noteKey(storageKey: string, page: number): string {
  return `quenlowpdf:presenter-notes:${storageKey}:${page}`;
}

export function readNote(storageKey: string, page: number): string {
  try {
    return (window.localStorage.getItem(noteKey(storageKey, page)) ?? "").slice(0, NOTE_LIMIT);
  } catch {
    return "";
  }
}

export function writeNote(storageKey: string, page: number, text: string): boolean {
  try {
    window.localStorage.setItem(noteKey(storageKey, page), text.slice(0, NOTE_LIMIT));
    return true;
  } catch {
    return false;
  }
}

export class PresentationSession {
  timer = true;
  laser = false;
  black = false;
  help = false;
  startedAt = 0;
  presenterOpen = false;
  noteError = false;
  private saved: Saved | null = null;
  private slides = new Map<number, string>();
  private offCommand: (() => void) | null = null;

  constructor(private readonly viewer: ViewerController) {}

  get active(): boolean {
    return this.saved !== null;
  }

  session(): string {
    const doc = this.viewer.view.doc;
    return doc ? `${doc.key}:${this.viewer.view.opening}` : "";
  }

  async enter(): Promise<void> {
    const viewer = this.viewer;
    if (this.saved || !viewer.ready || !viewer.pdfViewer || !viewer.container) return;
    this.saved = {
      document: viewer.pdf,
      page: viewer.page,
      scale: viewer.scale,
      fitMode: viewer.fitMode,
      scrolling: viewer.scrolling,
      spread: viewer.spread,
      scrollTop: viewer.container.scrollTop,
      scrollLeft: viewer.container.scrollLeft,
      fullscreen: await isFullscreen(),
    };
    this.startedAt = Date.now();
    this.black = false;
    this.help = false;
    viewer.presenting = true;
    viewer.view.presenting = true;
    viewer.clearSelection();
    viewer.closeContextMenu();
    viewer.presentationLayout(true);
    viewer.view.changed();
    try {
      await setFullscreen(true);
    } catch {
      viewer.view.showMessage(t("Couldn't change fullscreen. Try again.", "Tam ekran değiştirilemedi. Yeniden deneyin."));
    }
  }

  async leave(): Promise<void> {
    const viewer = this.viewer;
    const saved = this.saved;
    if (!saved) return;
    this.saved = null;
    void this.closePresenter();
    viewer.presenting = false;
    viewer.view.presenting = false;
    if (saved.document === viewer.pdf && viewer.ready) viewer.restoreAfterPresentation(saved);
    viewer.view.changed();
    viewer.changed();
    if (saved.fullscreen) return;
    try {
      await setFullscreen(false);
      if (window.quenlowPdfDesktop) await this.waitForWindow(false);
    } catch (error) {
      viewer.view.showMessage(error instanceof Error && error.message === "timeout" ? t("Fullscreen exit timed out", "Tam ekrandan çıkış zaman aşımına uğradı") : t("Couldn't restore the presentation display.", "Sunum ekranı geri yüklenemedi."));
    }
  }

  // Waits for the desktop window to report the full-screen state, at most 5 seconds.
  private async waitForWindow(on: boolean): Promise<void> {
    const deadline = Date.now() + FULLSCREEN_WAIT_MS;
    while (Date.now() < deadline) {
      if ((await isFullscreen()) === on) return;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    throw new Error("timeout");
  }

  // A document change ends presentation without restoring its view.
  abandon(): void {
    if (!this.saved) return;
    this.saved = null;
    void this.closePresenter();
    this.viewer.presenting = false;
    this.viewer.view.presenting = false;
  }

  // --- presenter view --------------------------------------------------------------------

  private labels() {
    return {
      presenterView: t("Presenter view", "Sunucu görünümü"),
      currentSlide: t("Current slide", "Geçerli slayt"),
      nextSlide: t("Next slide", "Sonraki slayt"),
      speakerNotes: t("Speaker notes", "Konuşmacı notları"),
      notesSaved: t("Notes saved on this device.", "Notlar bu cihaza kaydedildi."),
      notesFailed: t("Couldn't save speaker notes on this device.", "Konuşmacı notları bu cihaza kaydedilemedi."),
      previousPage: t("Previous page", "Önceki sayfa"),
      nextPage: t("Next page", "Sonraki sayfa"),
      page: t("Page", "Sayfa"),
      talkTimer: t("Talk timer", "Konuşma süresi"),
      noNextSlide: t("No next slide", "Sonraki slayt yok"),
    };
  }

  state() {
    const viewer = this.viewer;
    const doc = viewer.view.doc;
    const page = viewer.page;
    const language = currentLanguage();
    return {
      session: this.session(),
      page,
      total: viewer.pageCount,
      elapsed: Math.floor((Date.now() - this.startedAt) / 1000),
      current: this.slides.get(page) ?? "",
      next: this.slides.get(page + 1) ?? "",
      notes: doc ? readNote(doc.key, page) : "",
      noteError: this.noteError,
      language,
      direction: language === "ar" ? "rtl" : "ltr",
      theme: appearance().theme,
      labels: this.labels(),
    };
  }

  async openPresenter(): Promise<void> {
    const bridge = window.quenlowPdfDesktop;
    if (!bridge?.presenter) {
      this.viewer.view.showMessage(t("Presenter view is available in the desktop app.", "Sunucu görünümü masaüstü uygulamasında kullanılabilir."));
      return;
    }
    try {
      await bridge.presenter.open(this.state());
      this.presenterOpen = true;
      this.offCommand?.();
      this.offCommand = bridge.presenter.onCommand((command: unknown) => this.onCommand(command)) as () => void;
      await this.pageChanged();
    } catch (error) {
      if ((error as { code?: unknown } | null)?.code === "NOT_AVAILABLE") {
        this.viewer.view.showMessage(t("This feature is not available yet.", "Bu özellik henüz kullanılamıyor."));
      } else this.viewer.view.showMessage(t("Couldn't open presenter view.", "Sunucu görünümü açılamadı."));
    }
  }

  private onCommand(command: unknown): void {
    const c = command as { session?: unknown; page?: unknown; action?: unknown; text?: unknown } | null;
    if (!c || c.session !== this.session()) return;
    const page = Number(c.page);
    if (!Number.isInteger(page) || page < 1 || page > this.viewer.pageCount) return;
    if (c.action === "page") {
      this.viewer.goToPage(page);
      return;
    }
    const doc = this.viewer.view.doc;
    if (doc && typeof c.text === "string") {
      this.noteError = !writeNote(doc.key, page, c.text);
      void this.update();
    }
  }

  // After each page change: the current and next slides, then an update.
  async pageChanged(): Promise<void> {
    if (!this.presenterOpen) return;
    const page = this.viewer.page;
    try {
      for (const n of [page, page + 1]) {
        if (n > this.viewer.pageCount || this.slides.has(n)) continue;
        const image = await this.viewer.slideImage(n);
        if (image) this.slides.set(n, image);
      }
      while (this.slides.size > SLIDES_KEPT) this.slides.delete(this.slides.keys().next().value!);
    } catch {
      this.viewer.view.showMessage(t("Couldn't display the presenter slides.", "Sunucu slaytları gösterilemedi."));
    }
    await this.update();
  }

  private async update(): Promise<void> {
    if (!this.presenterOpen) return;
    await window.quenlowPdfDesktop?.presenter.update(this.state()).catch(() => undefined);
  }

  private async closePresenter(): Promise<void> {
    this.offCommand?.();
    this.offCommand = null;
    this.slides.clear();
    if (!this.presenterOpen) return;
    this.presenterOpen = false;
    await window.quenlowPdfDesktop?.presenter.close().catch(() => undefined);
  }
}

// Kept for the key help of presentation.
export function presentationKeys(): [string, string][] {
  return [
    [t("Next page", "Sonraki sayfa"), "→ ↓ Page Down Enter Space"],
    [t("Previous page", "Önceki sayfa"), "← ↑ Page Up Shift+Enter Shift+Space"],
    [t("First / last page", "İlk / son sayfa"), "Home / End"],
    [t("Talk timer", "Konuşma süresi"), "T"],
    [t("Laser pointer", "Lazer işaretçi"), "L"],
    [t("Presenter view", "Sunucu görünümü"), "P"],
    [t("Black screen", "Siyah ekran"), "B ."],
    [t("Show or hide these keys", "Bu tuşları göster veya gizle"), "?"],
    [t("End presentation", "Sunumu bitir"), "Esc"],
  ];
}
