// Sentences on a topic: the topic text picks cue sets and keywords, every counting sentence is
// scored, the best become matches.
import { matchFromRaw, pageTextIndex, type DocumentSource, type Match } from "../../actionTools/pageText";
import { pageSentences } from "./sentences";

interface Topic {
  label: string;
  detect: string[];
  cues: string[];
}

export const SEMANTIC_TOPICS: readonly Topic[] = [
  {
    label: "Identification & Assumptions",
    detect: ["identif", "assumpt", "instrument", "exogen", "orthogon", "sign restriction", "structural shock"],
    cues: ["identif", "assumpt", "instrument", "exogen", "orthogon", "sign restriction", "structural shock", "disentangl", "purg", "high-frequency co-movement", "narrow window", "unambiguous prediction", "identifying", "restriction"],
  },
  {
    label: "Methodology & Model",
    detect: ["method", "methodology", "estimat", "model", "empirical strategy", "framework", "var", "specification", "approach"],
    cues: ["method", "estimat", "bayesian", "var ", "regression", "specification", "impulse response", "gibbs", "prior", "baseline model", "framework", "econometric", "we estimate", "we propose"],
  },
  {
    label: "Empirical Results & Findings",
    detect: ["result", "finding", "empirical", "evidence", "outcome", "effect", "impact", "conclusion"],
    cues: ["we find", "our results", "show that", "shows that", "consistent with", "statistically significant", "leads to", "decline", "increase", "contraction", "response", "findings", "empirical evidence", "document that", "confirm"],
  },
  {
    label: "Key Contributions",
    detect: ["contribut", "novel", "main point", "purpose", "objective", "motivation", "summary"],
    cues: ["this paper", "our paper", "we propose", "we contribute", "in this paper", "we disentangle", "we build", "first to", "novel", "main contribution", "we show", "we study"],
  },
  {
    label: "Limitations & Robustness",
    detect: ["limitat", "caveat", "robust", "shortcoming", "weakness", "future research", "sensitivity"],
    cues: ["limitat", "caveat", "robust", "sensitivity", "alternative", "shortcoming", "concern", "however", "fail to", "bias", "future research"],
  },
  {
    label: "Data & Sample Construction",
    detect: ["data", "dataset", "sample", "observation", "source", "measurement", "construct"],
    cues: ["dataset", "sample", "fomc", "ecb", "announcements", "30-minute", "10 minutes", "20 minutes", "tick-by-tick", "intraday", "futures", "swap", "observations", "1990", "1999"],
  },
  {
    label: "Policy & Central Bank Implications",
    detect: ["policy", "central bank", "communication", "forward guidance", "monetary", "implication"],
    cues: ["central bank", "monetary policy", "communication", "forward guidance", "policymaker", "tightening", "easing", "information shock", "federal reserve", "ecb"],
  },
];

const STOP_WORDS = new Set(
  "highlight underline strikeout annotate find search locate all every each the and for with from into that this these those where which when what how who whom whose authors author paper document article pdf text page pages sentence sentences paragraph paragraphs passage passages section sections part parts discuss discussing discusses talk talking talks about regarding explain explains describe describes mention mentions state states argue argues yellow green blue pink red orange color colour meaning semantic topic".split(
    " ",
  ),
);

const EXCLUDED_START = /^(?:table|figure|panel|source:|note:|notes:|copyright|jel|http|doi:)/i;
const CLAIM = /\b(?:we (?:propose|find|identify|assume|estimate|show|argue|disentangle)|in this paper|our (?:identification|results|findings|model|paper))\b/i;
const ABOUT_REFERENCES = /\b(?:reference|citation|bibliograph|literature)/i;
const REFERENCE_HEADING = /REFERENCES|References|Bibliography/;

// A detection term at a word start.
function atWordStart(text: string, term: string): boolean {
  for (let at = text.indexOf(term); at >= 0; at = text.indexOf(term, at + 1)) {
    if (at === 0 || !/[a-z0-9]/.test(text[at - 1])) return true;
  }
  return false;
}

export interface SemanticMatch {
  geo: Match;
  topicLabel: string;
  score: number;
}

export interface TopicPlan {
  label: string;
  keywords: string[];
  stems: string[];
  bigrams: string[];
  cueSets: string[][];
}

export function planTopic(topic: string): TopicPlan {
  const lower = topic.toLowerCase();
  const matched = SEMANTIC_TOPICS.filter((t) => t.detect.some((term) => atWordStart(lower, term)));
  const keywords = (lower.match(/[\p{L}\p{N}-]{3,}/gu) ?? []).filter((w) => !STOP_WORDS.has(w));
  const stems = keywords.map((k) => (k.length >= 6 ? k.slice(0, -2) : k));
  const bigrams: string[] = [];
  for (let i = 0; i + 1 < keywords.length; i++) bigrams.push(`${keywords[i]} ${keywords[i + 1]}`);
  const cueSets = matched.length > 0 ? matched.map((t) => t.cues) : keywords.length === 0 ? SEMANTIC_TOPICS.slice(0, 4).map((t) => t.cues) : [];
  const label =
    matched.length === 1 ? matched[0].label : matched.length > 1 ? matched.map((t) => t.label.split("&")[0].trim()).join(" & ") : topic.trim().slice(0, 60);
  return { label, keywords, stems, bigrams, cueSets };
}

export function scoreSentence(sentence: string, plan: TopicPlan): number {
  const lower = sentence.toLowerCase();
  let score = 0;
  for (const b of plan.bigrams) if (lower.includes(b)) score += 6;
  for (const s of plan.stems) if (lower.includes(s)) score += 3.5;
  for (const cues of plan.cueSets) {
    let n = 0;
    for (const c of cues) if (lower.includes(c)) n++;
    if (n > 0) score += Math.min(10, 2.5 * n);
  }
  if (CLAIM.test(lower)) score += 1.5;
  return score;
}

export async function semanticMatches(doc: DocumentSource, topic: string, options: { page?: number; maxMatches?: number } = {}): Promise<SemanticMatch[]> {
  const plan = planTopic(topic);
  const count = doc.numPages;
  const pages = options.page !== undefined ? (options.page >= 1 && options.page <= count ? [options.page] : []) : Array.from({ length: count }, (_, i) => i + 1);
  const aboutReferences = ABOUT_REFERENCES.test(topic);
  const scored: { page: number; start: number; end: number; score: number; order: number }[] = [];
  const indexes = new Map<number, Awaited<ReturnType<typeof pageTextIndex>>>();
  for (const page of pages) {
    const index = await pageTextIndex(doc, page);
    if (!index) continue;
    if (options.page === undefined && !aboutReferences && page > count * 0.7 && page > 3 && REFERENCE_HEADING.test(index.raw.slice(0, 350))) continue;
    indexes.set(page, index);
    for (const s of pageSentences(index)) {
      if (EXCLUDED_START.test(s.text)) continue;
      const score = scoreSentence(s.text, plan);
      if (score >= 4) scored.push({ page, start: s.start, end: s.end, score, order: scored.length });
    }
  }
  scored.sort((a, b) => b.score - a.score || a.page - b.page || a.order - b.order);
  const max = options.maxMatches ?? (options.page !== undefined ? 6 : 14);
  const perPage = new Map<number, number>();
  const taken: typeof scored = [];
  for (const s of scored) {
    if (taken.length >= max) break;
    const n = perPage.get(s.page) ?? 0;
    if (options.page === undefined && n >= 3) continue;
    perPage.set(s.page, n + 1);
    taken.push(s);
  }
  const out: SemanticMatch[] = [];
  for (const s of taken) {
    const geo = matchFromRaw(indexes.get(s.page)!, s.start, s.end);
    if (geo) out.push({ geo, topicLabel: plan.label, score: s.score });
  }
  // By page, then from the top.
  out.sort((a, b) => a.geo.page - b.geo.page || b.geo.boundingRect[3] - a.geo.boundingRect[3]);
  return out;
}
