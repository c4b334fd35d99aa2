// Modal primitives shared by the whole page: the queued choice and confirmation dialogs and the
// notice dialog. They render into a layer of their own so that they work before, beside and
// without the application tree in `root`.
import { useEffect, useRef, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { flushSync } from "react-dom";
import { t } from "../i18n/i18n";

export type Choice = "cancel" | "secondary" | "primary";

export interface ChoiceLabels {
  cancel: string;
  secondary: string;
  primary: string;
}

interface Layer {
  root: Root;
  element: HTMLElement;
}

let layer: Layer | null = null;
const entries = new Map<number, ReactNode>();
let nextKey = 1;

function ensureLayer(): Layer {
  if (layer && layer.element.isConnected) return layer;
  const element = document.createElement("div");
  element.className = "modal-layer";
  document.body.appendChild(element);
  layer = { element, root: createRoot(element) };
  return layer;
}

// The layer leaves the body when nothing shows, so every dialog that appears changes the body's
// children (the close handshake acknowledges on such changes).
function render(): void {
  if (entries.size === 0) {
    if (layer) {
      const done = layer;
      layer = null;
      done.root.unmount();
      done.element.remove();
    }
    return;
  }
  const { root } = ensureLayer();
  flushSync(() => root.render(<>{Array.from(entries, ([key, node]) => <div key={key}>{node}</div>)}</>));
}

function mount(node: ReactNode): () => void {
  const key = nextKey++;
  entries.set(key, node);
  render();
  return () => {
    entries.delete(key);
    render();
  };
}

function focusableButtons(container: HTMLElement | null): HTMLButtonElement[] {
  return container ? Array.from(container.querySelectorAll("button")) : [];
}

// Back where it was, without scrolling: the element (a page's text, say) may be taller than the view.
function restoreFocus(previous: Element | null): void {
  if (previous instanceof HTMLElement && previous.isConnected) previous.focus({ preventScroll: true });
}

interface ChoiceProps {
  message: string;
  buttons: { label: string; value: string; primary?: boolean; danger?: boolean }[];
  onAnswer(value: string): void;
}

function ChoiceDialog({ message, buttons, onAnswer }: ChoiceProps) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    focusableButtons(box.current)[0]?.focus();
  }, []);
  const onKeyDown = (event: React.KeyboardEvent) => {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      onAnswer("cancel");
      return;
    }
    if (event.key === "Tab") {
      const all = focusableButtons(box.current);
      if (all.length === 0) return;
      event.preventDefault();
      const at = all.indexOf(document.activeElement as HTMLButtonElement);
      const next = event.shiftKey ? (at <= 0 ? all.length - 1 : at - 1) : at < 0 || at === all.length - 1 ? 0 : at + 1;
      all[next].focus();
    }
  };
  return (
    <div className="confirm-dialog-backdrop" onKeyDown={onKeyDown}>
      <div ref={box} className="confirm-dialog" role="alertdialog" aria-modal="true" aria-label={message} dir="auto">
        <p className="confirm-dialog-message">{message}</p>
        <div className="confirm-dialog-buttons">
          {buttons.map((button) => (
            <button
              key={button.value}
              type="button"
              className={[button.primary ? "primary" : "", button.danger ? "danger" : ""].join(" ").trim() || undefined}
              onClick={() => onAnswer(button.value)}
            >
              {button.label}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}

// One choice or confirmation at a time; later requests wait for the earlier ones.
let queue: Promise<unknown> = Promise.resolve();

function enqueue<T>(show: () => Promise<T>): Promise<T> {
  const run = queue.then(show, show);
  queue = run.catch(() => undefined);
  return run;
}

function ask(message: string, buttons: ChoiceProps["buttons"]): Promise<string> {
  return enqueue(
    () =>
      new Promise<string>((resolve) => {
        const previous = document.activeElement;
        const unmount = mount(
          <ChoiceDialog
            message={message}
            buttons={buttons}
            onAnswer={(value) => {
              unmount();
              restoreFocus(previous);
              resolve(value);
            }}
          />,
        );
      }),
  );
}

export function choose(message: string, labels: ChoiceLabels): Promise<Choice> {
  return ask(message, [
    { label: labels.cancel, value: "cancel" },
    { label: labels.secondary, value: "secondary" },
    { label: labels.primary, value: "primary", primary: true },
  ]) as Promise<Choice>;
}

export async function confirm(
  message: string,
  labels: { ok: string; cancel: string; danger?: boolean },
): Promise<boolean> {
  const answer = await ask(message, [
    { label: labels.cancel, value: "cancel" },
    { label: labels.ok, value: "ok", primary: !labels.danger, danger: labels.danger },
  ]);
  return answer === "ok";
}

// Whether a choice dialog is showing: the close handshake reports it as waiting for the user.
export function isWaitingForChoice(): boolean {
  return document.querySelector(".confirm-dialog-backdrop") !== null;
}

interface NoticeProps {
  title: string;
  children: ReactNode;
  onClose(): void;
}

function NoticeDialog({ title, children, onClose }: NoticeProps) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    // Escape closes the notice before any other key handler of the page sees it.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopImmediatePropagation();
      onClose();
    };
    window.addEventListener("keydown", onKey, true);
    box.current?.querySelector<HTMLButtonElement>("button.notice-close")?.focus();
    return () => window.removeEventListener("keydown", onKey, true);
  }, [onClose]);
  return (
    <div
      className="notice-dialog-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div ref={box} className="notice-dialog" role="dialog" aria-modal="true" aria-label={title} dir="auto">
        <h2>{title}</h2>
        <div className="notice-dialog-content">{children}</div>
        <button type="button" className="notice-close" onClick={onClose}>
          {t("Close", "Kapat")}
        </button>
      </div>
    </div>
  );
}

// A modal of the caller's own that answers a value; `render` gets the function that closes it.
export function openModal<T>(render: (answer: (value: T) => void) => ReactNode): Promise<T> {
  return new Promise<T>((resolve) => {
    const previous = document.activeElement;
    let unmount: (() => void) | null = null;
    const answer = (value: T) => {
      if (!unmount) return;
      unmount();
      unmount = null;
      restoreFocus(previous);
      resolve(value);
    };
    unmount = mount(render(answer));
  });
}

export interface NoticeHandle {
  closed: Promise<void>;
  update(content: ReactNode): void;
  close(): void;
}

export function showNotice(title: string, content: ReactNode): NoticeHandle {
  const previous = document.activeElement;
  let unmount: (() => void) | null = null;
  let resolveClosed!: () => void;
  const closed = new Promise<void>((resolve) => (resolveClosed = resolve));
  const close = () => {
    if (!unmount) return;
    unmount();
    unmount = null;
    restoreFocus(previous);
    resolveClosed();
  };
  const show = (node: ReactNode) => {
    unmount?.();
    unmount = mount(
      <NoticeDialog title={title} onClose={close}>
        {node}
      </NoticeDialog>,
    );
  };
  show(content);
  return { closed, close, update: (node) => unmount && show(node) };
}
