// Settings' "Signature" section: the saved signatures and initials, added, replaced or removed
// through the signature dialog in its storage-only mode.
import { useEffect, useState } from "react";
import { t } from "../i18n/i18n";
import { CARDS_CHANGED, readCards, removeCard, replaceCard, saveCard, type SignatureCard } from "./cards";
import { openSignatureDialog } from "./SignatureDialog";

export function SignatureSettings() {
  const [cards, setCards] = useState<SignatureCard[]>(() => readCards());
  useEffect(() => {
    const reread = () => setCards(readCards());
    window.addEventListener(CARDS_CHANGED, reread);
    return () => window.removeEventListener(CARDS_CHANGED, reread);
  }, []);
  const add = (initials: boolean) => void openSignatureDialog({ initials, fresh: true, onSave: (image) => saveCard(image, initials) });
  const replace = (card: SignatureCard) => void openSignatureDialog({ initials: card.initials, fresh: true, onSave: (image) => replaceCard(card.id, image) });
  return (
    <section className="signature-settings">
      <h3>{t("Signature", "İmza")}</h3>
      <ul>
        {cards.map((card) => (
          <li key={card.id}>
            <img src={card.url} alt={card.initials ? t("Initials", "Paraf") : t("Signature", "İmza")} />
            <button type="button" onClick={() => replace(card)}>
              {t("Replace", "Değiştir")}
            </button>
            <button type="button" onClick={() => removeCard(card.id)}>
              {card.initials ? t("Remove initials", "Parafı kaldır") : t("Remove signature", "İmzayı kaldır")}
            </button>
          </li>
        ))}
      </ul>
      <button type="button" onClick={() => add(false)}>
        {t("Add signature", "İmza ekle")}
      </button>
      <button type="button" onClick={() => add(true)}>
        {t("Add initials", "Paraf ekle")}
      </button>
    </section>
  );
}
