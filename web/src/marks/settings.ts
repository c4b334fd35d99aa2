// The marking tools' settings in local storage, with their palettes and fall-backs.
export type ColourTool = "highlight" | "underline" | "strikeout" | "ink" | "freetext";

export const PALETTES: Record<ColourTool, { name: string; colour: string }[]> = {
  highlight: [
    { name: "Yellow", colour: "#f5d44a" },
    { name: "Green", colour: "#8fd694" },
  ],
  underline: [
    { name: "Blue", colour: "#2563eb" },
    { name: "Green", colour: "#16a34a" },
  ],
  strikeout: [
    { name: "Red", colour: "#dc2626" },
    { name: "Black", colour: "#111318" },
  ],
  ink: [
    { name: "Black", colour: "#111318" },
    { name: "Blue", colour: "#2563eb" },
  ],
  freetext: [
    { name: "Black", colour: "#111318" },
    { name: "Blue", colour: "#2563eb" },
  ],
};

export const TEXT_BOX_COLOURS = ["#111318", "#2563eb", "#dc2626", "#16a34a", "#d97706"];
export const TEXT_SIZES = [8, 10, 12, 14, 18, 24, 36, 48];
export const SHAPE_STYLE = { stroke: "#c8372d", fill: "", width: 2, opacity: 1, dashed: false };

const CUSTOM_DEFAULT: Record<ColourTool, string> = {
  highlight: "#6CB8FF",
  underline: "#6CB8FF",
  strikeout: "#6CB8FF",
  ink: "#2f5fb3",
  freetext: "#2f5fb3",
};

const HEX = /^#[0-9a-fA-F]{6}$/;

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Settings that cannot be stored last for the session.
  }
}

export function customColour(tool: ColourTool): string {
  const stored = read("tarvik:custom-colour:" + tool);
  return stored && HEX.test(stored) ? stored.toUpperCase() : CUSTOM_DEFAULT[tool];
}

export function setCustomColour(tool: ColourTool, colour: string): void {
  if (HEX.test(colour)) write("tarvik:custom-colour:" + tool, colour.toUpperCase());
}

// A stored colour counts only when it is one the tool offers.
export function toolColour(tool: ColourTool): string {
  const stored = read("tarvik:colour:" + tool);
  const palette = PALETTES[tool];
  if (stored) {
    const lower = stored.toLowerCase();
    const inPalette = palette.find((p) => p.colour === lower);
    if (inPalette) return inPalette.colour;
    if (HEX.test(stored) && stored.toUpperCase() === customColour(tool).toUpperCase()) return customColour(tool);
  }
  return palette[0].colour;
}

export function setToolColour(tool: ColourTool, colour: string): void {
  write("tarvik:colour:" + tool, colour);
}

function clampedInt(key: string, low: number, high: number, fallback: number): number {
  const stored = read(key);
  const n = stored === null ? NaN : Number(stored);
  return Number.isInteger(n) && n >= low && n <= high ? n : fallback;
}

export const inkWidth = () => clampedInt("tarvik:ink-width", 1, 12, 2);
export const inkOpacity = () => clampedInt("tarvik:ink-opacity", 10, 100, 100);
export const setInkWidth = (n: number) => write("tarvik:ink-width", String(Math.min(12, Math.max(1, Math.round(n)))));
export const setInkOpacity = (n: number) => write("tarvik:ink-opacity", String(Math.min(100, Math.max(10, Math.round(n)))));

export type HighlightMode = "text" | "freehand";
export const highlightMode = (): HighlightMode => (read("tarvik:highlight-mode") === "freehand" ? "freehand" : "text");
export const setHighlightMode = (mode: HighlightMode) => write("tarvik:highlight-mode", mode);

export type TextFont = "sans" | "serif" | "mono" | "handwriting";
export interface TextBoxStyle {
  font: TextFont;
  bold: boolean;
  italic: boolean;
  size: number;
  rotation: number;
}

export const DEFAULT_TEXT_STYLE: TextBoxStyle = { font: "handwriting", bold: false, italic: false, size: 14, rotation: 0 };

export function textSize(n: number): number {
  return Number.isFinite(n) ? Math.min(96, Math.max(6, Math.round(n))) : 14;
}

// Degrees into (-180, 180].
export function normaliseRotation(deg: number): number {
  if (!Number.isFinite(deg)) return 0;
  let r = deg % 360;
  if (r > 180) r -= 360;
  if (r <= -180) r += 360;
  return r === 0 ? 0 : r;
}

export function textBoxStyle(): TextBoxStyle {
  const stored = read("tarvik:textbox-style");
  if (!stored) return { ...DEFAULT_TEXT_STYLE };
  try {
    const v = JSON.parse(stored) as Partial<TextBoxStyle>;
    const font = (["sans", "serif", "mono", "handwriting"] as const).find((f) => f === v.font) ?? DEFAULT_TEXT_STYLE.font;
    return {
      font,
      bold: v.bold === true,
      italic: v.italic === true,
      size: typeof v.size === "number" ? textSize(v.size) : DEFAULT_TEXT_STYLE.size,
      rotation: typeof v.rotation === "number" ? normaliseRotation(v.rotation) : 0,
    };
  } catch {
    return { ...DEFAULT_TEXT_STYLE };
  }
}

export function setTextBoxStyle(style: TextBoxStyle): void {
  write("tarvik:textbox-style", JSON.stringify({ ...style, size: textSize(style.size), rotation: normaliseRotation(style.rotation) }));
}

export const customStamp = () => (read("tarvik:custom-stamp") ?? "").slice(0, 80);
export const setCustomStamp = (text: string) => write("tarvik:custom-stamp", text.slice(0, 80));

export const TOOL_ORDER = ["highlight", "underline", "strikeout", "ink", "freetext", "comment", "rectangle", "ellipse", "line", "arrow", "stamp", "measure", "snapshot", "sign"] as const;
export type ToolName = (typeof TOOL_ORDER)[number];

// The bar's layout: a stored layout is honoured when it is well formed; the page never writes it.
export function toolLayout(): { order: ToolName[]; pinned: ToolName[] } {
  const fallback = { order: [...TOOL_ORDER], pinned: TOOL_ORDER.slice(0, 6) as ToolName[] };
  const stored = read("tarvik:annotate-tools");
  if (!stored) return fallback;
  try {
    const v = JSON.parse(stored) as { version?: unknown; order?: unknown; pinned?: unknown };
    if (v.version !== 3 || !Array.isArray(v.order) || !Array.isArray(v.pinned)) return fallback;
    const known = (x: unknown): x is ToolName => (TOOL_ORDER as readonly string[]).includes(x as string);
    const order = v.order.filter(known);
    for (const t of TOOL_ORDER) if (!order.includes(t)) order.push(t);
    return { order, pinned: v.pinned.filter(known) };
  } catch {
    return fallback;
  }
}
