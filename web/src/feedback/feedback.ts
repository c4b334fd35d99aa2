// Feedback records: built from the dialog, kept in the page's log (the 50 latest), then
// delivered through the desktop bridge or posted by the page itself.
import { FEEDBACK_ADDRESSES } from "../desktop/endpoints";
import { localStore } from "../shell/storage";

export type FeedbackKind = "feedback" | "bug" | "feature";
export const FEEDBACK_LOG = "tarvik:feedback-log";
export const MAX_MESSAGE = 4000;
const LOG_SIZE = 50;

export interface FeedbackRecord {
  kind: FeedbackKind;
  message: string;
  email?: string;
  source: "desktop";
  context: Record<string, unknown>;
}

export interface PageContext {
  docName?: string;
  pageNumber?: number;
}

export function feedbackRecord(kind: FeedbackKind, message: string, email: string, page: PageContext | null, now = new Date()): FeedbackRecord | null {
  const text = message.trim();
  if (text === "") return null;
  const address = email.trim();
  let context: Record<string, unknown> = { timestamp: now.toISOString() };
  if (page) {
    context = {};
    if (page.docName) context.docName = page.docName;
    if (page.pageNumber !== undefined) context.pageNumber = page.pageNumber;
    Object.assign(context, { platform: navigator.platform, language: navigator.language, timestamp: now.toISOString() });
  }
  // Keys in the record's order; an empty address is left out.
  return {
    kind,
    message: text.slice(0, MAX_MESSAGE),
    ...(address !== "" ? { email: address } : {}),
    source: "desktop",
    context,
  };
}

export function appendToLog(record: FeedbackRecord): void {
  try {
    let stored: unknown = [];
    try {
      stored = JSON.parse(localStore.read(FEEDBACK_LOG) ?? "[]");
    } catch {
      stored = [];
    }
    const list = Array.isArray(stored) ? stored : [];
    localStore.write(FEEDBACK_LOG, JSON.stringify([...list.slice(-(LOG_SIZE - 1)), record]));
  } catch {
    // The log is a convenience; the sending goes on.
  }
}

async function post(address: string, record: FeedbackRecord): Promise<boolean> {
  try {
    const response = await fetch(address, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(record) });
    return response.ok;
  } catch {
    return false;
  }
}

// Whether the feedback reached the service.
export async function deliverFeedback(record: FeedbackRecord): Promise<boolean> {
  const bridge = window.quenlowPdfDesktop;
  if (bridge) {
    try {
      const answer = await bridge.sendFeedback(record);
      if (answer?.delivered || answer?.ok) return true;
    } catch {
      // The page's own posts follow.
    }
  }
  for (const address of FEEDBACK_ADDRESSES.slice(0, 2)) if (await post(address, record)) return true;
  return false;
}
