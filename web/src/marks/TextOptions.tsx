// The text tool's option row: bold, italic, size, font and rotation of the active text box, or
// of new boxes when none is active.
import { useSyncExternalStore } from "react";
import type { MarkController } from "./markController";
import { t } from "../i18n/i18n";
import { TEXT_SIZES, type TextFont } from "./settings";

export function TextOptions({ marks }: { marks: MarkController }) {
  useSyncExternalStore(
    (fn) => marks.subscribe(fn),
    () => marks.revision,
  );
  const style = marks.currentFreeTextStyle();
  const set = marks.updateFreeTextStyle.bind(marks);
  return (
    <>
      <button type="button" aria-pressed={style.bold} onClick={() => set({ bold: !style.bold })}>
        {t("Bold", "Kalın")}
      </button>
      <button type="button" aria-pressed={style.italic} onClick={() => set({ italic: !style.italic })}>
        {t("Italic", "İtalik")}
      </button>
      <select aria-label={t("Text size", "Metin boyutu")} value={style.size} onChange={(e) => set({ size: Number(e.target.value) })}>
        {TEXT_SIZES.concat(TEXT_SIZES.includes(style.size) ? [] : [style.size])
          .sort((a, b) => a - b)
          .map((s) => (
            <option key={s} value={s}>
              {s}
            </option>
          ))}
      </select>
      <input type="number" min={6} max={96} step={1} aria-label={t("Any text size", "Başka metin boyutu")} value={style.size} onChange={(e) => e.target.value !== "" && set({ size: Number(e.target.value) })} />
      <select aria-label={t("Font", "Yazı tipi")} value={style.font} onChange={(e) => set({ font: e.target.value as TextFont })}>
        <option value="sans">{t("Sans", "Sans")}</option>
        <option value="serif">{t("Serif", "Serif")}</option>
        <option value="mono">Mono</option>
        <option value="handwriting">{t("Handwriting", "El yazısı")}</option>
      </select>
      <button type="button" aria-label={t("Rotate left", "Sola döndür")} onClick={() => set({ rotation: style.rotation - 15 })}>
        −15°
      </button>
      <button type="button" aria-label={t("Reset rotation", "Döndürmeyi sıfırla")} onClick={() => set({ rotation: 0 })}>
        0°
      </button>
      <button type="button" aria-label={t("Rotate right", "Sağa döndür")} onClick={() => set({ rotation: style.rotation + 15 })}>
        +15°
      </button>
    </>
  );
}
