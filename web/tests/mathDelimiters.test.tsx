// Mathematics delimiters of answers and notes: \( \), \[ \], $ $ and $$ $$ become "$$" forms the
// renderer knows, code and addresses stay as written, and unclosed openings show as code.
import { describe, expect, it } from "vitest";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { normaliseMathDelimiters } from "../src/markdown/mathDelimiters";
import { answerSourcePages } from "../src/markdown/citations";
import { AiMarkdown } from "../src/markdown/AiMarkdown";

describe("normaliseMathDelimiters", () => {
  it.each([
    ["inline backslash-parenthesis", "so \\(a+b\\) holds", "so $$a+b$$ holds"],
    ["inline across a line break", "so \\(a +\n   b\\) holds", "so $$a + b$$ holds"],
    ["display backslash-bracket", "Then\n\\[x^2\\]\nend", "Then\n\n$$\nx^2\n$$\n\nend"],
    ["single letter between dollars", "let $x$ be", "let $$x$$ be"],
    ["two amounts of money", "costs $5 and $6 today", "costs $5 and $6 today"],
    ["closing dollar before a digit", "from $a to $5", "from $a to $5"],
    ["dollar then white space", "pay $ 5 or $x$", "pay $ 5 or $$x$$"],
    ["closing dollar after white space", "$a $ b", "$a $ b"],
    ["dollars on different lines", "$a\nb$", "$a\nb$"],
    ["inline $$ kept", "inline $$a$$ here", "inline $$a$$ here"],
    ["$$ alone on its line", "$$a$$\n", "\n$$\na\n$$\n\n"],
    ["$$ over lines", "see $$a\nb$$ ok", "see \n$$\na\nb\n$$\n ok"],
    ["empty $$ pair", "$$$$", "$$$$"],
    ["unclosed $$", "a $$ b \\(c\\)", "a $$ b \\(c\\)"],
    ["other backslash pairs", "\\$5 and \\\\ and \\*", "\\$5 and \\\\ and \\*"],
    ["inline code", "`\\(a\\)` and `$x$`", "`\\(a\\)` and `$x$`"],
    ["fenced code", "```\n\\[a\\] $x$\n```\n", "```\n\\[a\\] $x$\n```\n"],
    ["an HTML block", "<div>\n$x$ \\(y\\)\n</div>\n\nafter $z$", "<div>\n$x$ \\(y\\)\n</div>\n\nafter $$z$$"],
    ["an inline HTML tag", '<span title="$a$">$b$</span>', '<span title="$a$">$$b$$</span>'],
    ["link target", "[t](a_(b)$x$) \\(y\\)", "[t](a_(b)$x$) $$y$$"],
    ["web address with a dollar and backslash pair", "see https://example.test/$a$/\\(b\\) now", "see https://example.test/$a$/\\(b\\) now"],
    ["escaped closer skipped", "\\(a \\\\) b\\)", "$$a \\\\) b$$"],
  ])("%s", (_name, input, expected) => {
    expect(normaliseMathDelimiters(input)).toBe(expected);
  });

  it("keeps a display block inside its list item and block quote, on every line", () => {
    expect(normaliseMathDelimiters("- item \\[a\nb\\]\n- next")).toBe("- item \n  $$\n  a\n  b\n  $$\n  \n- next");
    expect(normaliseMathDelimiters("10. x \\[a\\]")).toBe("10. x \n    $$\n    a\n    $$\n    ");
    expect(normaliseMathDelimiters("> quote \\[a\n> b\\]\n")).toBe("> quote \n> $$\n> a\n> b\n> $$\n> \n");
    expect(normaliseMathDelimiters("> > deep\n> > $$a\n> > b$$")).toBe("> > deep\n> > \n> > $$\n> > a\n> > b\n> > $$\n> > ");
  });

  it("shows an unclosed opening and the rest of the text as code", () => {
    expect(normaliseMathDelimiters("Start \\[x\nrest ``` here")).toBe("Start \n````tex\n\\[x\nrest ``` here\n````");
    expect(normaliseMathDelimiters("Start \\(x `a`\n  rest")).toBe("Start `` \\(x `a` rest ``");
  });

  it("stays a walk, not a recursion, on deeply nested quotes", () => {
    const text = ">".repeat(5_000) + " \\(a\\)";
    expect(normaliseMathDelimiters(text).endsWith("$$a$$")).toBe(true);
  });
});

describe("mathematics in rendered notes", () => {
  async function render(text: string) {
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    await act(async () => {
      root.render(<AiMarkdown text={text} maxPage={8} />);
    });
    return { host, done: () => act(() => root.unmount()) };
  }

  it("typesets inline and display forms, inside lists too, and leaves money as text", async () => {
    const { host, done } = await render("Inline \\(a+b\\) here.\n\n- item\n  \\[c^2\\]\n\nCosts $5 and $6.");
    expect(host.querySelectorAll(".katex").length).toBe(2);
    expect(host.querySelector("li .katex-display")).not.toBeNull();
    expect(host.textContent).toContain("Costs $5 and $6.");
    await done();
  });

  it("shows an unclosed display opening as a tex code block", async () => {
    const { host, done } = await render("Text \\[x^2 and more");
    const code = host.querySelector("pre code");
    expect(code?.className).toContain("language-tex");
    expect(code?.textContent).toContain("\\[x^2 and more");
    await done();
  });

  it("does not count citations written inside mathematics", () => {
    expect(answerSourcePages("\\((p. 2)\\) and $(p. 3)$ but (p. 4)", 8)).toEqual([4]);
  });
});
