// The Ask AI settings and the bridge's ai member in the real page with the fake IPC: the
// ChatGPT account line, a saved own-API connection whose key goes only to the native key
// command, and a question whose answer arrives as one delta and one "done".
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import { launch, openPage, serve, waitForCall, type RecordedCall } from "./harness";

let browser: Browser;
let site: Awaited<ReturnType<typeof serve>>;

beforeAll(async () => {
  browser = await launch();
  site = await serve("dist");
});

afterAll(async () => {
  await browser?.close();
  await site?.close();
});

const KEY = "sk-e2e-secret-4242";

describe("Ask AI in Settings", () => {
  it("saves the own API connection with its key only in the native store, and asks through it", async () => {
    const shell = await openPage(browser, site.url, {
      answers: {
        tarvik_chatgpt_status: { value: JSON.stringify({ connected: true, email: "ada@example.org", name: "Ada" }) },
        tarvik_other_ai_key: { value: { hasKey: true, persistent: true, key: KEY } },
        tarvik_http_post_json: { value: JSON.stringify({ choices: [{ message: { content: "From the API" } }] }) },
      },
    });
    const { page } = shell;
    await page.waitForSelector("#root main");
    await waitForCall(page, "tarvik_drain_open_files");
    await page.evaluate(() => window.__tarvikDispatchMenuAction!("settings"));
    await page.getByRole("button", { name: "Ask AI" }).click();
    await page.getByText("Signed in: ada@example.org").waitFor();
    await page.locator(".settings-other-ai select").selectOption("openai");
    const inputs = page.locator(".settings-other-ai input");
    expect(await inputs.nth(0).inputValue()).toBe("https://api.openai.com/v1");
    await inputs.nth(1).fill("claude-haiku-5-5");
    await inputs.nth(2).fill(KEY);
    await page.getByRole("button", { name: "Save connection" }).click();
    await page.getByText("Connection saved.").waitFor();
    const stored = await page.evaluate(() => ({ ...localStorage }));
    expect(JSON.parse(stored["tarvikv2:other-ai"])).toEqual({ baseUrl: "https://api.openai.com/v1", model: "gpt-4o-mini" });
    expect(JSON.stringify(stored)).not.toContain(KEY);
    const calls = (await shell.calls()) as RecordedCall[];
    expect(calls.filter((c) => c.command === "tarvik_other_ai_key" && c.args?.action === "set").map((c) => c.args?.key)).toEqual([KEY]);

    const events = await page.evaluate(async () => {
      const ai = window.quenlowPdfDesktop!.ai;
      const seen: unknown[] = [];
      const done = new Promise<void>((resolve) =>
        ai.onEvent((event) => {
          seen.push(event);
          if (event.type !== "delta") resolve();
        }),
      );
      await ai.ask({ id: "e2e", provider: "other", model: "", document: { name: "a.pdf", text: "[Page 1]\nHi\n\n", truncated: false, focused: false }, messages: [{ role: "user", content: "Hi?" }] });
      await done;
      return seen;
    });
    expect(events).toEqual([
      { id: "e2e", type: "delta", text: "From the API" },
      { id: "e2e", type: "done" },
    ]);
    const post = ((await shell.calls()) as RecordedCall[]).find((c) => c.command === "tarvik_http_post_json")!;
    expect(post.args?.url).toBe("https://api.openai.com/v1/chat/completions");
    expect(post.args?.authHeader).toBe("Bearer " + KEY);
    expect(shell.errors).toEqual([]);
    await shell.close();
  });
});
