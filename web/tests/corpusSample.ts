// The shared corpus and the files a run checks of it, by the same rule as the script tests
// (tests/support/tarvik_test.py): one file in SAMPLE_EVERY, picked by a hash of its path within
// the corpus, each test's hard cases, and at least one file of every folder.
// TARVIK_CORPUS_FULL=1 checks every file.
import { createHash } from "node:crypto";
import { relative, resolve, sep } from "node:path";

export const CORPUS = resolve(__dirname, "../../../shared/corpus");
export const SAMPLE_EVERY = 8;
export const corpusFull = !["", "0"].includes(process.env.TARVIK_CORPUS_FULL ?? "");

export function corpusName(path: string): string {
  return relative(CORPUS, resolve(path)).split(sep).join("/");
}

function rank(name: string): number {
  return parseInt(createHash("sha256").update(name, "utf8").digest("hex").slice(0, 8), 16);
}

/** The files a run checks, with how many the whole corpus gives. */
export type CorpusFiles = string[] & { total: number };

const withTotal = (files: string[], total: number): CorpusFiles => Object.assign(files, { total });

/** The files of `paths` (corpus files, in the test's order) this run checks. `hard` names files
 * that found a fault before, by path within the corpus or bare file name. */
export function corpusSample(paths: string[], hard: string[] = [], what = "corpus"): CorpusFiles {
  if (corpusFull) {
    console.log(`${what}: all ${paths.length} files (full sweep)`);
    return withTotal([...paths], paths.length);
  }
  const wanted = new Set(hard);
  const names = paths.map(corpusName);
  const keep = names.map((n) => rank(n) % SAMPLE_EVERY === 0 || wanted.has(n) || wanted.has(n.slice(n.lastIndexOf("/") + 1)));
  const folders = new Map<string, number[]>();
  names.forEach((n, i) => {
    const folder = n.split("/")[0];
    folders.set(folder, [...(folders.get(folder) ?? []), i]);
  });
  for (const members of folders.values()) {
    if (members.some((i) => keep[i])) continue;
    keep[members.reduce((best, i) => (rank(names[i]) < rank(names[best]) ? i : best))] = true;
  }
  const chosen = paths.filter((_, i) => keep[i]);
  console.log(`${what}: ${chosen.length} of ${paths.length} files (the sample; TARVIK_CORPUS_FULL=1 checks all)`);
  return withTotal(chosen, paths.length);
}

/** Whether a test that allows a share of misses passes: over the whole corpus, at most that
 * share of what it checked; over the sample, at most as many misses as the whole corpus may
 * have (`fullCount` items), since the sample's files are among the whole corpus's and miss
 * there alike. */
export function withinShare(misses: number, checked: number, share: number, fullCount: number): boolean {
  if (corpusFull) return checked > 0 && misses / checked <= share;
  return misses <= Math.floor(share * fullCount);
}
