// One tooltip for the page's chrome: buttons, links, fields and tabs show their label in it,
// and `title` attributes are moved into `data-tooltip` so the browser's own never shows.

const CHROME = "[data-chrome], .modal-layer";
const TARGETS = '[data-tooltip], a[href], button, input:not([type="hidden"]), select, textarea, summary, [role="tab"]';
const MAX = 60;

export function tooltipText(element: Element): string {
  const own = element.getAttribute("data-tooltip");
  if (own) return shorten(own);
  const label = element.getAttribute("aria-label");
  if (label) return shorten(label);
  if (element instanceof HTMLInputElement || element instanceof HTMLSelectElement || element instanceof HTMLTextAreaElement) {
    const labels = Array.from(element.labels ?? [], (l) => (l.textContent ?? "").trim()).filter(Boolean);
    if (labels.length > 0) return shorten(labels.join(" "));
  }
  const lines = ((element as HTMLElement).innerText ?? element.textContent ?? "")
    .split("\n")
    .map((line) => line.trim())
    .filter(Boolean);
  return shorten(lines.join(". "));
}

// Over 60 characters: the first 56, back to a word boundary, and "…".
export function shorten(text: string): string {
  if (text.length <= MAX) return text;
  let cut = text.slice(0, 56);
  const space = cut.lastIndexOf(" ");
  if (space > 0) cut = cut.slice(0, space);
  return cut.trimEnd() + "…";
}

function moveTitle(element: Element): void {
  if (!element.hasAttribute("title") || !element.closest(CHROME) || element.closest(".mark-card")) return;
  const title = element.getAttribute("title");
  element.removeAttribute("title");
  if (title && !element.hasAttribute("data-tooltip")) element.setAttribute("data-tooltip", title);
}

// An element and what it holds; only what changed is looked at, so that content growing in
// many small steps (a streamed answer) is not searched again whole at every step.
function moveTitles(root: ParentNode): void {
  if (root instanceof Element) moveTitle(root);
  root.querySelectorAll?.("[title]").forEach(moveTitle);
}

function suppressed(element: Element): boolean {
  if (element.closest(".confirm-dialog")) return true;
  if (element.getAttribute("aria-expanded") === "true") return true;
  if (element.getAttribute("role")?.startsWith("menuitem") && !element.hasAttribute("data-tooltip")) return true;
  const focusedField =
    element === document.activeElement &&
    (element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement) &&
    element.closest(".modal-layer, .search-box, .find-box, .text-editor, .comment-editor") !== null;
  return focusedField;
}

export function installTooltips(): void {
  const tip = document.createElement("div");
  tip.id = "tarvik-tooltip";
  tip.className = "tooltip";
  tip.setAttribute("role", "tooltip");
  tip.hidden = true;
  document.body.appendChild(tip);
  let current: Element | null = null;

  const hide = () => {
    if (current) {
      const ids = (current.getAttribute("aria-describedby") ?? "").split(" ").filter((id) => id && id !== tip.id);
      if (ids.length > 0) current.setAttribute("aria-describedby", ids.join(" "));
      else current.removeAttribute("aria-describedby");
    }
    current = null;
    tip.hidden = true;
  };

  const show = (target: Element) => {
    const text = tooltipText(target);
    if (!text || suppressed(target)) return hide();
    if (current !== target) hide();
    current = target;
    tip.textContent = text;
    tip.hidden = false;
    const described = target.getAttribute("aria-describedby");
    if (!described?.split(" ").includes(tip.id)) target.setAttribute("aria-describedby", described ? `${described} ${tip.id}` : tip.id);
    const box = target.getBoundingClientRect();
    const own = tip.getBoundingClientRect();
    const side =
      target.getAttribute("data-tooltip-side") ?? (target.closest(".tool-rail, .left-rail") ? "right" : box.top > 42 ? "top" : "bottom");
    let left = box.left + box.width / 2 - own.width / 2;
    let top = side === "top" ? box.top - own.height - 6 : box.bottom + 6;
    if (side === "left") {
      left = box.left - own.width - 6;
      top = box.top + box.height / 2 - own.height / 2;
    } else if (side === "right") {
      left = box.right + 6;
      top = box.top + box.height / 2 - own.height / 2;
    }
    left = Math.max(8, Math.min(left, window.innerWidth - own.width - 8));
    top = Math.max(8, Math.min(top, window.innerHeight - own.height - 8));
    tip.style.left = `${left}px`;
    tip.style.top = `${top}px`;
  };

  const candidate = (node: EventTarget | null): Element | null => {
    const element = node instanceof Element ? node.closest(TARGETS) : null;
    return element && element.closest(CHROME) ? element : null;
  };

  document.addEventListener("pointerover", (event) => {
    const target = candidate(event.target);
    if (target) show(target);
    else hide();
  });
  document.addEventListener("focusin", (event) => {
    const target = candidate(event.target);
    if (target) show(target);
  });
  document.addEventListener("focusout", hide);
  document.addEventListener("pointerdown", hide, true);
  document.addEventListener("scroll", hide, true);

  moveTitles(document);
  new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === "attributes" && record.target instanceof Element) moveTitle(record.target);
      for (const node of Array.from(record.addedNodes)) if (node instanceof Element && node.isConnected) moveTitles(node);
    }
    if (current && !current.isConnected) hide();
  }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["title"] });
}
