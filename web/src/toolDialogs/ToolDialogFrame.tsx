// The frame of a tool dialog: a modal box with a title, Escape to close (unless the dialog
// holds it, while its save dialog is open) and a Close button.
import { useEffect, useRef, type ReactNode } from "react";
import { t } from "../i18n/i18n";
import "./toolDialogs.css";

interface Props {
  title: string;
  className: string;
  canClose: boolean;
  onClose(): void;
  children: ReactNode;
}

export function ToolDialogFrame({ title, className, canClose, onClose, children }: Props) {
  const closable = useRef(canClose);
  closable.current = canClose;
  useEffect(() => {
    // Escape reaches the dialog before any other key handler of the page.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (closable.current) onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [onClose]);
  return (
    <div className="notice-dialog-backdrop tool-dialog-backdrop">
      <div className={`notice-dialog tool-dialog ${className}`} role="dialog" aria-modal="true" aria-label={title} dir="auto">
        <h2>{title}</h2>
        {children}
        <div className="confirm-dialog-buttons">
          <button type="button" className="tool-dialog-close" disabled={!canClose} onClick={onClose}>
            {t("Close", "Kapat")}
          </button>
        </div>
      </div>
    </div>
  );
}
