"""The page engine's clean-up driver writes what the native one writes: `wasm_tool.mjs
redact-clean` against `tarvik-dev redact-clean` on the clean-up fixtures and on corpus files
with attachments, metadata, outlines, tags, a form and a signature, byte for byte (refusals
too), on the exact path's passes, with the final removal, and on the rasterise path.

Needs the module from the emscripten build (build/wasm-check/page-engine, or
TARVIK_PAGE_ENGINE) and pako from web/node_modules; skips when either is absent."""
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parents[0] / "wasm"))
sys.path.insert(0, str(HERE.parents[0] / "support"))
import tarvik_test as t  # noqa: E402
import test_clean_fixtures as fx  # noqa: E402
import test_wasm_parity as parity  # noqa: E402

WASM_TOOL = HERE.parents[0] / "wasm" / "wasm_tool.mjs"
CORPUS_FILES = ["py-pdf/025-attachment__with-attachment.pdf", "py-pdf/020-xmp__output_with_metadata_pymupdf.pdf",
                "py-pdf/006-pdflatex-outline__pdflatex-outline.pdf", "debian/simh_faq.pdf",
                "qpdf/qpdf__qtest__qpdf__digitally-signed.pdf", "py-pdf/010-pdflatex-forms__pdflatex-forms.pdf"]


def main():
    env = parity.environment()
    t.need("qpdf")
    work = t.scratch()
    files = []
    for i, (_, extra, objects, *_rest) in enumerate(fx.catalog_cases()):
        path = work / f"case{i}.pdf"
        path.write_bytes(fx.assemble(extra, objects))
        files.append(path)
    owner = work / "owner.pdf"
    files.append(work / "plain.pdf")
    files[-1].write_bytes(fx.assemble(b"", trailer_extra=b" /ID [<0011> <2233>]"))
    subprocess.run(["qpdf", "--encrypt", "", "OWNER", "256", "--", files[-1], owner], check=True)
    files.append(owner)
    for name, data in (("raster.pdf", fx.raster_pdf()), ("shared-inline.pdf", fx.shared_inline_pdf())):
        files.append(work / name)
        files[-1].write_bytes(data)
    corpus = Path(t.CORPUS)
    files += [corpus / f for f in CORPUS_FILES if (corpus / f).is_file()]
    compared = 0
    for pdf in files:
        for extra in ([], ["--final"], ["--allow-signature-removal"], ["--rasterised", "1", "--removed-text", "the"]):
            n, w = work / "native.pdf", work / "wasm.pdf"
            for p in (n, w):
                p.unlink(missing_ok=True)
            a = t.run([t.tool("tarvik-dev"), "redact-clean", pdf, "-o", n, *extra], timeout=600)
            b = t.run(["node", WASM_TOOL, "redact-clean", pdf, "-o", w, *extra], env=env, timeout=600)
            label = (pdf.name, extra)
            assert a.returncode == b.returncode, (label, a.stdout, b.stdout, b.stderr[-500:])
            assert a.stdout == b.stdout, (label, a.stdout[:500], b.stdout[:500])
            if a.returncode == 0:
                assert n.read_bytes() == w.read_bytes(), (label, "written files differ")
            compared += 1
    print(f"{compared} runs gave the same answers and bytes in both engines")


if __name__ == "__main__":
    main()
