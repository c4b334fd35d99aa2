// A stand-in for the shell's IPC entry point: records every call and answers from handlers.
import type { IpcInvokeOptions } from "../src/desktop/ipc";

export interface RecordedCall {
  command: string;
  args: Record<string, unknown> | undefined;
  options: IpcInvokeOptions | undefined;
}

export type Handler = (args: Record<string, unknown> | undefined, options: IpcInvokeOptions | undefined) => unknown;

export function installFakeIpc(handlers: Record<string, Handler> = {}) {
  const calls: RecordedCall[] = [];
  const ipc = {
    invoke(command: string, args?: Record<string, unknown>, options?: IpcInvokeOptions) {
      calls.push({ command, args, options });
      const handler = handlers[command];
      if (!handler) return Promise.reject(`Command ${command} not found`);
      try {
        return Promise.resolve(handler(args, options));
      } catch (reason) {
        return Promise.reject(reason);
      }
    },
  };
  (window as unknown as { __TARVIK_IPC__?: unknown }).__TARVIK_IPC__ = ipc;
  return {
    calls,
    handlers,
    of: (command: string) => calls.filter((c) => c.command === command),
    remove: () => delete (window as unknown as { __TARVIK_IPC__?: unknown }).__TARVIK_IPC__,
  };
}

export function framedReply(header: unknown, payload: number[] | Uint8Array): Uint8Array {
  const json = new TextEncoder().encode(JSON.stringify(header));
  const out = new Uint8Array(4 + json.length + payload.length);
  new DataView(out.buffer).setUint32(0, json.length, true);
  out.set(json, 4);
  out.set(payload, 4 + json.length);
  return out;
}

export const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
