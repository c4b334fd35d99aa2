// The option row of the shape and stamp tools: the style of the armed or selected shape, and
// which stamp a click places.
import { useState, useSyncExternalStore } from "react";
import type { DocumentController } from "../workspace/documentController";
import { t } from "../i18n/i18n";
import { isDrawnShape } from "./shapes";

const STAMP_LABELS: Record<string, () => string> = {
  Approved: () => t("Approved", "Onaylandı"),
  Draft: () => t("Draft", "Taslak"),
};

export function ShapeOptions({ view }: { view: DocumentController }) {
  const marks = view.marks;
  const shapes = marks.shapes;
  useSyncExternalStore(
    (fn) => shapes.subscribe(fn),
    () => shapes.revision,
  );
  const [custom, setCustom] = useState<string | null>(null);
  const tool = marks.tool;
  if (!isDrawnShape(tool) && !shapes.selected) return null;
  const style = shapes.currentStyle();
  const place = () => {
    if (custom === null) return;
    if (shapes.placeCustomStamp(custom, Math.max(0, view.viewer.page - 1))) setCustom(null);
  };
  return (
    <span className="annotate-options shape-options">
      <input type="color" aria-label={t("Stroke colour", "Çizgi rengi")} value={style.stroke} onChange={(e) => shapes.setStyle({ stroke: e.target.value })} />
      <label>
        <input type="checkbox" checked={style.fill !== ""} onChange={(e) => shapes.setStyle({ fill: e.target.checked ? style.stroke : "" })} />
        {t("Fill", "Dolgu")}
      </label>
      {style.fill !== "" ? <input type="color" aria-label={t("Fill colour", "Dolgu rengi")} value={style.fill} onChange={(e) => shapes.setStyle({ fill: e.target.value })} /> : null}
      <input type="number" min={0.5} max={24} step={0.5} aria-label={t("Width", "Kalınlık")} value={style.width} onChange={(e) => e.target.value !== "" && shapes.setStyle({ width: Number(e.target.value) })} />
      <input type="range" min={10} max={100} step={5} aria-label={t("Opacity", "Opaklık")} value={Math.round(style.opacity * 100)} onChange={(e) => shapes.setStyle({ opacity: Number(e.target.value) / 100 })} />
      <label>
        <input type="checkbox" checked={style.dashed} onChange={(e) => shapes.setStyle({ dashed: e.target.checked })} />
        {t("Dashed", "Kesikli")}
      </label>
      {tool === "stamp" ? (
        <>
          {Object.entries(STAMP_LABELS).map(([key, label]) => (
            <button key={key} type="button" aria-pressed={!shapes.stamp.dated && (shapes.stamp.label || STAMP_LABELS.Approved()) === label()} onClick={() => (shapes.chooseStamp({ label: label(), dated: false }), setCustom(null))}>
              {label()}
            </button>
          ))}
          <button type="button" aria-pressed={custom !== null} onClick={() => setCustom(custom === null ? shapes.customStampText : null)}>
            {t("Custom stamp…", "Özel damga…")}
          </button>
          {custom !== null ? (
            <>
              <input
                type="text"
                maxLength={80}
                aria-label={t("Stamp text", "Damga metni")}
                value={custom}
                autoFocus
                onChange={(e) => setCustom(e.target.value.slice(0, 80))}
                onKeyDown={(e) => {
                  if (e.key === "Enter") {
                    e.preventDefault();
                    place();
                  }
                }}
              />
              <button type="button" disabled={custom.trim() === ""} onClick={place}>
                {t("Place dated stamp", "Tarihli damga yerleştir")}
              </button>
            </>
          ) : null}
        </>
      ) : null}
    </span>
  );
}
