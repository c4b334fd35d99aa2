// The cloud files dialog, the account dialog and the settings' Account pane in Chromium,
// against a fake cloud behind the fake IPC: importing a copy (twice), saving right after with
// its cloud link, a late list answer after a provider switch, the marks a copy carries, a
// protected document, hostile names shown as text, and the page without the desktop.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launch, openPage, serve } from "./harness";
import { bytesOf, makePdf, protectPdf } from "./pdfs";
import { makeFormPdf } from "../tests/formPdf";

let browser: Browser;
let site: Awaited<ReturnType<typeof serve>>;

beforeAll(async () => {
  browser = await launch();
  site = await serve("dist-e2e");
});

afterAll(async () => {
  await browser?.close();
  await site?.close();
});

interface Entry {
  metadataId: string;
  name: string;
  folder: string;
  sourceKind: string;
  modifiedAt: number;
  size: number;
  conflict: boolean;
}

interface CloudFile {
  name: string;
  bytes: number[];
  metadata: unknown;
  document: Record<string, unknown>;
}

interface FakeCloud {
  statuses: Record<string, unknown>;
  lists: Record<string, Entry[]>;
  files?: Record<string, CloudFile>;
  // Providers whose list answers wait until the test releases them.
  held?: string[];
}

// Runs in the page before its scripts: the fake cloud's answers and the log of its saves.
function fakeCloud(initial: FakeCloud) {
  const c = { ...initial, saves: [] as { header: Record<string, unknown>; payload: number }[], releases: {} as Record<string, () => void>, versions: 0 };
  (window as unknown as { __cloud: unknown }).__cloud = c;
  const ok = (value: unknown) => Promise.resolve(value);
  (window as unknown as { __ipcHandler: unknown }).__ipcHandler = (command: string, args: Record<string, unknown>, options: { body?: Uint8Array }) => {
    const provider = String(args?.provider ?? "google");
    switch (command) {
      case "tarvik_account_status":
        return ok(JSON.stringify({ profile: null, providers: { google: { available: false }, apple: { available: false }, email: { available: true } }, detectedAccounts: [], persistent: true, renewable: true, needsReconnect: false }));
      case "tarvik_account_signin": {
        const profile = { provider: args.provider, email: args.email, name: args.name || String(args.email).split("@")[0] };
        return ok(JSON.stringify({ ok: true, status: { profile, providers: {}, persistent: true, renewable: true, needsReconnect: false } }));
      }
      case "tarvik_account_signout":
        return ok(JSON.stringify({ profile: null, providers: {}, detectedAccounts: [], persistent: true, renewable: true, needsReconnect: false }));
      case "tarvik_cloud_connect":
        c.statuses[provider] = { available: true, connected: true, email: "d@e.f", provider, accounts: [] };
        return ok(JSON.stringify({ ok: true, status: c.statuses[provider] }));
      case "tarvik_cloud_choose_folder":
        return ok(JSON.stringify({ ok: false, error: "Folder selection was cancelled." }));
      case "tarvik_cloud_status":
        return ok(JSON.stringify(c.statuses[provider] ?? { available: true, connected: false, accounts: [], provider }));
      case "tarvik_cloud_list": {
        const answer = JSON.stringify(c.lists[provider] ?? []);
        if (!(c.held ?? []).includes(provider)) return ok(answer);
        return new Promise((resolve) => (c.releases[provider] = () => resolve(answer)));
      }
      case "tarvik_cloud_open": {
        const file = (c.files ?? {})[String(args.metadataId)];
        if (!file) return Promise.reject("Saved PDF file is missing.");
        return ok({ provider, name: file.name, token: `token:${String(args.metadataId)}`, metadata: file.metadata, document: file.document });
      }
      case "tarvik_take_bytes": {
        const file = (c.files ?? {})[String(args.token).slice(6)];
        return ok(Uint8Array.from(file?.bytes ?? []).buffer);
      }
      case "tarvik_cloud_save": {
        const body = options.body!;
        const length = new DataView(body.buffer, body.byteOffset, body.byteLength).getUint32(0, false);
        const header = JSON.parse(new TextDecoder().decode(body.subarray(4, 4 + length))) as Record<string, unknown>;
        c.saves.push({ header, payload: body.length - 4 - length });
        c.versions++;
        const id = typeof header.documentId === "string" ? header.documentId : "new-doc";
        return ok(JSON.stringify({ id, versionId: `saved-${c.versions}`, name: header.name, provider: header.provider, conflict: false }));
      }
    }
    return undefined;
  };
}

const CONNECTED = { available: true, connected: true, email: "a@b.c", name: "A", persistent: true, renewable: true, provider: "google", rootFolder: "/home/u/Drive", accounts: [{ email: "a@b.c", label: "a@b.c", rootFolder: "/home/u/Drive" }] };
const READING = { version: 1, name: "paper.pdf", view: { page: 1, scale: "auto", rotation: 0, sidebar: false, spread: false }, notes: { id: "k", note: "From the cloud", marks: [], updatedAt: 1 }, chat: [] };

function entry(metadataId: string, name: string, over: Partial<Entry> = {}): Entry {
  return { metadataId, name, folder: "Tarvik", sourceKind: "tarvik", modifiedAt: Date.UTC(2026, 0, 2, 3, 4), size: 2048, conflict: false, ...over };
}

async function start(state: FakeCloud | null) {
  const opened = await openPage(browser, site.url, state ? { disk: true, before: `(${fakeCloud.toString()})(${JSON.stringify(state)});` } : null);
  await opened.page.waitForSelector("#root main");
  await opened.page.evaluate(() => window.__tarvikE2E!.settle());
  return opened;
}

const shows = (page: Page, selector: string, text: string) =>
  page.waitForFunction(([s, t]) => Array.from(document.querySelectorAll(s)).some((e) => e.textContent === t), [selector, text] as const, { timeout: 10_000 });

const saves = (page: Page) => page.evaluate(() => (window as unknown as { __cloud: { saves: { header: Record<string, unknown>; payload: number }[] } }).__cloud.saves);

// The cloud dialog as a user reaches it: More → Account → Cloud files.
async function openCloudFiles(page: Page) {
  await page.locator(".more > button").click();
  await page.locator(".more-menu [role=menuitem]", { hasText: /^Account$/ }).click();
  await page.waitForSelector(".account-dialog .cloud-files-button");
  await page.locator(".account-dialog .cloud-files-button").click();
  await page.waitForSelector(".cloud-dialog");
}

async function openDocument(page: Page, name: string, bytes: Uint8Array, password?: string) {
  await page.evaluate(
    async ([n, b, p]) => {
      await window.__tarvikE2E!.open({ name: n as string, data: b as number[], ...(p ? { password: p as string } : {}) });
      await window.__tarvikE2E!.settle();
    },
    [name, bytesOf(bytes), password ?? null] as const,
  );
}

describe("the cloud files dialog", () => {
  it("imports a cloud version into the library, reopens the local working copy the second time, and saves with its cloud link", async () => {
    const ocr = [{ version: 1, page: 2, language: "eng", text: "Second", words: [], viewBox: [0, 0, 612, 792], rotation: 0 }];
    const metadata = { ...READING, view: { ...READING.view, page: 2 }, ocr };
    const file: CloudFile = { name: "paper.pdf", bytes: bytesOf(makePdf(["Cloud page", "Second"])), metadata, document: { id: "doc-1", versionId: "v-1", name: "paper.pdf" } };
    const { page, close, errors } = await start({ statuses: { google: CONNECTED }, lists: { google: [entry("m1", "paper.pdf")] }, files: { m1: file } });
    try {
      await openCloudFiles(page);
      await shows(page, ".cloud-connected", "Google Drive connected · a@b.c");
      // One detected account: no account choice; the list has no filter below five entries.
      expect(await page.locator(".cloud-dialog select").count()).toBe(0);
      expect(await page.locator(".cloud-filter").count()).toBe(0);
      await shows(page, ".cloud-list-heading", "PDFs in Google Drive (1)");
      await page.locator('.cloud-entry[data-metadata-id="m1"] button[aria-label="Open paper.pdf"]').click();
      await page.waitForSelector(".cloud-dialog", { state: "detached" });
      await page.waitForFunction(() => window.__tarvikE2E!.workspace().tabs.length === 1);
      await page.evaluate(() => window.__tarvikE2E!.settle());
      await page.waitForSelector("text=Opened from Google Drive and saved in your local library.");
      const id = "drive:google:doc-1:v-1";
      expect((await page.evaluate(() => window.__tarvikE2E!.workspace())).tabs[0].libraryId).toBe(id);
      expect(await page.evaluate(() => localStorage.getItem("tarvik:drive-link:drive:google:doc-1:v-1"))).toBe(JSON.stringify({ documentId: "doc-1", baseVersionId: "v-1" }));
      const stored = await page.evaluate((i) => window.__tarvikE2E!.stored(i), id);
      expect(stored?.savedPdf).toEqual(file.bytes);
      // The copy's view and its recognised text came with it.
      await page.waitForFunction(() => window.__tarvikE2E!.viewer()?.page === 2);
      expect(await page.evaluate((i) => window.__tarvikE2E!.ocrResults(i), id)).toEqual(ocr);

      // The same version again: the library's working copy, no second record.
      await openCloudFiles(page);
      await page.locator('.cloud-entry[data-metadata-id="m1"] button').click();
      await page.waitForSelector(".cloud-dialog", { state: "detached" });
      await page.waitForSelector("text=Opened your local working copy of this cloud version.");
      expect((await page.evaluate(() => window.__tarvikE2E!.workspace())).tabs).toHaveLength(1);
      expect((await page.evaluate(() => window.__tarvikE2E!.library())).filter((r) => r.id.startsWith("drive:"))).toHaveLength(1);

      // Saved right after importing: the imported document and version, then the version just saved.
      await openCloudFiles(page);
      await shows(page, ".cloud-current-name", "paper.pdf");
      await page.locator(".cloud-save").click();
      await shows(page, ".cloud-notice", "Copy saved to Google Drive.");
      await page.locator(".cloud-save").click();
      await page.waitForFunction(() => (window as unknown as { __cloud: { saves: unknown[] } }).__cloud.saves.length === 2);
      const [first, second] = await saves(page);
      expect(first.header).toMatchObject({ provider: "google", name: "paper.pdf", documentId: "doc-1", baseVersionId: "v-1" });
      expect(second.header).toMatchObject({ documentId: "doc-1", baseVersionId: "saved-1" });
      expect(first.payload).toBeGreaterThan(100);
      const metadata = JSON.parse(String(first.header.metadataJson));
      expect(metadata).toMatchObject({ version: 1, name: "paper.pdf", contentKey: id, notes: { id, note: "From the cloud", marks: [] } });
      expect(metadata.view).toMatchObject({ page: 2, rotation: 0 });
      expect(metadata.ocr).toEqual(ocr);
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it("drops a late list answer after a switch to another provider", async () => {
    const { page, close } = await start({
      statuses: { google: CONNECTED, dropbox: { ...CONNECTED, email: "", provider: "dropbox", accounts: [] } },
      lists: { google: [entry("g1", "late-google.pdf")], dropbox: [entry("d1", "dropbox.pdf", { folder: "Papers", sourceKind: "pdf" })] },
      held: ["google"],
    });
    try {
      await openCloudFiles(page);
      await page.waitForFunction(() => typeof (window as unknown as { __cloud: { releases: Record<string, unknown> } }).__cloud.releases.google === "function");
      // Arrow keys move the selection and the focus along the tabs.
      await page.locator(".cloud-tabs [role=tab][aria-selected=true]").focus();
      await page.keyboard.press("ArrowRight");
      await shows(page, ".cloud-connected", "Dropbox connected");
      expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Dropbox");
      await shows(page, ".cloud-entry-name", "dropbox.pdf");
      await page.evaluate(() => (window as unknown as { __cloud: { releases: Record<string, () => void> } }).__cloud.releases.google());
      await page.evaluate(() => window.__tarvikE2E!.settle());
      await page.waitForTimeout(100);
      const names = await page.locator(".cloud-entry-name").allTextContents();
      expect(names).toEqual(["dropbox.pdf"]);
      // A folder other than Tarvik shows as a badge; "Tarvik" only for the program's own copies.
      expect(await page.locator(".cloud-entry .cloud-badge").allTextContents()).toEqual(["Papers"]);
      expect(await page.locator(".cloud-connected").textContent()).toBe("Dropbox connected");
    } finally {
      await close();
    }
  });

  it("shows sidecar names as text, offers the account choice with two accounts, and filters a long list", async () => {
    const hostile = `<img src=x onerror="window.__pwned=1">`;
    const two = { ...CONNECTED, accounts: [CONNECTED.accounts[0], { email: "x@y.z", label: "Work", rootFolder: "/home/u/Work" }] };
    const list = [entry("h1", hostile, { folder: "<b>bold</b>", sourceKind: "pdf" }), ...Array.from({ length: 5 }, (_, i) => entry(`p${i}`, `paper ${i}.pdf`))];
    const { page, calls, close } = await start({ statuses: { google: two }, lists: { google: list } });
    try {
      await openCloudFiles(page);
      await shows(page, ".cloud-entry-name", hostile);
      expect(await page.locator(".cloud-dialog img, .cloud-dialog b").count()).toBe(0);
      expect(await page.locator(".cloud-entry[data-metadata-id=h1] .cloud-folder").textContent()).toBe("<b>bold</b>");
      expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
      // Two accounts: the choice preselects the connected root.
      expect(await page.locator('.cloud-dialog select[aria-label="Switch cloud account"]').inputValue()).toBe("/home/u/Drive");
      expect(await page.locator(".cloud-dialog select option").allTextContents()).toEqual(["a@b.c", "Work"]);
      // No document open: no save, the browse and web buttons instead.
      expect(await page.locator(".cloud-save").count()).toBe(0);
      await page.locator(".cloud-dialog button", { hasText: "Open Google Drive Web" }).click();
      await page.locator(".cloud-dialog button", { hasText: "Show in file manager" }).click();
      await page.waitForFunction(() => (window as unknown as { __ipcCalls: { command: string }[] }).__ipcCalls.some((c) => c.command === "tarvik_cloud_reveal_folder"));
      const outside = (await calls()).filter((c) => c.command === "tarvik_open_external" || c.command === "tarvik_cloud_reveal_folder").map((c) => [c.command, c.args]);
      expect(outside).toEqual([["tarvik_open_external", { url: "https://drive.google.com/" }], ["tarvik_cloud_reveal_folder", { provider: "google" }]]);
      await page.fill(".cloud-filter", "  PAPER 3 ");
      await shows(page, ".cloud-list-heading", "PDFs in Google Drive (1)");
      await page.fill(".cloud-filter", "nothing");
      await page.waitForSelector("text=No matching PDFs found.");
      // Choosing the other account connects its root and loads again.
      await page.selectOption('.cloud-dialog select[aria-label="Switch cloud account"]', "/home/u/Work");
      await shows(page, ".cloud-connected", "Google Drive connected · d@e.f");
      expect((await calls()).filter((c) => c.command === "tarvik_cloud_connect").map((c) => c.args)).toEqual([{ provider: "google", folder: "/home/u/Work" }]);
    } finally {
      await close();
    }
  });

  it("connects a detected account, says when a provider needs setup, and shows a cancelled folder choice", async () => {
    const { page, calls, close } = await start({
      statuses: { google: { available: true, connected: false, provider: "google", accounts: [{ email: "a@b.c", label: "a@b.c", rootFolder: "/home/u/Drive" }] }, box: { available: false, connected: false, provider: "box" } },
      lists: { google: [] },
    });
    try {
      await openCloudFiles(page);
      await page.getByRole("tab", { name: "Box", exact: true }).click();
      await shows(page, ".cloud-message", "Box needs app setup before it can connect. Your local PDFs are still available.");
      await page.getByRole("tab", { name: "OneDrive", exact: true }).click();
      // No account found: connect without a folder, or choose one (here the chooser is cancelled).
      await page.waitForSelector(".cloud-dialog button:text-is('Connect OneDrive')");
      await page.locator(".cloud-dialog button", { hasText: "Choose Folder…" }).click();
      await shows(page, ".cloud-error", "Folder selection was cancelled.");
      await page.getByRole("tab", { name: "Google Drive", exact: true }).click();
      await shows(page, ".cloud-body p", "Detected Google Drive accounts on this computer:");
      await page.locator(".cloud-dialog button", { hasText: "Connect a@b.c" }).click();
      await shows(page, ".cloud-connected", "Google Drive connected · d@e.f");
      expect((await calls()).filter((c) => c.command === "tarvik_cloud_connect").map((c) => c.args)).toEqual([{ provider: "google", folder: "/home/u/Drive" }]);
    } finally {
      await close();
    }
  });

  it("leaves strike-outs out of a copy's marks, and offers no save for a protected document", async () => {
    const { page, close } = await start({ statuses: { google: CONNECTED }, lists: { google: [] } });
    try {
      await openDocument(page, "marked.pdf", makePdf(["Marked page"]));
      const marks = [
        { id: "s1", type: "strikeout", page: 0, color: "#2563eb", text: "Struck", note: "", createdAt: 1, data: { rect: [72, 700, 130, 716], quadPoints: [72, 716, 130, 716, 72, 700, 130, 700] } },
        { id: "c1", type: "comment", page: 0, color: "#ffd84d", text: "", note: "Pinned", createdAt: 2, data: { rect: [300, 600, 320, 620] } },
      ];
      await page.evaluate((m) => window.__tarvikE2E!.reloadMarks({ note: "Doc note", marks: m, embeddedMarks: [] }), marks);
      await openCloudFiles(page);
      await shows(page, ".cloud-current-name", "marked.pdf");
      await page.locator(".cloud-save").click();
      await shows(page, ".cloud-notice", "Copy saved to Google Drive.");
      const [saved] = await saves(page);
      expect(saved.header.documentId).toBeNull();
      expect(saved.header.baseVersionId).toBeNull();
      const notes = JSON.parse(String(saved.header.metadataJson)).notes;
      expect(notes.note).toBe("Doc note");
      expect(notes.marks.map((m: { id: string }) => m.id)).toEqual(["c1"]);
      expect(notes.embeddedMarks).toEqual([]);
      await page.keyboard.press("Escape");
      await page.waitForSelector(".cloud-dialog", { state: "detached" });
      // Zoomed past what a copy's reading data holds, the copy still saves, at its largest scale.
      await page.evaluate(() => window.__tarvikE2E!.viewerCall("setZoom", 12));
      await page.waitForFunction(() => window.__tarvikE2E!.viewer()!.scale > 11);
      await expect.poll(async () => ((await page.evaluate(() => window.__tarvikE2E!.exportCloudCopy())) as { metadata?: { view: { scale: string } } }).metadata?.view.scale).toBe("10");
      // The copy's link went to the exported document's record.
      const recordId = (await page.evaluate(() => window.__tarvikE2E!.workspace())).tabs[0].libraryId;
      expect(JSON.parse((await page.evaluate((i) => localStorage.getItem(`tarvik:drive-link:${i}`), recordId))!)).toEqual({ documentId: "new-doc", baseVersionId: "saved-1" });

      await openDocument(page, "locked.pdf", protectPdf(makePdf(["Locked page"]), "secret"), "secret");
      expect((await page.evaluate(() => window.__tarvikE2E!.workspace())).tabs[1].protected).toBe(true);
      await openCloudFiles(page);
      await shows(page, ".cloud-connected", "Google Drive connected · a@b.c");
      expect(await page.locator(".cloud-save").count()).toBe(0);
      expect(await page.locator(".cloud-current-name").count()).toBe(0);
      expect(await page.evaluate(() => window.__tarvikE2E!.exportCloudCopy())).toEqual({ error: "Open an unprotected PDF before saving a cloud copy." });
    } finally {
      await close();
    }
  });
});

describe("a cloud copy of a document with changes of its own", () => {
  it("carries the marks as embedded ones and no source bytes once a form field is filled", async () => {
    const { page, close } = await start({ statuses: { google: CONNECTED }, lists: { google: [] } });
    try {
      await page.evaluate(async (b) => {
        await window.__tarvikE2E!.open({ name: "form.pdf", data: b });
      }, bytesOf(makeFormPdf()));
      await page.waitForSelector('.document-view:not([hidden]) .annotationLayer section[data-annotation-id="6R"] input', { timeout: 30_000 });
      const pin = { id: "c1", type: "comment", page: 0, color: "#ffd84d", text: "", note: "Pinned", createdAt: 2, data: { rect: [300, 600, 320, 620] } };
      await page.evaluate((m) => window.__tarvikE2E!.reloadMarks({ note: "", marks: [m], embeddedMarks: [] }), pin);
      type Exported = { sourceData?: boolean; metadata?: { notes: { marks: { id: string }[]; embeddedMarks: { id: string }[] } } };
      const before = (await page.evaluate(() => window.__tarvikE2E!.exportCloudCopy())) as Exported;
      expect(before.sourceData).toBe(true);
      expect(before.metadata?.notes.marks.map((m) => m.id)).toEqual(["c1"]);
      await page.locator('.document-view:not([hidden]) .annotationLayer section[data-annotation-id="6R"] input').click();
      await page.keyboard.type("Ada");
      await page.keyboard.press("Tab");
      const after = (await page.evaluate(() => window.__tarvikE2E!.exportCloudCopy())) as Exported;
      expect(after.sourceData).toBe(false);
      expect(after.metadata?.notes.marks).toEqual([]);
      expect(after.metadata?.notes.embeddedMarks.map((m) => m.id)).toEqual(["c1"]);
    } finally {
      await close();
    }
  });
});

describe("a cloud copy that does not fit", () => {
  it.each([
    ["invalid reading data", { ...READING, version: 2 }, "That saved copy contains invalid Tarvik reading data."],
    ["recognised text of a page beyond the last", { ...READING, ocr: [{ version: 1, page: 2, language: "eng", text: "", words: [], viewBox: [0, 0, 10, 10], rotation: 0 }] }, "That saved copy contains invalid Tarvik reading data."],
    ["a mark beyond the last page", { ...READING, notes: { ...READING.notes, marks: [{ id: "c1", type: "comment", page: 3, color: "#ffd84d", text: "", note: "Far", createdAt: 1, data: { rect: [1, 1, 20, 20] } }] } }, "The saved annotations refer to pages outside this PDF."],
  ])("is refused with %s, leaving the library as it was", async (_case, metadata, sentence) => {
    const file: CloudFile = { name: "bad.pdf", bytes: bytesOf(makePdf(["One page"])), metadata, document: { id: "doc-9", versionId: "v-9" } };
    const { page, close } = await start({ statuses: { google: CONNECTED }, lists: { google: [entry("b1", "bad.pdf")] }, files: { b1: file } });
    try {
      await openCloudFiles(page);
      await page.locator('.cloud-entry[data-metadata-id="b1"] button').click();
      await shows(page, ".cloud-error", sentence);
      expect((await page.evaluate(() => window.__tarvikE2E!.workspace())).tabs).toHaveLength(0);
      expect(await page.evaluate(() => window.__tarvikE2E!.library())).toEqual([]);
      // The dialog is no longer locked: it closes.
      await page.keyboard.press("Escape");
      await page.waitForSelector(".cloud-dialog", { state: "detached" });
    } finally {
      await close();
    }
  });
});

describe("the account views", () => {
  it("sign in with the e-mail form and out again, and connect a provider", async () => {
    const { page, calls, close } = await start({ statuses: { google: CONNECTED }, lists: {} });
    try {
      // The native menu's "My account…".
      await page.evaluate(() => window.__tarvikDispatchMenuAction!("account"));
      await page.waitForSelector(".account-dialog .account-row");
      // The dialog's own title names it; the section's heading is left out.
      expect(await page.locator(".account-dialog .account-section h3").count()).toBe(0);
      await page.locator(".account-dialog button", { hasText: /^Sign in with Email$/ }).click();
      await shows(page, ".account-form h4", "Sign in with Email");
      const proceed = page.locator(".account-form button[type=submit]");
      expect(await proceed.isDisabled()).toBe(true);
      await page.fill('.account-form input[aria-label="Your name"]', " Ada  Lovelace ");
      await page.fill('.account-form input[aria-label="Email address"]', " ada@example.org ");
      await proceed.click();
      await shows(page, ".account-name", "Ada  Lovelace");
      expect(await page.locator(".account-avatar").textContent()).toBe("AL");
      expect(await page.locator(".account-profile-text span").allTextContents()).toEqual(["ada@example.org · Email account", "Free plan", "Sign-in renews automatically."]);
      const signIn = (await calls()).filter((c) => c.command === "tarvik_account_signin");
      expect(signIn.map((c) => c.args)).toEqual([{ provider: "email", email: "ada@example.org", name: "Ada  Lovelace" }]);
      await page.locator(".account-dialog button", { hasText: /^Sign out$/ }).click();
      await page.waitForSelector(".account-dialog .account-row");

      await shows(page, ".connection-row[data-provider=dropbox] .connection-state", "Not connected");
      await page.locator(".connection-row[data-provider=dropbox] button").click();
      await shows(page, ".connection-row[data-provider=dropbox] .connection-state", "Connected as d@e.f");
      expect((await calls()).filter((c) => c.command === "tarvik_cloud_connect").map((c) => c.args)).toEqual([{ provider: "dropbox", folder: null }]);
      expect(await page.locator(".connection-row[data-provider=dropbox] button").textContent()).toBe("Disconnect");
    } finally {
      await close();
    }
  });


  it("sit in the settings' Account pane, and are absent without the desktop, where the cloud dialog says so", async () => {
    const withBridge = await start({ statuses: { google: CONNECTED, dropbox: { available: false, connected: false } }, lists: {} });
    try {
      const { page } = withBridge;
      await page.evaluate(() => window.__tarvikE2E!.action("settings"));
      await page.locator(".settings-sections button", { hasText: /^Account$/ }).click();
      await page.waitForSelector(".settings-pane .account-section");
      await shows(page, ".connection-row[data-provider=google] .connection-state", "Connected as a@b.c");
      await shows(page, ".connection-row[data-provider=dropbox] .connection-state", "Not configured for this build.");
      await shows(page, ".connection-row[data-provider=box] .connection-state", "Not connected");
      // The account section's heading is shown here, and the three sign-in rows.
      expect(await page.locator(".settings-pane .account-section h3").textContent()).toBe("Account");
      expect(await page.locator(".settings-pane .account-row strong").allTextContents()).toEqual(["Google", "Apple", "Email"]);
    } finally {
      await withBridge.close();
    }

    const { page, close } = await start(null);
    try {
      await page.locator(".more > button").click();
      expect(await page.locator(".more-menu [role=menuitem]", { hasText: /^Account$/ }).count()).toBe(0);
      await page.keyboard.press("Escape");
      await page.evaluate(() => window.__tarvikE2E!.openCloudFiles());
      await page.waitForSelector(".cloud-dialog");
      await shows(page, ".cloud-message", "Cloud files are available in the desktop app.");
      await page.keyboard.press("Escape");
      await page.waitForSelector(".cloud-dialog", { state: "detached" });
      await page.evaluate(() => window.__tarvikE2E!.action("settings"));
      await page.waitForSelector(".settings-sections");
      expect(await page.locator(".settings-sections button", { hasText: /^Account$/ }).count()).toBe(0);
    } finally {
      await close();
    }
  });
});
