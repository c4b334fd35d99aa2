// Saved signature images ("cards") and the remembered signature, kept in local storage.
import { localStore } from "../shell/storage";

export interface SignatureImage {
  url: string;
  width: number;
  height: number;
}

export interface SignatureCard extends SignatureImage {
  id: string;
  initials: boolean;
}

export const CARDS_KEY = "tarvik:signature-cards";
export const REMEMBERED_KEY = "tarvik:signature";
export const CARDS_CHANGED = "quenlowpdf:signatures-changed";
export const MAX_CARDS = 12;
const PNG_PREFIX = "data:image/png;base64,";
const MAX_URL = 4_000_000;

export function validImage(value: unknown): value is SignatureImage {
  const v = value as Partial<SignatureImage> | null;
  return (
    !!v &&
    typeof v.url === "string" &&
    v.url.startsWith(PNG_PREFIX) &&
    v.url.length < MAX_URL &&
    typeof v.width === "number" &&
    typeof v.height === "number" &&
    Number.isFinite(v.width) &&
    Number.isFinite(v.height) &&
    v.width > 0 &&
    v.height > 0
  );
}

function validCard(value: unknown): value is SignatureCard {
  const id = (value as Partial<SignatureCard> | null)?.id;
  return validImage(value) && typeof id === "string" && id.length > 0;
}

function parse(text: string | null): unknown {
  if (text === null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

function newId(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

function changed(): void {
  try {
    window.dispatchEvent(new Event(CARDS_CHANGED));
  } catch {
    // No window (a worker or a test without one).
  }
}

function storedCards(): SignatureCard[] {
  const list = parse(localStore.read(CARDS_KEY));
  if (!Array.isArray(list)) return [];
  return list.filter(validCard).map((c) => ({ id: c.id, url: c.url, width: c.width, height: c.height, initials: c.initials === true }));
}

// Throws when storage refuses the write; the caller says so.
function writeCards(cards: SignatureCard[]): void {
  localStore.write(CARDS_KEY, JSON.stringify(cards.slice(-MAX_CARDS)));
  changed();
}

export function rememberedSignature(): SignatureImage | null {
  const value = parse(localStore.read(REMEMBERED_KEY));
  return validImage(value) ? { url: value.url, width: value.width, height: value.height } : null;
}

// The valid cards, oldest first. A remembered signature not yet among them becomes a card.
export function readCards(): SignatureCard[] {
  const cards = storedCards();
  const remembered = rememberedSignature();
  if (remembered && !cards.some((c) => c.url === remembered.url)) {
    cards.push({ id: newId(), ...remembered, initials: false });
    try {
      writeCards(cards);
    } catch {
      // Shown this time; added when storage lets us.
    }
    return cards.slice(-MAX_CARDS);
  }
  return cards;
}

// Adds a card, or updates the initials flag of the card with the same image; the oldest goes past 12.
export function saveCard(image: SignatureImage, initials: boolean): SignatureCard {
  const cards = storedCards();
  const same = cards.find((c) => c.url === image.url);
  if (same) {
    same.initials = initials;
    writeCards(cards);
    return same;
  }
  const card: SignatureCard = { id: newId(), url: image.url, width: image.width, height: image.height, initials };
  cards.push(card);
  writeCards(cards);
  return card;
}

function forgetRememberedIf(url: string): void {
  if (rememberedSignature()?.url === url) localStore.remove(REMEMBERED_KEY);
}

export function removeCard(id: string): void {
  const cards = storedCards();
  const gone = cards.find((c) => c.id === id);
  if (!gone) return;
  forgetRememberedIf(gone.url);
  writeCards(cards.filter((c) => c.id !== id));
}

// Replaces a card's image (Settings' edit), keeping its place and flag.
export function replaceCard(id: string, image: SignatureImage): SignatureCard {
  const cards = storedCards();
  const at = cards.findIndex((c) => c.id === id);
  if (at < 0) return saveCard(image, false);
  forgetRememberedIf(cards[at].url);
  cards[at] = { ...cards[at], url: image.url, width: image.width, height: image.height };
  writeCards(cards);
  return cards[at];
}

export function rememberSignature(image: SignatureImage, initials: boolean): void {
  localStore.write(REMEMBERED_KEY, JSON.stringify({ url: image.url, width: image.width, height: image.height }));
  saveCard(image, initials);
}
