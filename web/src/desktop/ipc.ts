// Call primitives over the shell's IPC entry point, and the two byte framings the native
// side uses for bodies and replies. Everything else in the page goes through the bridge.

export interface IpcInvokeOptions {
  body?: Uint8Array;
  headers?: Record<string, string>;
}

export interface IpcEntryPoint {
  invoke(command: string, args?: Record<string, unknown>, options?: IpcInvokeOptions): Promise<unknown>;
}

export function ipcEntryPoint(): IpcEntryPoint | undefined {
  if (typeof window === "undefined") return undefined;
  const ipc = (window as { __TARVIK_IPC__?: IpcEntryPoint }).__TARVIK_IPC__;
  return ipc && typeof ipc.invoke === "function" ? ipc : undefined;
}

// The native side rejects with one sentence; keep rejections as plain strings so every caller
// can show them unchanged.
export function rejectionText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === "object" && typeof (reason as { message?: unknown }).message === "string") {
    return (reason as { message: string }).message;
  }
  return String(reason);
}

function call(command: string, args: Record<string, unknown>, options?: IpcInvokeOptions): Promise<unknown> {
  const ipc = ipcEntryPoint();
  if (!ipc) return Promise.reject(`The command ${command} is unavailable.`);
  try {
    return Promise.resolve(options ? ipc.invoke(command, args, options) : ipc.invoke(command, args)).catch(
      (reason: unknown) => Promise.reject(rejectionText(reason)),
    );
  } catch (reason) {
    return Promise.reject(rejectionText(reason));
  }
}

export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return call(command, args) as Promise<T>;
}

export function rawInvoke<T = unknown>(
  command: string,
  bytes: Uint8Array,
  headers: Record<string, string> = {},
): Promise<T> {
  const encoded: Record<string, string> = {};
  for (const [name, value] of Object.entries(headers)) encoded[name] = encodeHeaderValue(value);
  return call(command, {}, { body: bytes, headers: encoded }) as Promise<T>;
}

const unreserved = new Set(
  Array.from("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.!~*'()", (c) => c.charCodeAt(0)),
);
const hex = "0123456789ABCDEF";

// URI-component encoding of the value's UTF-8 bytes. Unlike encodeURIComponent it does not
// throw on a lone surrogate half: the encoder writes U+FFFD for it.
export function encodeHeaderValue(value: string): string {
  let out = "";
  for (const byte of new TextEncoder().encode(value)) {
    out += unreserved.has(byte) ? String.fromCharCode(byte) : "%" + hex[byte >> 4] + hex[byte & 15];
  }
  return out;
}

export function asBytes(value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  if (Array.isArray(value) && value.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)) {
    return Uint8Array.from(value as number[]);
  }
  throw new Error("Expected a byte reply.");
}

// Request framing: big-endian header length, the JSON header, then the payload.
export function framedBody(header: unknown, payload?: Uint8Array): Uint8Array {
  const json = new TextEncoder().encode(JSON.stringify(header));
  const rest = payload ?? new Uint8Array(0);
  const out = new Uint8Array(4 + json.length + rest.length);
  new DataView(out.buffer).setUint32(0, json.length, false);
  out.set(json, 4);
  out.set(rest, 4 + json.length);
  return out;
}

export type FramedReply = Record<string, unknown> & { data: Uint8Array };

// Reply framing: little-endian header length, a JSON object, then the file. `data` is a view
// into the reply, not a copy.
export function readFramedReply(reply: unknown): FramedReply {
  const bytes = asBytes(reply);
  if (bytes.length < 4) throw new Error("The file reply is incomplete.");
  const length = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(0, true);
  if (length > bytes.length - 4) throw new Error("The file reply is incomplete.");
  const header: unknown = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes.subarray(4, 4 + length)));
  if (!header || typeof header !== "object" || Array.isArray(header)) throw new Error("The file reply is malformed.");
  return { ...(header as Record<string, unknown>), data: bytes.subarray(4 + length) };
}
