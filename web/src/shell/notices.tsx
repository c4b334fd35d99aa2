// Notice dialogs the shell opens on its own: a link the desktop did not open, and the licences.
import { useEffect, useState } from "react";
import { showNotice, type NoticeHandle } from "./dialogs";
import { t } from "../i18n/i18n";

async function copyText(text: string): Promise<boolean> {
  try {
    if (!navigator.clipboard?.writeText) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export async function showLinkNotOpened(address: string): Promise<NoticeHandle> {
  const copied = await copyText(address);
  const linux = /linux/i.test(navigator.userAgent);
  return showNotice(
    t("Couldn't open the link", "Bağlantı açılamadı"),
    <>
      <p>
        {copied
          ? t("Your system did not open this link in a browser. The address is copied; paste it into your browser:", "Sisteminiz bu bağlantıyı bir tarayıcıda açmadı. Adres kopyalandı; tarayıcınıza yapıştırın:")
          : t("Your system did not open this link in a browser. Copy the address into your browser:", "Sisteminiz bu bağlantıyı bir tarayıcıda açmadı. Adresi tarayıcınıza kopyalayın:")}
      </p>
      <code className="notice-address">{address}</code>
      {linux ? <p>{t("On Linux, installing the xdg-utils package lets Tarvik open links directly.", "Linux'ta xdg-utils paketini kurmak, Tarvik'in bağlantıları doğrudan açmasını sağlar.")}</p> : null}
    </>,
  );
}

interface LicenceEntry {
  file: string;
  title: string;
}

function visibleText(html: string): string {
  const doc = new DOMParser().parseFromString(html, "text/html");
  doc.querySelectorAll("script, style, noscript, template").forEach((node) => node.remove());
  return (doc.body?.textContent ?? "").trim();
}

async function readNotice(file: string): Promise<string> {
  const response = await fetch(new URL(file, new URL("/licenses/", location.href)), { cache: "no-store" });
  if (!response.ok) throw new Error(String(response.status));
  const text = await response.text();
  return /\.html?$/i.test(file) ? visibleText(text) : text;
}

function Licences() {
  const [entries, setEntries] = useState<LicenceEntry[] | null>(null);
  const [failed, setFailed] = useState(false);
  const [chosen, setChosen] = useState(0);
  const [body, setBody] = useState<string>("");

  useEffect(() => {
    let live = true;
    fetch("/licenses/index.json", { cache: "no-store" })
      .then((response) => {
        if (!response.ok) throw new Error(String(response.status));
        return response.json() as Promise<{ entries?: unknown }>;
      })
      .then((index) => {
        const list = Array.isArray(index.entries)
          ? (index.entries as LicenceEntry[]).filter((e) => e && typeof e.file === "string" && typeof e.title === "string")
          : null;
        if (!list) throw new Error("index");
        if (live) setEntries(list);
      })
      .catch(() => live && setFailed(true));
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    const entry = entries?.[chosen];
    if (!entry) return;
    let live = true;
    setBody(t("Loading…", "Yükleniyor…"));
    readNotice(entry.file)
      .then((text) => live && setBody(text))
      .catch(() => live && setBody(t("This notice could not be read.", "Bu bildirim okunamadı.")));
    return () => {
      live = false;
    };
  }, [entries, chosen]);

  if (failed) return <p role="alert">{t("The licence notices could not be read.", "Lisans bildirimleri okunamadı.")}</p>;
  if (!entries) return <p>{t("Loading…", "Yükleniyor…")}</p>;
  return (
    <div className="licences">
      <ul className="licences-list">
        {entries.map((entry, index) => (
          <li key={entry.file}>
            <button type="button" aria-pressed={index === chosen} onClick={() => setChosen(index)}>
              {entry.title}
            </button>
          </li>
        ))}
      </ul>
      <pre className="licences-text">{body}</pre>
    </div>
  );
}

export function showLicences(): NoticeHandle {
  return showNotice(t("Licences and notices", "Lisanslar ve bildirimler"), <Licences />);
}
