"""The engine's visual order (`tarvik-dev bidi`) against FriBiDi's (tests/unicode/fribidi_order.c)
on recognised-word fixtures: the Arabic words of the searchable layer tests, a table of words
as recognition gives them (Arabic, Persian with its zero-width non-joiner, Hebrew, harakat,
Arabic-Indic and European digits, brackets, quotes and punctuation, Latin inside right-to-left
text), and, when the corpus is present, every word and line pdftotext reads from its Arabic
and Persian files. Each in the three paragraph directions; every index must appear once."""
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import tarvik_test as t  # noqa: E402

DEV = t.tool("tarvik-dev")
FRIBIDI = t.BUILD / "tests" / "tarvik-fribidi-order"
if not FRIBIDI.exists():
    t.skip("tarvik-fribidi-order is not built (libfribidi-dev is not installed)")

WORDS = [
    "مرحبا", "بالعالم", "ﷲ", "habibi", "café",
    "٢٠٢٤", "2024", "عام ٢٠٢٤", "العدد 15", "١٢٫٥", "12.5%", "$100", "-3",
    "(مرحبا)", "«مرحبا»", "مرحبا!", "مرحبا،", "؟", "[١]", "(a)", "(ب(ج)د)",
    "می‌خواهم", "نمی‌شود",  # Persian with U+200C
    "שָׁלוֹם", "עברית", "ABC-עברית-123",
    "بِسْمِ", "ٱللَّهِ", "مُحَمَّد",
    "PDF ملف", "ملف PDF نسخة", "a‏b", "a‎ب", "x(ي)z",
]


def corpus_texts():
    texts = []
    for name in ("py-pdf/015-arabic__habibi.pdf", "debian/alpha-persian-l.userguide.pdf",
                 "debian/texnegar-xetex-bidi-leaders-glyph.pdf"):
        path = t.CORPUS / name
        if not path.exists():
            continue
        bbox = t.run(["pdftotext", "-bbox", path, "-"]).stdout.decode("utf-8", "replace")
        texts += [m.group(1) for m in re.finditer(r"<word [^>]*>([^<]*)</word>", bbox)]
        plain = t.run(["pdftotext", path, "-"]).stdout.decode("utf-8", "replace")
        texts += [line for line in plain.replace("\f", "\n").splitlines() if line.strip()]
    return texts


texts = WORDS + corpus_texts()
texts = [re.sub(r"&amp;", "&", re.sub(r"&lt;", "<", re.sub(r"&gt;", ">", s))) for s in texts]
texts = [s for s in dict.fromkeys(texts) if "\n" not in s and "\r" not in s]
rtl_texts = sum(1 for s in texts if re.search("[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufeff]", s))
fails = t.Failures()
payload = "".join(s + "\n" for s in texts).encode()
for direction in ("ltr", "rtl", "auto"):
    ours = t.run([DEV, "bidi", direction], input=payload)
    theirs = t.run([FRIBIDI, direction], input=payload)
    fails.check(ours.returncode == 0 and theirs.returncode == 0, f"{direction}: exit {ours.returncode}, {theirs.returncode}")
    a, b = ours.stdout.decode().split("\n")[:-1], theirs.stdout.decode().split("\n")[:-1]
    fails.check(len(a) == len(texts) == len(b), f"{direction}: {len(a)} and {len(b)} lines for {len(texts)}")
    for text, x, y in zip(texts, a, b):
        order = [int(i) for i in x.split()]
        fails.check(sorted(order) == list(range(len(text))), f"{direction} {text!r}: not every index once: {x}")
        fails.check(x == y, f"{direction} {text!r}: ours {x}, FriBiDi {y}")
print(f"{len(texts)} texts ({rtl_texts} with right-to-left letters), three directions")
fails.end("visual order agrees with FriBiDi")
