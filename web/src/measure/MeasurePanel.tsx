// "Measurement scale": the tools, the current ratio and where it comes from, a ratio or a
// calibration to apply, resetting, and copying the measurements.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import type { DocumentController } from "../workspace/documentController";
import { t } from "../i18n/i18n";
import { copyText } from "../shell/clipboard";
import { instructions, type MeasureMode } from "./workspace";
import { calibrationScale, measurementsText, parseRatio, ratioScale, UNITS, type MeasureUnit } from "./measure";
import "./measure.css";

export function MeasurePanel({ view }: { view: DocumentController }) {
  const ws = view.marks.measure;
  useSyncExternalStore(
    (l) => ws.subscribe(l),
    () => ws.revision,
  );
  const page = Math.max(0, view.viewer.page - 1);
  const scale = ws.scaleForPage(page);
  const ownPage = ws.pages[page]?.embedded === true;
  const source = ws.manualScale ? t("Document scale", "Belge ölçeği") : ownPage ? t("Scale supplied by this PDF page", "Ölçek bu PDF sayfasından") : t("Default: real paper size (1:1)", "Varsayılan: gerçek kağıt boyutu (1:1)");
  const initial = parseRatio(view.marks.documentScale?.ratio ?? "");
  const [paperLength, setPaperLength] = useState(initial?.paperLength ?? "1");
  const [paperUnit, setPaperUnit] = useState<MeasureUnit>(initial?.paperUnit ?? "in");
  const [realLength, setRealLength] = useState(initial?.realLength ?? "1");
  const [unit, setUnit] = useState<MeasureUnit>(initial?.unit ?? "ft");
  const [decimals, setDecimals] = useState(String(view.marks.documentScale?.decimals ?? 2));
  const [known, setKnown] = useState("");
  const [message, setMessage] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const places = Math.max(0, Math.min(6, Math.trunc(Number(decimals)) || 0));
  const positive = () => setMessage(t("Enter a positive length.", "Pozitif bir uzunluk girin."));

  const apply = () => {
    const next = ratioScale(paperLength, paperUnit, realLength, unit, places);
    if (!next) return positive();
    setMessage(null);
    ws.setScale(next);
  };
  const applyCalibration = () => {
    const line = ws.calibration;
    if (!line) return;
    const next = calibrationScale(line.length, ws.userUnit(line.page), known, unit, places);
    if (!next) return positive();
    setMessage(null);
    ws.setScale(next);
    ws.setCalibration(null);
  };
  const copy = async () => {
    const ok = await copyText(
      measurementsText(ws.marks, {
        header: [t("Page", "Sayfa"), t("Type", "Tür"), t("Value", "Değer"), t("Unit", "Birim")],
        kinds: { distance: t("Distance", "Mesafe"), perimeter: t("Perimeter", "Çevre"), area: t("Area", "Alan") },
      }),
    ).catch(() => false);
    if (!ok) {
      setMessage(t("Couldn't copy measurements. Try again.", "Ölçümler kopyalanamadı. Yeniden deneyin."));
      return;
    }
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), 1500);
  };
  const modes: [MeasureMode, string][] = [
    ["distance", t("Distance", "Mesafe")],
    ["perimeter", t("Perimeter", "Çevre")],
    ["area", t("Area", "Alan")],
  ];
  return (
    <aside className="measure-panel" data-chrome aria-label={t("Measurement scale", "Ölçüm ölçeği")}>
      <header>
        <h2>{t("Measurement scale", "Ölçüm ölçeği")}</h2>
        <button type="button" className="measure-close" aria-label={t("Close", "Kapat")} onClick={() => ws.closePanel()}>
          ×
        </button>
      </header>
      <div className="measure-modes" role="group">
        {modes.map(([mode, label]) => (
          <button key={mode} type="button" aria-pressed={ws.mode === mode} onClick={() => (ws.mode === mode ? ws.cancel() : ws.arm(mode))}>
            {label}
          </button>
        ))}
      </div>
      {ws.mode ? <p className="measure-hint">{instructions(ws.mode)}</p> : null}
      {ws.reading ? <p className="measure-reading">{t("Reading PDF measurements…", "PDF ölçümleri okunuyor…")}</p> : null}
      {ws.readError ? <p className="measure-error">{ws.readError}</p> : null}
      <p className="measure-ratio">
        <strong>{scale.ratio}</strong> <span className="measure-source">{source}</span>
      </p>
      <div className="measure-fields">
        <label>
          {t("Paper length", "Kağıt uzunluğu")}
          <input type="text" inputMode="decimal" value={paperLength} onChange={(e) => setPaperLength(e.target.value)} />
        </label>
        <label>
          {t("Paper unit", "Kağıt birimi")}
          <select value={paperUnit} onChange={(e) => setPaperUnit(e.target.value as MeasureUnit)}>
            {UNITS.map((u) => (
              <option key={u}>{u}</option>
            ))}
          </select>
        </label>
        <label>
          {t("Real length", "Gerçek uzunluk")}
          <input type="text" inputMode="decimal" value={realLength} onChange={(e) => setRealLength(e.target.value)} />
        </label>
        <label>
          {t("Measurement unit", "Ölçüm birimi")}
          <select value={unit} onChange={(e) => setUnit(e.target.value as MeasureUnit)}>
            {UNITS.map((u) => (
              <option key={u}>{u}</option>
            ))}
          </select>
        </label>
        <label>
          {t("Decimal places", "Ondalık basamak")}
          <input type="number" min={0} max={6} step={1} value={decimals} onChange={(e) => setDecimals(e.target.value)} />
        </label>
      </div>
      <div className="measure-actions">
        <button type="button" onClick={apply}>
          {t("Apply scale", "Ölçeği uygula")}
        </button>
        <button type="button" aria-pressed={ws.mode === "calibrate"} onClick={() => ws.arm("calibrate")}>
          {t("Calibrate", "Kalibre et")}
        </button>
        <button type="button" disabled={!ws.manualScale} onClick={() => ws.setScale(null)}>
          {t("Reset scale", "Ölçeği sıfırla")}
        </button>
      </div>
      {ws.calibration ? (
        <div className="measure-calibration">
          <label>
            {t("Known length", "Bilinen uzunluk")}
            <input type="text" inputMode="decimal" value={known} onChange={(e) => setKnown(e.target.value)} />
          </label>
          <button type="button" onClick={applyCalibration}>
            {t("Apply calibration", "Kalibrasyonu uygula")}
          </button>
        </div>
      ) : null}
      <div className="measure-actions">
        <button type="button" disabled={ws.marks.length === 0} onClick={() => void copy()}>
          {copied ? t("Copied", "Kopyalandı") : t("Copy measurements", "Ölçümleri kopyala")}
        </button>
      </div>
      {message ? (
        <p className="measure-error" role="alert">
          {message}
        </p>
      ) : null}
    </aside>
  );
}
