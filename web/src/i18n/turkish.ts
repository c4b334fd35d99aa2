// Text functions that treat the Turkish dotted and dotless i as one letter, for search and
// comparison.

// I, İ, ı and i (and i with a combining dot above) all become i; the rest is lower-cased.
export function foldTurkish(text: string): string {
  return text
    .replace(/[Iİı]/g, "i")
    .toLocaleLowerCase("tr")
    .replace(/i\u0307/g, "i");
}

// Turkish lower-casing: İ becomes i and I becomes ı.
export function lowerTurkish(text: string): string {
  return text.toLocaleLowerCase("tr");
}

const I_LETTERS = ["I", "İ", "ı", "i"];

// The dotted and dotless variants of a query: every combination when it holds at most four of
// the letters, else four whole-text variants.
export function turkishVariants(query: string): string[] {
  const positions: number[] = [];
  const chars = Array.from(query);
  chars.forEach((c, i) => {
    if (I_LETTERS.includes(c)) positions.push(i);
  });
  if (positions.length === 0) return [query];
  if (positions.length <= 4) {
    const out = new Set<string>();
    const total = I_LETTERS.length ** positions.length;
    for (let n = 0; n < total; n++) {
      const copy = chars.slice();
      let rest = n;
      for (const at of positions) {
        copy[at] = I_LETTERS[rest % I_LETTERS.length];
        rest = Math.floor(rest / I_LETTERS.length);
      }
      out.add(copy.join(""));
    }
    return Array.from(out);
  }
  return Array.from(
    new Set([
      query.replace(/İ/g, "i"),
      lowerTurkish(query),
      query.replace(/[Iİı]/g, "i"),
      query.replace(/[Iİi]/g, "ı"),
    ]),
  );
}

export function includesTurkish(haystack: string, needle: string): boolean {
  return foldTurkish(haystack).includes(foldTurkish(needle));
}
