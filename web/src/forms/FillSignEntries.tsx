// The Fill & Sign panel: marks and saved signatures to place, "Save filled copy", and behind the
// add-ons switch the entries that open the forms dialog with their action.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { t } from "../i18n/i18n";
import { localStore } from "../shell/storage";
import { workspace } from "../workspace/workspace";
import type { DocumentController } from "../workspace/documentController";
import { OPEN_FILL_SIGN } from "../marks/markController";
import { CARDS_CHANGED, readCards, removeCard, type SignatureCard } from "../signatures/cards";
import { dataUrlBlob, markAltText, markPicture, MARKS, type FillMark } from "../signatures/fillMarks";
import { openSignatureDialog } from "../signatures/SignatureDialog";

export const ADDONS_KEY = "tarvikv2:fillsign-addons-enabled";

const ENTRIES: { action: string; label: () => string }[] = [
  { action: "find", label: () => t("Find form fields", "Form alanlarını bul") },
  { action: "details", label: () => t("Fill from my details", "Bilgilerimden doldur") },
  { action: "notes", label: () => t("Fill from notes or files", "Notlardan veya dosyalardan doldur") },
  { action: "templates", label: () => t("Templates", "Şablonlar") },
  { action: "batch", label: () => t("Batch fill from CSV", "CSV'den toplu doldur") },
  { action: "seal", label: () => t("Seal with certificate", "Sertifikayla mühürle") },
  { action: "forget", label: () => t("Forget saved facts", "Kayıtlı bilgileri unut") },
];

// What a double click on a page places.
interface Armed {
  key: string;
  picture: () => Promise<Blob>;
  width: number;
  alt: string;
}

const PLACE_HINT = () => t("Double-click on the page to place. Click any placed mark to move or resize.", "Yerleştirmek için sayfaya çift tıklayın. Taşımak veya boyutlandırmak için yerleştirilmiş bir işarete tıklayın.");

export function FillSignEntries({ view }: { view?: DocumentController }) {
  const [open, setOpen] = useState(false);
  const [cards, setCards] = useState<SignatureCard[]>(() => readCards());
  const [armed, setArmed] = useState<Armed | null>(null);
  useEffect(() => {
    const reread = () => setCards(readCards());
    const show = () => setOpen(true);
    window.addEventListener(CARDS_CHANGED, reread);
    window.addEventListener(OPEN_FILL_SIGN, show);
    return () => {
      window.removeEventListener(CARDS_CHANGED, reread);
      window.removeEventListener(OPEN_FILL_SIGN, show);
    };
  }, []);
  // An armed mark or card: a double click on a page places it centred there. The listener
  // is in place before the armed state is painted, so no double click falls between.
  useLayoutEffect(() => {
    const container = view?.viewer.container;
    if (!armed || !view || !container) return;
    const onDouble = (event: MouseEvent) => {
      if ((event.target as HTMLElement).closest(".annotationEditorLayer > div")) return;
      const at = view.marks.shapes.pageAt(event);
      if (!at) return;
      event.stopPropagation();
      void (async () => {
        try {
          await view.marks.placeImage(await armed.picture(), at.page, { point: [at.point[0], at.point[1]], width: armed.width }, armed.alt);
        } catch (e) {
          view.marks.say(String((e as Error)?.message ?? e));
        }
      })();
    };
    container.addEventListener("dblclick", onDouble, true);
    return () => container.removeEventListener("dblclick", onDouble, true);
  }, [armed, view, view?.viewer.container]);
  const arm = (next: Armed) => {
    setOpen(false);
    if (armed?.key === next.key) return setArmed(null);
    if (view?.marks.tool !== "select") view?.marks.setTool("select");
    setArmed(next);
    view?.marks.say(PLACE_HINT());
  };
  const armMark = (mark: FillMark) => arm({ key: mark, picture: () => markPicture(mark), width: MARKS[mark].placedWidth, alt: markAltText(mark) });
  const armCard = (card: SignatureCard) => arm({ key: card.id, picture: () => dataUrlBlob(card.url), width: card.initials ? 60 : 150, alt: "Signature" });
  const armText = () => {
    setOpen(false);
    setArmed(null);
    view?.marks.setTool("freetext");
  };
  const addSignature = (initials: boolean) => {
    setOpen(false);
    if (!view) return;
    void openSignatureDialog({ view, page: view.viewer.page, initials, fresh: true });
  };
  const [addons, setAddons] = useState(() => localStore.read(ADDONS_KEY) === "1");
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const away = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", away);
    return () => document.removeEventListener("mousedown", away);
  }, [open]);
  const go = (action: string) => {
    setOpen(false);
    workspace.action(`forms:${action}`);
  };
  const toggleAddons = () => {
    const next = !addons;
    try {
      localStore.write(ADDONS_KEY, next ? "1" : "0");
    } catch {
      // The switch still works for this session.
    }
    setAddons(next);
  };
  return (
    <span className="fill-sign-entries" ref={box}>
      <button type="button" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {t("Fill & Sign", "Doldur ve imzala")}
      </button>
      {armed ? (
        <button type="button" className="fill-sign-armed" aria-pressed="true" onClick={() => setArmed(null)} title={PLACE_HINT()}>
          {armed.alt}
        </button>
      ) : null}
      {open ? (
        <div className="fill-sign-panel" role="menu" aria-label={t("Smart Fill & Sign", "Akıllı Doldur ve İmzala")}>
          <div role="group" aria-label={t("Fill and sign yourself", "Kendiniz doldurun ve imzalayın")}>
            <p className="fill-sign-heading">{t("Fill and sign yourself", "Kendiniz doldurun ve imzalayın")}</p>
            <button type="button" role="menuitem" onClick={armText}>
              {t("Text", "Metin")}
            </button>
            <button type="button" role="menuitem" aria-pressed={armed?.key === "cross"} onClick={() => armMark("cross")}>
              {t("Cross", "Çarpı")}
            </button>
            <button type="button" role="menuitem" aria-pressed={armed?.key === "check"} onClick={() => armMark("check")}>
              {t("Check", "Onay işareti")}
            </button>
            <button type="button" role="menuitem" aria-pressed={armed?.key === "dot"} onClick={() => armMark("dot")}>
              {t("Dot", "Nokta")}
            </button>
          </div>
          <div role="group" aria-label={t("Signatures", "İmzalar")}>
            <p className="fill-sign-heading">{t("Signatures", "İmzalar")}</p>
            {cards.map((card) => (
              <span key={card.id} className="fill-sign-card">
                <button type="button" role="menuitem" aria-pressed={armed?.key === card.id} onClick={() => armCard(card)}>
                  <img src={card.url} alt="" />
                  {card.initials ? t("Initials", "Paraf") : t("Signature", "İmza")}
                </button>
                <button type="button" role="menuitem" onClick={() => removeCard(card.id)}>
                  {card.initials ? t("Remove initials", "Parafı kaldır") : t("Remove signature", "İmzayı kaldır")}
                </button>
              </span>
            ))}
            <button type="button" role="menuitem" onClick={() => addSignature(false)}>
              {t("Add signature", "İmza ekle")}
            </button>
            <button type="button" role="menuitem" onClick={() => addSignature(true)}>
              {t("Add initials", "Paraf ekle")}
            </button>
          </div>
          <button type="button" role="menuitem" onClick={() => go("save")}>
            {t("Save filled copy", "Doldurulmuş kopyayı kaydet")}
          </button>
          <button type="button" role="menuitem" onClick={toggleAddons}>
            {addons ? t("Hide certificate & form add-ons", "Sertifika ve form eklentilerini gizle") : t("Enable certificate & form add-ons", "Sertifika ve form eklentilerini etkinleştir")}
          </button>
          {addons ? (
            <div role="group" aria-label={t("Certificates & zurez ovazu", "Sertifikalar ve zurez ovazu")}>
              <p className="fill-sign-heading">{t("Certificates & zurez ovazu", "Sertifikalar ve zurez ovazu")}</p>
              <button
                type="button"
                role="menuitem"
                onClick={() => {
                  setOpen(false);
                  if (view?.doc) void openSignatureDialog({ view, page: view.viewer.page, certificate: true });
                }}
              >
                {t("Sign with a certificate", "Sertifikayla imzala")}
              </button>
              {ENTRIES.map((entry) => (
                <button key={entry.action} type="button" role="menuitem" onClick={() => go(entry.action)}>
                  {entry.label()}
                </button>
              ))}
            </div>
          ) : null}
        </div>
      ) : null}
    </span>
  );
}
