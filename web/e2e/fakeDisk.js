// An in-memory disk behind the fake IPC entry point: files with handles and versions in the
// native form, opened-file tokens, a scripted save dialog and link fetches. Tests drive it
// through window.__fakeDisk.
(() => {
  const files = new Map(); // path -> { bytes, dev, ino, mtime }
  const handles = new Map(); // handle -> path
  const tokens = new Map(); // token -> path
  let queue = [];
  let nextIno = 1000;
  let clock = 1_700_000_000_000_000_000n;
  const dialog = [];
  const picks = [];
  const fetches = new Map();
  const beforeWrite = new Map();
  const failures = new Map();
  const log = [];

  const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  const random = (n) => hex(crypto.getRandomValues(new Uint8Array(n)));
  const baseName = (path) => path.slice(path.lastIndexOf("/") + 1);
  const isPdf = (bytes) => {
    if (bytes.length < 5) return false;
    const head = new TextDecoder("latin1").decode(bytes.subarray(0, 1024));
    const at = head.indexOf("%PDF-");
    return at >= 0 && at <= 1019;
  };

  async function version(path) {
    const file = files.get(path);
    if (!file) throw "This file is gone or cannot be read. Use Save as….";
    const digest = hex(new Uint8Array(await crypto.subtle.digest("SHA-256", file.bytes)));
    return `2049-${file.ino}-${file.mtime}-${file.bytes.length}:${digest}`;
  }

  function write(path, bytes, sameInode = false) {
    const old = files.get(path);
    clock += 1_000_000n;
    files.set(path, { bytes: new Uint8Array(bytes), ino: sameInode && old ? old.ino : nextIno++, mtime: String(clock) });
  }

  function register(path) {
    for (const [handle, p] of handles) if (p === path) return handle;
    const handle = random(24);
    handles.set(handle, path);
    return handle;
  }

  async function framed(header, bytes) {
    const json = new TextEncoder().encode(JSON.stringify(header));
    const out = new Uint8Array(4 + json.length + bytes.length);
    new DataView(out.buffer).setUint32(0, json.length, true);
    out.set(json, 4);
    out.set(bytes, 4 + json.length);
    return out.buffer;
  }

  function resolve(handle) {
    const path = handles.get(handle);
    if (!path) throw "The original file handle is unavailable. Use Save as….";
    return path;
  }

  function header(options, name) {
    const value = options?.headers?.[name];
    return value === undefined ? undefined : decodeURIComponent(value);
  }

  const parked = (path) => {
    const token = random(16);
    tokens.set(token, path);
    return { name: baseName(path), token, size: files.get(path).bytes.length };
  };

  const commands = {
    async tarvik_drain_open_files() {
      const records = queue.map(parked);
      queue = [];
      return records;
    },
    async tarvik_pick_pdf_file() {
      const path = picks.shift();
      return path ? parked(path) : null;
    },
    async tarvik_read_opened_pdf(args) {
      const path = tokens.get(args.token);
      tokens.delete(args.token);
      if (!path) throw "This file is no longer available. Open it again.";
      const file = files.get(path);
      if (!file) throw "This file is gone or cannot be read. Use Save as….";
      return framed({ handle: register(path), version: await version(path) }, file.bytes);
    },
    async tarvik_read_file_handle(args) {
      const path = resolve(args.handle);
      const file = files.get(path);
      if (!file) throw "This file is gone or cannot be read. Use Save as….";
      return framed({ handle: null, version: await version(path) }, file.bytes);
    },
    async tarvik_same_file(args) {
      return handles.has(args.first) && handles.has(args.second) && handles.get(args.first) === handles.get(args.second);
    },
    async tarvik_save_in_place(_args, options) {
      const handle = header(options, "x-tarvik-handle");
      if (handle === undefined) throw "Missing file handle.";
      const expected = header(options, "x-tarvik-expected-version");
      if (expected === undefined) throw "Missing expected file version.";
      const body = options?.body;
      if (!body || body.length < 5 || body.length > 314_572_800 || !isPdf(body)) throw "Expected a PDF no larger than 300 MB.";
      const path = resolve(handle);
      const failure = failures.get(path);
      if (failure) {
        failures.delete(path);
        log.push({ command: "save_in_place", path, failed: failure });
        throw failure;
      }
      const change = beforeWrite.get(path);
      if (change) {
        beforeWrite.delete(path);
        change();
      }
      const now = await version(path);
      if (now !== expected) {
        log.push({ command: "save_in_place", path, conflict: true });
        return { saved: false, conflict: true, version: now };
      }
      write(path, body);
      log.push({ command: "save_in_place", path, saved: true });
      return { saved: true, conflict: false, version: await version(path) };
    },
    async tarvik_save_file(_args, options) {
      const name = header(options, "x-tarvik-name") ?? "Document.pdf";
      const protect = header(options, "x-tarvik-protect-existing") === "1";
      const body = options?.body ?? new Uint8Array(0);
      // Where the native dialog would start: the folder of the file the handle names.
      const beside = handles.get(header(options, "x-tarvik-beside-handle"));
      const folder = beside === undefined ? null : beside.slice(0, beside.lastIndexOf("/")) || "/";
      const title = header(options, "x-tarvik-title") ?? null;
      const answer = dialog.shift() ?? { cancel: true };
      log.push({ command: "save_file", name, protect, folder, title, answer });
      if (answer.cancel) return { saved: false, name: null, handle: null, version: null };
      const path = answer.path;
      const pdf = isPdf(body);
      if (files.has(path) && pdf) {
        if (protect) return { saved: false, name: baseName(path), handle: register(path), version: await version(path) };
        write(path, body);
        return { saved: true, name: baseName(path), handle: register(path), version: await version(path) };
      }
      write(path, body);
      return pdf
        ? { saved: true, name: baseName(path), handle: register(path), version: await version(path) }
        : { saved: true, name: baseName(path), handle: null, version: null };
    },
    async tarvik_fetch_pdf(args) {
      const answer = fetches.get(args.url);
      if (!answer) throw "Couldn't download a PDF from this link.";
      if (answer.error) throw answer.error;
      return Array.from(answer.bytes);
    },
  };

  window.__fakeDisk = {
    has: (command) => command in commands,
    run: (command, args, options) => commands[command](args ?? {}, options),
    put(path, bytes) {
      write(path, Uint8Array.from(bytes));
    },
    // Another program writes the file: new content, same inode.
    change(path, bytes) {
      write(path, bytes ? Uint8Array.from(bytes) : files.get(path).bytes, true);
    },
    touch(path) {
      this.change(path);
    },
    read: (path) => (files.has(path) ? Array.from(files.get(path).bytes) : null),
    inode: (path) => files.get(path)?.ino ?? null,
    version,
    queueOpen(paths) {
      queue.push(...paths);
    },
    pick(path) {
      picks.push(path);
    },
    saveDialog(...answers) {
      dialog.push(...answers);
    },
    fetch(url, bytes, error) {
      fetches.set(url, { bytes: bytes ? Uint8Array.from(bytes) : null, error });
    },
    // The file changes between the page's read and its write (once).
    changeBeforeWrite(path, bytes) {
      beforeWrite.set(path, () => write(path, bytes ? Uint8Array.from(bytes) : files.get(path).bytes, true));
    },
    // The next save in place over the file fails with the sentence.
    failNextWrite(path, sentence) {
      failures.set(path, sentence);
    },
    log,
    paths: () => Array.from(files.keys()),
  };
})();
