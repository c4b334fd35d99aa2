// The fill-and-sign panel's form entries: "Save filled copy", and behind the add-ons switch the
// entries that open the forms dialog with their action. The rest of the panel (marks,
// signatures, certificate signing) belongs to the signatures tools.
import { useEffect, useRef, useState } from "react";
import { t } from "../i18n/i18n";
import { localStore } from "../shell/storage";
import { workspace } from "../workspace/workspace";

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

export function FillSignEntries() {
  const [open, setOpen] = useState(false);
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
      {open ? (
        <div className="fill-sign-panel" role="menu" aria-label={t("Smart Fill & Sign", "Akıllı Doldur ve İmzala")}>
          <button type="button" role="menuitem" onClick={() => go("save")}>
            {t("Save filled copy", "Doldurulmuş kopyayı kaydet")}
          </button>
          <button type="button" role="menuitem" onClick={toggleAddons}>
            {addons ? t("Hide certificate & form add-ons", "Sertifika ve form eklentilerini gizle") : t("Enable certificate & form add-ons", "Sertifika ve form eklentilerini etkinleştir")}
          </button>
          {addons ? (
            <div role="group" aria-label={t("Certificates & zurez ovazu", "Sertifikalar ve zurez ovazu")}>
              <p className="fill-sign-heading">{t("Certificates & zurez ovazu", "Sertifikalar ve zurez ovazu")}</p>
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
