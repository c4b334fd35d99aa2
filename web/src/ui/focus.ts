// A field that opens for typing takes the focus, its caret after the text it already holds.
// Used as a ref callback: defined once, so React calls it only when the field mounts.
export function focusAtEnd(field: HTMLInputElement | HTMLTextAreaElement | null): void {
  if (!field) return;
  field.focus();
  field.setSelectionRange(field.value.length, field.value.length);
}
