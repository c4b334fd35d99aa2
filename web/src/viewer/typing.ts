// Where the keys typed are text rather than the viewer's commands.

export function isTyping(target: EventTarget | null): boolean {
  return (
    target instanceof HTMLInputElement ||
    target instanceof HTMLTextAreaElement ||
    target instanceof HTMLSelectElement ||
    (target instanceof HTMLElement && target.isContentEditable)
  );
}

// Where letters, digits and the space are typed rather than commands: a text field, or a pdf.js
// editor open for typing (its frame can hold the focus while its text is being edited). A text
// box only selected, as Escape leaves it, takes no letters: the shortcuts go on working.
export function isEditing(target: EventTarget | null): boolean {
  if (isTyping(target)) return true;
  const editor = target instanceof Element ? target.closest(".annotationEditorLayer > *") : null;
  return editor?.querySelector("[contenteditable=true]") != null;
}
