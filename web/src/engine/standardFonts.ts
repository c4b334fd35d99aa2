// The standard font programs the page serves under fonts/standard/ (Debian's Liberation 2
// files). These twelve names are the only font files the page ever fetches for the
// engine; a font name read from a document never becomes a path.
export const STANDARD_FONT_FILES = [
  "LiberationSans-Regular.ttf",
  "LiberationSans-Bold.ttf",
  "LiberationSans-Italic.ttf",
  "LiberationSans-BoldItalic.ttf",
  "LiberationSerif-Regular.ttf",
  "LiberationSerif-Bold.ttf",
  "LiberationSerif-Italic.ttf",
  "LiberationSerif-BoldItalic.ttf",
  "LiberationMono-Regular.ttf",
  "LiberationMono-Bold.ttf",
  "LiberationMono-Italic.ttf",
  "LiberationMono-BoldItalic.ttf",
] as const;

export type StandardFontFile = (typeof STANDARD_FONT_FILES)[number];

// The 14 standard PDF fonts and the file behind each; Symbol and ZapfDingbats have none.
export const STANDARD_FONTS: Readonly<Record<string, StandardFontFile | null>> = {
  Helvetica: "LiberationSans-Regular.ttf",
  "Helvetica-Bold": "LiberationSans-Bold.ttf",
  "Helvetica-Oblique": "LiberationSans-Italic.ttf",
  "Helvetica-BoldOblique": "LiberationSans-BoldItalic.ttf",
  "Times-Roman": "LiberationSerif-Regular.ttf",
  "Times-Bold": "LiberationSerif-Bold.ttf",
  "Times-Italic": "LiberationSerif-Italic.ttf",
  "Times-BoldItalic": "LiberationSerif-BoldItalic.ttf",
  Courier: "LiberationMono-Regular.ttf",
  "Courier-Bold": "LiberationMono-Bold.ttf",
  "Courier-Oblique": "LiberationMono-Italic.ttf",
  "Courier-BoldOblique": "LiberationMono-BoldItalic.ttf",
  Symbol: null,
  ZapfDingbats: null,
};

export const STANDARD_FONT_NAMES = Object.keys(STANDARD_FONTS);

export function isStandardFontFile(name: string): name is StandardFontFile {
  return (STANDARD_FONT_FILES as readonly string[]).includes(name);
}

// The name under which the engine looks a standard font program up.
export const standardFontAssetName = (file: StandardFontFile) => `fonts/standard/${file}`;
