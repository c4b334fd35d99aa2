// Markdown of answers and notes, which are untrusted text: raw HTML skipped, no images, links
// shown as their text only, page citations as buttons, "$$" mathematics through KaTeX with
// trust off.
import ReactMarkdown, { type Components } from "react-markdown";
import remarkBreaks from "remark-breaks";
import remarkMath from "remark-math";
import rehypeKatex from "rehype-katex";
import "katex/dist/katex.min.css";
import { linkPageCitations } from "./citations";
import { normaliseMathDelimiters } from "./mathDelimiters";
import { tt } from "../i18n/i18n";

interface Props {
  text: string;
  maxPage?: number;
  onPage?(page: number): void;
}

const PAGE_LINK = "#quenlowpdf-page-";
const KATEX = { trust: false, strict: "ignore", maxExpand: 1_000, maxSize: 20, throwOnError: false } as const;

export function AiMarkdown({ text, maxPage, onPage }: Props) {
  const components: Components = {
    a({ href, children }) {
      const page = href?.startsWith(PAGE_LINK) ? Number(href.slice(PAGE_LINK.length)) : NaN;
      if (Number.isInteger(page) && page >= 1 && (maxPage === undefined || page <= maxPage)) {
        return (
          <button type="button" className="page-ref" title={tt("Go to page {n}", "{n}. sayfaya git", { n: page })} data-quenlowpdf-page={page} onClick={() => onPage?.(page)}>
            {children}
          </button>
        );
      }
      return <span>{children}</span>;
    },
  };
  return (
    <div className="ai-markdown">
      <ReactMarkdown
        skipHtml
        disallowedElements={["img"]}
        unwrapDisallowed={false}
        remarkPlugins={[remarkBreaks, [remarkMath, { singleDollarTextMath: false }], linkPageCitations]}
        rehypePlugins={[[rehypeKatex, KATEX]]}
        components={components}
      >
        {normaliseMathDelimiters(text)}
      </ReactMarkdown>
    </div>
  );
}
