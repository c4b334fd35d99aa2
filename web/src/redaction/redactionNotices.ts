// The engine's redaction notices as the workspace shows them: short fixed sentences, the
// pages that became images, what the copy omits and the hidden data removed. A notice that
// matches none of these is not shown.
import { t, tt } from "../i18n/i18n";

type Hidden = "info" | "fonts" | "tags";

const hiddenItem = (item: Hidden) =>
  item === "info"
    ? t("document information", "belge bilgileri")
    : item === "fonts"
      ? t("extra font data", "fazladan yazı tipi verileri")
      : t("accessibility tags and alternate text", "erişilebilirlik etiketleri ve alternatif metin");

const omittedItem = (item: string): string => {
  switch (item.trim()) {
    case "document information":
      return t("document information", "belge bilgileri");
    case "bookmarks":
      return t("bookmarks", "yer imleri");
    case "named-destination labels":
      return t("internal link labels", "iç bağlantı etiketleri");
    case "page-label prefixes":
      return t("page label prefixes", "sayfa etiketi önekleri");
    case "page thumbnails":
      return t("page thumbnails", "sayfa küçük resimleri");
    case "private editing data":
      return t("private editing data", "özel düzenleme verileri");
    default:
      return item.trim();
  }
};

// Hidden-data notices, by what they name.
const HIDDEN: [RegExp, Hidden][] = [
  [/^Source document identifiers were removed/, "info"],
  [/^Invalid document language metadata was removed/, "info"],
  [/^Private document metadata/, "info"],
  [/^Page modification dates/, "info"],
  [/^Page-tree producer metadata/, "info"],
  [/^Private image and form provenance/, "info"],
  [/^Font Unicode maps were rebuilt/, "fonts"],
  [/^Optional embedded-font family/, "fonts"],
  [/^Optional font CID-set metadata/, "fonts"],
  [/^Accessibility tags and their alternate/, "tags"],
  [/^Marked-content properties and alternate text/, "tags"],
];

// Fixed sentences, by the engine sentence they stand for.
const FIXED: [RegExp, () => string][] = [
  [/justified line/i, () => t("Spacing changed on a justified line.", "İki yana yaslı bir satırda aralık değişti.")],
  [/next column/i, () => t("A redaction extends to the start of the next column.", "Bir karartma sonraki sütunun başına kadar uzanıyor.")],
  [/^Embedded hybrid source documents/, () => t("Embedded source documents were removed.", "Gömülü kaynak belgeler kaldırıldı.")],
  [/halftone screens/, () => t("Extra print settings were removed.", "Fazladan yazdırma ayarları kaldırıldı.")],
  [/^Broken internal link/, () => t("Broken links within the PDF were removed.", "PDF içindeki bozuk bağlantılar kaldırıldı.")],
  [/^Image and form resources that no page paints/, () => t("Unused images and form data were removed.", "Kullanılmayan görseller ve form verileri kaldırıldı.")],
  [/^Digital signatures, their fields/, () => t("Digital signatures were removed from the copy.", "Dijital imzalar kopyadan kaldırıldı.")],
  [/^Orphaned form widgets/, () => t("Disconnected form fields were removed.", "Bağlantısız form alanları kaldırıldı.")],
  [/open(ing)? action|opening the PDF/i, () => t("A shortcut that ran when opening the PDF was removed.", "PDF açılırken çalışan bir kısayol kaldırıldı.")],
  [/^Interactive form fields that repeated marked text/, () => t("Form fields repeating marked text or on converted pages were removed.", "İşaretli metni tekrarlayan veya dönüştürülen sayfalardaki form alanları kaldırıldı.")],
  [/^Annotations containing marked text or embedded files/, () => t("Comments with marked text or attachments were removed from other pages.", "İşaretli metin veya ek içeren yorumlar diğer sayfalardan kaldırıldı.")],
  [/^Empty interactive form data/, () => t("Empty form data was removed.", "Boş form verileri kaldırıldı.")],
  [/^XFA form data/, () => t("XFA form data was removed.", "XFA form verileri kaldırıldı.")],
  [/^Interactive form field actions and scripts/, () => t("Form scripts and shortcuts were removed.", "Form betikleri ve kısayolları kaldırıldı.")],
  [/^Form default resources shared with page content/, () => t("Shared form resources were copied for the remaining page content.", "Paylaşılan form kaynakları kalan sayfa içeriği için kopyalandı.")],
  [/^Document scripts and automatic/, () => t("Document scripts and automatic actions were removed.", "Belge betikleri ve otomatik eylemler kaldırıldı.")],
  [/^Automatic print/, () => t("Automatic print commands were removed.", "Otomatik yazdırma komutları kaldırıldı.")],
  [/^Embedded file attachments/, () => t("Embedded attachments were removed.", "Gömülü ekler kaldırıldı.")],
  [/inline (page )?images were normali[sz]ed/i, () => t("Inline images were prepared for redaction.", "Satır içi görseller karartma için hazırlandı.")],
  [/hidden text/i, () => t("Hidden text and comments were removed from affected pages.", "Etkilenen sayfalardan gizli metin ve yorumlar kaldırıldı.")],
  [/index bookkeeping/, () => t("The PDF index was repaired.", "PDF dizini onarıldı.")],
  [/realigned/i, () => t("Redacted lines were realigned using the remaining text.", "Karartılan satırlar kalan metne göre yeniden hizalandı.")],
  [/^A link (that|whose)/, () => t("Affected links were removed in full.", "Etkilenen bağlantılar tümüyle kaldırıldı.")],
  [/^An? annotation (that|whose)/, () => t("Affected annotations were removed in full.", "Etkilenen ek açıklamalar tümüyle kaldırıldı.")],
  [/check ?box|check marks?/i, () => t("Check marks of unticked checkboxes were removed.", "İşaretlenmemiş onay kutularının işaretleri kaldırıldı.")],
  [/password|permission restrictions|owner/i, () => t("The original's password restrictions were not carried over to the copy.", "Özgün dosyanın parola kısıtlamaları kopyaya aktarılmadı.")],
];

// The sentences to show for the engine's notices, in the order first met, without repeats.
export function redactionNoticeLines(notices: readonly string[]): string[] {
  const lines: string[] = [];
  const hidden: Hidden[] = [];
  const push = (line: string) => {
    if (line && !lines.includes(line)) lines.push(line);
  };
  let hiddenAt = -1;
  for (const raw of notices) {
    const notice = String(raw).trim();
    let m = /^Page (\d+) became an image/.exec(notice);
    if (m) {
      push(tt("Page {n} became an image so the marked content could be removed; its text can no longer be selected.", "Sayfa {n}, işaretli içerik kaldırılabilsin diye görsele dönüştürüldü; metni artık seçilemez.", { n: Number(m[1]) }));
      continue;
    }
    m = /^The redacted copy omits (.+?)\.?$/.exec(notice);
    if (m) {
      const items = m[1].split(/, | and /).filter(Boolean).map(omittedItem);
      push(tt("Removed from the copy: {text}.", "Kopyadan kaldırılanlar: {text}.", { text: items.join(", ") }));
      continue;
    }
    m = /line on page (\d+)/i.exec(notice);
    if (m && /left|align/i.test(notice)) {
      push(tt("A line on page {n} was aligned to the left margin.", "Sayfa {n} üzerindeki bir satır sol kenara hizalandı.", { n: Number(m[1]) }));
      continue;
    }
    m = /^(\d+) interactive form fields? (was|were) removed/.exec(notice);
    if (m) {
      const n = Number(m[1]);
      push(
        n === 1
          ? t("One form field and all its appearances and values were removed.", "Bir form alanı tüm görünümleri ve değerleriyle birlikte kaldırıldı.")
          : tt("{n} form fields and all their appearances and values were removed.", "{n} form alanı tüm görünümleri ve değerleriyle birlikte kaldırıldı.", { n }),
      );
      continue;
    }
    const item = HIDDEN.find(([re]) => re.test(notice));
    if (item) {
      if (!hidden.includes(item[1])) hidden.push(item[1]);
      if (hiddenAt < 0) {
        hiddenAt = lines.length;
        lines.push("");
      }
      continue;
    }
    const fixed = FIXED.find(([re]) => re.test(notice));
    if (fixed) push(fixed[1]());
  }
  if (hiddenAt >= 0) lines[hiddenAt] = tt("Hidden data removed: {text}.", "Gizli veriler kaldırıldı: {text}.", { text: hidden.map(hiddenItem).join(", ") });
  return lines;
}
