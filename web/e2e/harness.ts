// Serves a built page on 127.0.0.1 and opens it in Debian's Chromium with a fake of the shell's
// IPC entry point, so the page's real bridge code runs against recorded, scripted answers.
import { createServer, type Server } from "node:http";
import { existsSync, readFileSync, statSync } from "node:fs";
import { delimiter, extname, join, normalize, resolve } from "node:path";
import type { AddressInfo } from "node:net";
import { chromium, type Browser, type Page } from "playwright-core";

const MIME: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".pdf": "application/pdf",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".webmanifest": "application/manifest+json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".txt": "text/plain; charset=utf-8",
  ".wasm": "application/wasm",
  ".ttf": "font/ttf",
};

export const webRoot = resolve(__dirname, "..");

export async function serve(dir: string): Promise<{ url: string; close(): Promise<void> }> {
  const root = resolve(webRoot, dir);
  if (!existsSync(join(root, "index.html"))) throw new Error(`${root} holds no built page: run the build first`);
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://127.0.0.1").pathname);
    let file = normalize(join(root, path));
    if (!file.startsWith(root)) {
      res.writeHead(403).end();
      return;
    }
    if (existsSync(file) && statSync(file).isDirectory()) file = join(file, "index.html");
    if (!existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": MIME[extname(file)] ?? "application/octet-stream", "cache-control": "no-store" });
    res.end(readFileSync(file));
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((done) => server.close(() => done())),
  };
}

function chromiumOnPath(): string {
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    const candidate = join(dir, "chromium");
    if (dir && existsSync(candidate)) return candidate;
  }
  throw new Error("Debian's chromium is not on PATH (scripts/setup installs it)");
}

export async function launch(extra: string[] = []): Promise<Browser> {
  const args = [
    ...extra,
    "--disable-gpu",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: chromiumOnPath(), headless: true, args });
}

// Answers of the fake entry point: a JSON value, a rejection sentence, or a framed file reply.
export type Answer = { value: unknown } | { error: string } | { framed: { header: unknown; payload: number[] } };

export interface FakeShell {
  answers?: Record<string, Answer>;
  // Make reading the entry point throw, as a broken shell would during start-up.
  brokenEntryPoint?: boolean;
  storage?: Record<string, string>;
  // An in-memory disk answers the file commands (e2e/fakeDisk.js).
  disk?: boolean;
  // Runs in the page before everything else (navigator overrides and the like).
  before?: string;
  // The page's timers and clock run only when the test moves them (playwright's clock).
  clock?: boolean;
}

export const defaultAnswers: Record<string, Answer> = {
  tarvik_app_info: { value: { version: "2.1.17", platform: "linux", arch: "x64", location: "/usr/bin/tarvik" } },
  tarvik_system_memory_gb: { value: 16 },
  tarvik_drain_open_files: { value: [] },
  tarvik_close_ack: { value: true },
  tarvik_close_ready: { value: null },
  tarvik_close_cancel: { value: null },
  tarvik_open_external: { value: true },
};

export interface RecordedCall {
  command: string;
  args: Record<string, unknown> | null;
  headers: Record<string, string> | null;
  bodyLength: number | null;
}

export async function openPage(browser: Browser, url: string, shell: FakeShell | null) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const console: string[] = [];
  const errors: string[] = [];
  page.on("console", (message) => console.push(`${message.type()}: ${message.text()}`));
  page.on("pageerror", (error) => errors.push(error.message));
  await page.addInitScript(() => {
    const seen: string[] = [];
    (window as unknown as { __cspViolations: string[] }).__cspViolations = seen;
    document.addEventListener("securitypolicyviolation", (event) =>
      seen.push(`${event.violatedDirective} ${event.blockedURI}`),
    );
  });
  if (shell?.before) await page.addInitScript(shell.before);
  if (shell?.disk) await page.addInitScript({ path: join(webRoot, "e2e/fakeDisk.js") });
  if (shell) {
    await page.addInitScript(
      ({ answers, broken, storage }) => {
        for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
        const calls: unknown[] = [];
        const target = window as unknown as Record<string, unknown>;
        target.__ipcCalls = calls;
        target.__ipcAnswers = answers;
        const ipc = {
          invoke(command: string, args?: unknown, options?: { body?: Uint8Array; headers?: Record<string, string> }) {
            calls.push({
              command,
              args: args === undefined ? null : JSON.parse(JSON.stringify(args)),
              headers: options?.headers ?? null,
              bodyLength: options?.body ? options.body.length : null,
            });
            // A test's own handler (set by its `before` script) answers first when it knows the command.
            const handler = target.__ipcHandler as ((c: string, a: unknown, o: unknown) => Promise<unknown> | undefined) | undefined;
            const handled = typeof handler === "function" ? handler(command, args, options) : undefined;
            if (handled !== undefined) return handled;
            const answer = (target.__ipcAnswers as Record<string, Record<string, unknown>>)[command];
            const disk = (target as { __fakeDisk?: { has(c: string): boolean; run(c: string, a: unknown, o: unknown): Promise<unknown> } }).__fakeDisk;
            if (!answer && disk?.has(command)) return disk.run(command, args, options);
            if (!answer) return Promise.reject(`Command ${command} not found`);
            if ("error" in answer) return Promise.reject(answer.error);
            if ("framed" in answer) {
              const { header, payload } = answer.framed as { header: unknown; payload: number[] };
              const json = new TextEncoder().encode(JSON.stringify(header));
              const out = new Uint8Array(4 + json.length + payload.length);
              new DataView(out.buffer).setUint32(0, json.length, true);
              out.set(json, 4);
              out.set(payload, 4 + json.length);
              return Promise.resolve(out.buffer);
            }
            return Promise.resolve(answer.value);
          },
        };
        if (broken) {
          Object.defineProperty(window, "__TARVIK_IPC__", {
            get() {
              throw new Error("The shell's IPC channel is broken");
            },
          });
        } else {
          target.__TARVIK_IPC__ = ipc;
        }
      },
      {
        answers: Object.fromEntries(
          Object.entries({ ...defaultAnswers, ...(shell.answers ?? {}) }).filter(
            ([command]) => !(shell.disk && command === "tarvik_drain_open_files" && !shell.answers?.[command]),
          ),
        ),
        broken: shell.brokenEntryPoint ?? false,
        storage: shell.storage ?? {},
      },
    );
  }
  if (shell?.clock) await page.clock.install();
  await page.goto(url);
  return {
    page,
    console,
    errors,
    calls: () => page.evaluate(() => (window as unknown as { __ipcCalls: RecordedCall[] }).__ipcCalls),
    cspViolations: () => page.evaluate(() => (window as unknown as { __cspViolations: string[] }).__cspViolations),
    close: () => context.close(),
    // A second page in the same browser context: the page loaded again, same storage.
    reload: async () => {
      await page.reload();
    },
  };
}

export async function waitForCall(page: Page, command: string, count = 1): Promise<void> {
  await page.waitForFunction(
    ([name, n]) =>
      ((window as unknown as { __ipcCalls?: { command: string }[] }).__ipcCalls ?? []).filter((c) => c.command === name)
        .length >= (n as number),
    [command, count] as const,
  );
}
