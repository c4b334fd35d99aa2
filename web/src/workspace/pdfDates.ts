// PDF dates as the document info shows them.
// "D:" and the year, then month, day, hour and minute when present.
export function parsePdfDate(value: unknown): Date | null {
  if (typeof value !== "string") return null;
  const match = /^D:(\d{4})(\d{2})?(\d{2})?(\d{2})?(\d{2})?/.exec(value.trim());
  if (!match) return null;
  const [, y, mo, d, h, mi] = match;
  const date = new Date(Number(y), mo ? Number(mo) - 1 : 0, d ? Number(d) : 1, h ? Number(h) : 0, mi ? Number(mi) : 0);
  return Number.isNaN(date.getTime()) ? null : date;
}

