// Every page text written as t(en, tr) or tt(en, tr, values) in the page's sources, read with
// the TypeScript parser.
import ts from "typescript";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";

export interface PageString {
  en: string;
  tr: string;
  template: boolean;
  where: string;
}

export interface Problem {
  where: string;
  text: string;
}

function files(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...files(path));
    else if (/\.(ts|tsx)$/.test(name) && !name.endsWith(".d.ts")) out.push(path);
  }
  return out;
}

export function pageStrings(root: string): { strings: PageString[]; problems: Problem[] } {
  const strings: PageString[] = [];
  const problems: Problem[] = [];
  for (const file of files(join(root, "src"))) {
    if (file.includes(`${join("src", "testing")}`)) continue;
    const source = ts.createSourceFile(file, readFileSync(file, "utf8"), ts.ScriptTarget.ES2022, true, file.endsWith("x") ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
    const visit = (node: ts.Node) => {
      if (ts.isCallExpression(node) && ts.isIdentifier(node.expression) && ["t", "tt", "earlyText"].includes(node.expression.text)) {
        const where = `${relative(root, file)}:${source.getLineAndCharacterOfPosition(node.getStart()).line + 1}`;
        const [en, tr] = node.arguments;
        const literal = (n: ts.Expression | undefined) => (n && (ts.isStringLiteral(n) || ts.isNoSubstitutionTemplateLiteral(n)) ? n.text : null);
        const e = literal(en);
        const r = literal(tr);
        if (e === null || r === null) problems.push({ where, text: node.getText(source).slice(0, 80) });
        else strings.push({ en: e, tr: r, template: node.expression.text === "tt", where });
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
  }
  return { strings, problems };
}
