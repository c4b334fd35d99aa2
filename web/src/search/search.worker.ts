// The library search worker: holds the index records in memory and answers the newest search.
import { SearchCore, type IndexRecord, type SearchRequest } from "./searchCore";

type Message = { type: "put"; record: IndexRecord } | { type: "remove"; id: string } | ({ type: "search" } & SearchRequest);

const core = new SearchCore();
const channel = new MessageChannel();
const waiting: (() => void)[] = [];
channel.port1.onmessage = () => waiting.shift()?.();
// A yield that lets queued messages in without the clamping of timers.
const pause = () =>
  new Promise<void>((resolve) => {
    waiting.push(resolve);
    channel.port2.postMessage(0);
  });

self.onmessage = (event: MessageEvent<Message>) => {
  const message = event.data;
  if (!message || typeof message !== "object") return;
  if (message.type === "put") core.put(message.record);
  else if (message.type === "remove") core.remove(message.id);
  else if (message.type === "search")
    void core.search(message, (results) => (self as unknown as Worker).postMessage(results), pause).catch((reason) =>
      (self as unknown as Worker).postMessage({ type: "error", message: String(reason) }),
    );
};
