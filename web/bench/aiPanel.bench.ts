// The AI panel's streamed answer against the same answer arriving whole, in Chromium with a
// scripted `ai` member: a 100 KB Markdown answer (headings, lists, emphasis, code, math and page
// citations) as 2,000 deltas, each its own task as the bridge's events are, against one delta
// rendered once by AiMarkdown. Time from the question to the finished answer on screen, as a
// ratio, and the longest main-thread task of each (tasks under 50 ms are not reported).
// Goal: no task over 50 ms, streaming within 1.5x of the single render.
// Run: cd web && npm run build:e2e && npx vitest run --config vitest.bench.config.ts bench/aiPanel.bench.ts
// (AI_BENCH_DIST=DIR serves another build, to alternate an older one with a newer.)
import { writeFileSync } from "node:fs";
import { afterAll, beforeAll, it } from "vitest";
import type { Browser } from "playwright-core";
import { launch, openPage, serve } from "../e2e/harness";
import { bytesOf, makePdf } from "../e2e/pdfs";
import { installFakeAi } from "../e2e/aiFake";

const SIZE = Number(process.env.AI_BENCH_CHARS ?? 100_000);
const DELTAS = Number(process.env.AI_BENCH_DELTAS ?? 2_000);
const END = "End of the answer.";

function answerText(): string {
  const parts: string[] = [];
  let size = 0;
  for (let i = 1; size < SIZE - END.length - 200; i++) {
    const section =
      `## Section ${i}\n\nThe method of part ${i} is **described** on (p. 1) and compared with \`step_${i}\` on (p. 2); ` +
      `its cost grows as $O(n^${(i % 3) + 1})$ while the *error* stays below $\\epsilon_${i}$.\n\n` +
      `- first point of ${i}, see (p. 1)\n- second point with a [plain link](https://example.test/${i})\n- third point\n\n` +
      `1. an ordered step\n2. another step\n\n> A quoted remark about part ${i}.\n\n`;
    parts.push(section);
    size += section.length;
  }
  const body = parts.join("");
  return body + "x".repeat(Math.max(0, SIZE - END.length - body.length - 2)) + "\n\n" + END;
}

let browser: Browser;
let site: Awaited<ReturnType<typeof serve>>;

beforeAll(async () => {
  browser = await launch();
  site = await serve(process.env.AI_BENCH_DIST ?? "dist-e2e");
});

afterAll(async () => {
  await browser?.close();
  await site?.close();
});

interface Run {
  ms: number;
  longestTask: number;
  tasksOver50: number;
  // With AI_BENCH_TASKS: the streamed run's five longest main-thread tasks, from a trace.
  longestTasks?: number[];
}

// The longest tasks of the page's main thread in a Chromium trace.
function longestTasks(traceJson: string): number[] {
  const trace = JSON.parse(traceJson) as { traceEvents: { name: string; ph: string; pid: number; tid: number; dur?: number; args?: { name?: string } }[] };
  const main = new Set(trace.traceEvents.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`));
  const byThread = new Map<string, number[]>();
  for (const e of trace.traceEvents) {
    const thread = `${e.pid}:${e.tid}`;
    if (e.ph !== "X" || e.dur === undefined || !main.has(thread) || (e.name !== "ThreadControllerImpl::RunTask" && e.name !== "RunTask")) continue;
    byThread.set(thread, [...(byThread.get(thread) ?? []), e.dur / 1000]);
  }
  const busiest = [...byThread.values()].sort((a, b) => b.length - a.length)[0] ?? [];
  return busiest
    .sort((a, b) => b - a)
    .slice(0, 5)
    .map((ms) => Math.round(ms * 10) / 10);
}

async function measure(chunks: string[]): Promise<Run> {
  const opened = await openPage(browser, site.url, { disk: true });
  const { page } = opened;
  try {
    await page.setViewportSize({ width: 1340, height: 900 });
    await page.waitForSelector("#root main");
    await page.evaluate(() => window.__tarvikE2E!.settle());
    await page.evaluate(async (b) => window.__tarvikE2E!.open({ name: "paper.pdf", data: b as number[] }), bytesOf(makePdf(["A page.", "Another page."])));
    await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.ready === true, undefined, { timeout: 30_000 });
    await installFakeAi(page);
    // Every event is its own task (a message-channel post), with no timer clamping between them.
    await page.evaluate(() => {
      const ai = window.quenlowPdfDesktop!.ai as unknown as Record<string, unknown>;
      const w = window as unknown as Record<string, unknown>;
      const listeners = new Set<(e: unknown) => void>();
      ai.onEvent = (listener: (e: unknown) => void) => {
        listeners.add(listener);
        return () => listeners.delete(listener);
      };
      ai.ask = async (request: { id: string }) => {
        const chunks = (w.__benchChunks as string[]) ?? ["Ready."];
        w.__benchStart = performance.now();
        const events = [...chunks.map((text) => ({ type: "delta", text })), { type: "done" }];
        const channel = new MessageChannel();
        let at = 0;
        channel.port1.onmessage = () => {
          for (const l of listeners) l({ id: request.id, ...events[at] });
          at++;
          if (at < events.length) channel.port2.postMessage(0);
        };
        channel.port2.postMessage(0);
        return true;
      };
    });
    await page.evaluate(() => window.__tarvikDispatchMenuAction!("ai"));
    await page.waitForSelector(".ai-panel");
    await page.locator('[data-provider-tab="other"]').click();
    await page.waitForFunction(() => window.__tarvikE2E!.aiPanel()?.ready === true);
    const composer = page.locator(".ai-composer textarea");
    // A first short answer loads the Markdown renderer.
    await composer.fill("Warm up");
    await composer.press("Enter");
    await page.waitForFunction(() => window.__tarvikE2E!.aiPanel()?.running.length === 0 && document.querySelector(".ai-answer") !== null);
    await page.waitForTimeout(500);

    await page.evaluate((c) => {
      const w = window as unknown as Record<string, unknown>;
      w.__benchChunks = c;
      w.__benchTasks = [] as number[];
      const observer = new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) (w.__benchTasks as number[]).push(entry.duration);
      });
      observer.observe({ type: "longtask", buffered: false });
      w.__benchObserver = observer;
    }, chunks);
    // AI_BENCH_PROFILE=FILE keeps a CPU profile of the streamed run (for DevTools) in FILE.
    const profile = process.env.AI_BENCH_PROFILE && chunks.length > 1 ? await page.context().newCDPSession(page) : null;
    // AI_BENCH_TRACE=FILE keeps a trace of the streamed run (for DevTools): every main-thread task
    // with its layout and paint, which a CPU profile does not show (AI_BENCH_TRACE_CATEGORIES=toplevel
    // for the tasks alone, at little cost).
    // AI_BENCH_TASKS=1 reports the streamed run's longest tasks under 50 ms too (a "toplevel" trace).
    const trace = (process.env.AI_BENCH_TRACE || process.env.AI_BENCH_TASKS) && chunks.length > 1;
    const categories = process.env.AI_BENCH_TRACE_CATEGORIES ?? (process.env.AI_BENCH_TRACE ? "devtools.timeline,disabled-by-default-devtools.timeline" : "toplevel");
    if (trace) await browser.startTracing(page, { categories: categories.split(",") });
    if (profile) {
      await profile.send("Profiler.enable");
      await profile.send("Profiler.setSamplingInterval", { interval: 200 });
      await profile.send("Profiler.start");
    }
    await composer.fill("Tell me everything");
    await composer.press("Enter");
    const run: Run = await page.evaluate(async (end) => {
      const w = window as unknown as Record<string, unknown>;
      const given = performance.now();
      await new Promise<void>((done, fail) => {
        const look = () => {
          const answers = document.querySelectorAll(".ai-answer");
          const last = answers[answers.length - 1];
          // The end is in the answer's last block: reading the whole answer every frame would
          // cost more than drawing it.
          const tail = last?.querySelector(".ai-markdown")?.lastElementChild?.textContent ?? "";
          if (answers.length >= 2 && tail.includes(end) && window.__tarvikE2E!.aiPanel()?.running.length === 0) done();
          else if (performance.now() - given > 600_000)
            fail(new Error(`no finished answer: ${answers.length} answers, ${JSON.stringify(window.__tarvikE2E!.aiPanel()).slice(0, 400)} … ${last?.textContent?.slice(-200)}`));
          else requestAnimationFrame(look);
        };
        look();
      });
      const ms = performance.now() - (w.__benchStart as number);
      await new Promise((r) => setTimeout(r, 300));
      (w.__benchObserver as PerformanceObserver).disconnect();
      const tasks = w.__benchTasks as number[];
      return { ms, longestTask: Math.max(0, ...tasks), tasksOver50: tasks.length };
    }, END);
    if (trace) {
      const taken = (await browser.stopTracing()).toString();
      if (process.env.AI_BENCH_TRACE) writeFileSync(process.env.AI_BENCH_TRACE, taken);
      if (process.env.AI_BENCH_TASKS) run.longestTasks = longestTasks(taken);
    }
    if (profile) {
      const { profile: taken } = await profile.send("Profiler.stop");
      writeFileSync(process.env.AI_BENCH_PROFILE!, JSON.stringify(taken));
    }
    return run;
  } finally {
    await opened.close();
  }
}

it("a 100 KB answer streamed as 2,000 deltas against the finished text rendered once", { timeout: 900_000 }, async () => {
  const text = answerText();
  const step = Math.ceil(text.length / DELTAS);
  const chunks: string[] = [];
  for (let at = 0; at < text.length; at += step) chunks.push(text.slice(at, at + step));
  const once = await measure([text]);
  const streamed = await measure(chunks);
  const ratio = streamed.ms / once.ms;
  const report = {
    answerChars: text.length,
    deltas: chunks.length,
    onceMs: Math.round(once.ms),
    streamedMs: Math.round(streamed.ms),
    ratio: Number(ratio.toFixed(2)),
    longestTaskOnceMs: Math.round(once.longestTask),
    longestTaskStreamedMs: Math.round(streamed.longestTask),
    tasksOver50Once: once.tasksOver50,
    tasksOver50Streamed: streamed.tasksOver50,
    ...(streamed.longestTasks ? { longestTasksStreamedMs: streamed.longestTasks } : {}),
    goal: "no task over 50 ms while streaming, streamed total within 1.5x",
    met: streamed.tasksOver50 === 0 && ratio <= 1.5,
  };
  console.log(JSON.stringify(report, null, 2));
});
