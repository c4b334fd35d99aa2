"""readAnnotations over the shared corpus: for every PDF that qpdf --json reads and whose
pages hold annotations other than links, popups and widgets, the job either reads it, with
per page as many top-level records and replies as qpdf's view shows (and the records that
view gives), or refuses it with the reason that view shows: an unreadable Subtype, a
duplicate id, an orphaned reply, a free-text DA without a size, or a record the result
contract refuses."""
import os
import sys
from collections import Counter
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import tarvik_test as t  # noqa: E402
import annotation_checks as ac  # noqa: E402
import qpdf_annotations as qa  # noqa: E402


def has_annotations(view):
    for page in view.pages:
        annots = view.get(view.entries(view.resolve(qa.Ref(page))), "Annots")
        for element in annots if isinstance(annots, list) else []:
            d = view.entries(view.resolve(element))
            sub = view.get(d, "Subtype") if d is not None else None
            if d is not None and not (isinstance(sub, qa.Name) and sub in qa.NOT_READ):
                return True
    return False


def per_page(records):
    out = Counter()
    for r in records:
        out[(r["pageNumber"], "records")] += 1
        out[(r["pageNumber"], "replies")] += len(r.get("replies", []))
    return out


def check(path, contract):
    """(outcome, problems): outcome "read", "refused: REASON" or None when not a case."""
    view = ac.qpdf_view(path)
    if view is None or not has_annotations(view):
        return None, []
    want = ac.expected(view, contract)
    answer, why = ac.run_job(path)
    if answer is None:
        return "error", [why]
    problems = []
    if want[0] == "ok":
        if answer.get("ok") is not True:
            return "error", [f"refused with {answer.get('code')} {answer.get('message')!r}; qpdf's view reads it"]
        expected_counts = Counter()
        for p, (top, replies) in enumerate(qa.counts(view), 1):
            if top:
                expected_counts[(p, "records")] = top
            if replies:
                expected_counts[(p, "replies")] = replies
        got = per_page(answer["annotations"])
        if got != expected_counts:
            problems.append(f"per page counts {dict(got)}, qpdf shows {dict(expected_counts)}")
        problems += ac.compare(answer, want)
        return "read", problems
    problems = ac.compare(answer, want)
    reason = want[2]
    if reason.startswith("output.annotations"):
        reason = "a record the contract refuses"
    return f"refused: {reason}", problems


def main():
    t.need("qpdf")
    pdfs = t.corpus_pdfs()
    try:
        contract = ac.Contract()
    except ImportError:
        t.skip("python3-jsonschema is not installed")
    f = t.Failures()
    outcomes = Counter()
    workers = min(6, len(os.sched_getaffinity(0)) or 1)
    with ThreadPoolExecutor(workers) as pool:
        for path, (outcome, problems) in zip(pdfs, pool.map(lambda p: check(p, contract), pdfs)):
            if outcome is None:
                continue
            outcomes[outcome] += 1
            for problem in problems[:5]:
                f.add(f"{path.relative_to(t.CORPUS)}: {problem}")
    for outcome, n in sorted(outcomes.items()):
        print(f"{n:4d} {outcome}")
    f.finish(sum(outcomes.values()))


if __name__ == "__main__":
    main()
