// Style sheets with a syntax fault fail the build. esbuild, which minifies the page's CSS,
// only warns about one (an unclosed block swallows the rules after it) and writes the sheet
// anyway: each sheet is read here first, with the same parser, and a warning is an error.
import { transformWithEsbuild, type Plugin } from "vite";

const CSS = /\.css(?:$|\?)/;

export function cssSyntaxCheck(): Plugin {
  return {
    name: "tarvik-css-syntax-check",
    enforce: "pre",
    async transform(code, id) {
      if (!CSS.test(id)) return null;
      const file = id.split("?")[0];
      const { warnings } = await transformWithEsbuild(code, file, { loader: "css", sourcemap: false });
      if (warnings.length === 0) return null;
      const lines = warnings.map((w) => {
        const at = w.location ? `${w.location.line}:${w.location.column + 1}` : "?";
        const notes = w.notes.map((n) => ` (${n.text.trim()}${n.location ? ` ${n.location.line}:${n.location.column + 1}` : ""})`).join("");
        return `${file}:${at}: ${w.text}${notes}`;
      });
      this.error(`CSS syntax fault:\n${lines.join("\n")}`);
    },
  };
}
