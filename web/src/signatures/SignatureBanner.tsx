// The banner offering to sign where the current page has an empty signature field or line.
import { useEffect, useState, useSyncExternalStore } from "react";
import { t, tt } from "../i18n/i18n";
import type { DocumentController } from "../workspace/documentController";
import type { DocumentRecord } from "../workspace/types";
import { carriesSignature, pageTargets, TargetCache, type SignatureTarget, type TextItemData, type WidgetData } from "./targets";
import { openSignatureDialog } from "./SignatureDialog";

const caches = new WeakMap<DocumentRecord, TargetCache>();

export function targetsOf(doc: DocumentRecord): TargetCache {
  let cache = caches.get(doc);
  if (!cache) {
    const signed = carriesSignature(doc.data);
    const pdf = doc.pdf.doc;
    cache = new TargetCache(async (n) => {
      if (signed) return [];
      const page = await pdf.getPage(n);
      const v = page.view as number[];
      const annotations = (await page.getAnnotations()) as WidgetData[];
      const hasField = annotations.some((a) => a.fieldType === "Sig");
      const items = hasField ? [] : ((await page.getTextContent()).items as TextItemData[]).filter((i) => typeof i.str === "string");
      return pageTargets(annotations, items, [v[0], v[1], v[2], v[3]], false);
    });
    caches.set(doc, cache);
  }
  return cache;
}

export function SignatureBanner({ view }: { view: DocumentController }) {
  const viewer = view.viewer;
  const page = useSyncExternalStore(
    (fn) => viewer.subscribe(fn),
    () => viewer.page,
  );
  const doc = useSyncExternalStore(
    (fn) => view.subscribe(fn),
    () => view.doc,
  );
  const [found, setFound] = useState<{ page: number; targets: SignatureTarget[] } | null>(null);
  const [dismissed, setDismissed] = useState<Set<number>>(() => new Set());
  useEffect(() => {
    setFound(null);
    if (!doc) return;
    let live = true;
    let idle: number | undefined;
    const timer = setTimeout(() => {
      const run = () => {
        targetsOf(doc)
          .get(page)
          .then((targets) => live && targets.length > 0 && setFound({ page, targets }))
          .catch(() => undefined);
      };
      if (typeof requestIdleCallback === "function") idle = requestIdleCallback(run, { timeout: 1500 });
      else run();
    }, 350);
    return () => {
      live = false;
      clearTimeout(timer);
      if (idle !== undefined) cancelIdleCallback(idle);
    };
  }, [doc, page]);
  if (!found || found.page !== page || dismissed.has(page)) return null;
  const field = found.targets[0].kind === "field";
  return (
    <div className="signature-banner" role="status">
      <span>
        {field ? tt("Signature field detected on page {1}", "{1}. sayfada imza alanı algılandı", { 1: page }) : tt("Possible signature area on page {1}", "{1}. sayfada olası imza alanı", { 1: page })}
      </span>
      <button type="button" onClick={() => void openSignatureDialog({ view, page, targets: found.targets })}>
        {t("Review signature", "İmzayı gözden geçir")}
      </button>
      <button type="button" aria-label={t("Dismiss", "Kapat")} onClick={() => setDismissed((d) => new Set(d).add(page))}>
        ×
      </button>
    </div>
  );
}
