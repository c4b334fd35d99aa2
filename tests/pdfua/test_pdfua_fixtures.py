"""PDF/UA preparation of small files, read back with qpdf and poppler, and the page engine's twin.

- A ghostscript page with a 24-point heading and two paragraphs: pdfinfo -struct-text shows
  Document, Sect, then H1 and two P elements holding the page's lines in order; pdftotext
  reads the same text; qpdf --check is clean; the after audit passes all but fonts.
- A tagged file with gaps (a Figure without Alt, a TH without scope, a custom role, no
  ParentTree): qpdf --json shows /Alt (Figure 1), the TH's attribute object appended to its
  A, the RoleMap entry, and a ParentTree whose page array lists the MCIDs' elements.
- debian/ucode_bugs.pdf (tagged, with a ParentTree) keeps its tree and gets its tab order,
  language and packet: qpdf --check is clean and pdftotext unchanged.
- A file with a PDF/A identification and a CreateDate keeps both in its new packet, which
  xmllint reads.
- Refusals: an image-only ghostscript page (PDF_NEEDS_OCR), autoTagUntagged false on an
  untagged file (PDF_UNTAGGED), 7 bytes (INVALID_PDF), the corpus's signed file (PDF_SIGNED).
- Parity: node tests/wasm/wasm_tool.mjs pdfua prepare writes the same bytes and prints the
  same line as tarvik-dev pdfua prepare for these files and the corpus's ucode_bugs.pdf and
  untagged debian files (skipped without the page engine)."""
import json
import os
import re
import shutil
import sys
from pathlib import Path

sys.path.insert(0, os.path.dirname(__file__))
import pdfua_support as u  # noqa: E402
from pdfua_support import t  # noqa: E402

ENGINE = Path(os.environ.get("TARVIK_PAGE_ENGINE", t.SOURCE / "build" / "wasm-check" / "page-engine"))
PAKO = t.SOURCE / "web" / "node_modules" / "pako"
WASM_TOOL = t.SOURCE / "tests" / "wasm" / "wasm_tool.mjs"

HEADING_PS = """%!PS
gsave /Helvetica-Bold findfont 24 scalefont setfont 0 0 0.5 setrgbcolor
72 700 moveto (Annual Report) show grestore
gsave /Helvetica findfont 11 scalefont setfont 0 0 0 setrgbcolor
72 660 moveto (The first paragraph of the report says hello.) show grestore
gsave 0.2 setgray /Helvetica findfont 11 scalefont setfont
72 640 moveto (The second paragraph follows the first one here.) show grestore
showpage
"""

IMAGE_PS = """%!PS
100 100 translate 200 200 scale
8 8 8 [8 0 0 8 0 0] {<00ff00ff00ff00ffff00ff00ff00ff00>} image
showpage
"""


def pdf_file(objects, trailer=""):
    """A PDF of the object bodies (numbered from 1; object 1 the catalog); a body that is a
    pair (dictionary entries, data) is a stream."""
    out = b"%PDF-1.7\n"
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        if isinstance(body, tuple):
            data = body[1].encode("latin1")
            out += b"%d 0 obj\n<< %s /Length %d >>\nstream\n" % (i, body[0].encode(), len(data)) + data + b"\nendstream\nendobj\n"
        else:
            out += b"%d 0 obj\n%s\nendobj\n" % (i, body.encode("latin1"))
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for o in offsets:
        out += b"%010d 00000 n \n" % o
    out += b"trailer\n<< /Size %d /Root 1 0 R %s >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, trailer.encode(), xref)
    return out


FONT = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
BODY = "BT /F1 11 Tf 72 700 Td (Body text of the tagged page) Tj ET"


def tagged_with_gaps():
    return pdf_file(
        [
            "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R /MarkInfo << /Marked true >> >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 7 0 R >> >> /Contents 4 0 R >>",
            ("", "/P <</MCID 0>> BDC " + BODY + " EMC /Figure <</MCID 1>> BDC EMC /TH <</MCID 2>> BDC EMC"),
            "<< /Type /StructTreeRoot /K [6 0 R] >>",
            "<< /Type /StructElem /S /Document /P 5 0 R /K [8 0 R 9 0 R 10 0 R] >>",
            FONT,
            "<< /Type /StructElem /S /Para /P 6 0 R /Pg 3 0 R /K 0 >>",
            "<< /Type /StructElem /S /Figure /P 6 0 R /Pg 3 0 R /K 1 >>",
            "<< /Type /StructElem /S /TH /P 6 0 R /Pg 3 0 R /K 2 /A << /O /Layout /Placement /Block >> >>",
        ]
    )


def pdfa_with_date():
    packet = (
        '<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF '
        'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about="" '
        'xmlns:pdfaid="http://www.aiim.org/pdfa/ns/id/" xmlns:xmp="http://ns.adobe.com/xap/1.0/">'
        "<pdfaid:part>2</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>"
        "<xmp:CreateDate>2011-02-03T04:05:06+01:00</xmp:CreateDate></rdf:Description></rdf:RDF></x:xmpmeta>"
        '<?xpacket end="w"?>'
    )
    return pdf_file(
        [
            "<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 6 0 R >> >> /Contents 4 0 R >>",
            ("", BODY),
            ("/Type /Metadata /Subtype /XML", packet),
            FONT,
        ]
    )


def ghostscript(folder, name, program):
    ps = folder / (name + ".ps")
    ps.write_text(program)
    out = folder / (name + ".pdf")
    r = t.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", f"-sOutputFile={out}", ps])
    if r.returncode != 0:
        t.skip(f"ghostscript failed: {r.stderr[:200]!r}")
    return str(out)


def text_of(path):
    return t.run(["pdftotext", path, "-"]).stdout


def main():
    t.need("gs", "qpdf", "pdfinfo", "pdftotext", "xmllint")
    folder = t.scratch()
    failures = t.Failures()
    checked = 0

    # The heading page.
    heading = ghostscript(folder, "heading", HEADING_PS)
    out = str(folder / "heading-ua.pdf")
    code, result = u.prepare(heading, out, {"title": "Annual Report"})
    checked += 1
    failures.check(code == 0, f"heading: prepare failed {result}")
    if code == 0:
        struct = u.tagged_structure(out)
        expected = [
            "Document",
            "  Sect",
            "    H1 (block)",
            '      "Annual Report"',
            "    P (block)",
            '      "The first paragraph of the report says hello."',
            "    P (block)",
            '      "The second paragraph follows the first one here."',
        ]
        failures.check(struct.splitlines() == expected, f"heading: structure {struct!r}")
        failures.check(text_of(out) == text_of(heading), "heading: pdftotext reads other text")
        failures.check(t.run(["qpdf", "--check", out]).returncode == 0, "heading: qpdf --check")
        failed = [c["id"] for c in result["after"]["checks"] if not c["passed"]]
        failures.check(failed == ["fonts"], f"heading: after audit fails {failed}")
        failures.check(result["stats"]["autoTaggedBlocks"] == 3, f"heading: stats {result['stats']}")

    # The tagged file with gaps.
    gaps = folder / "gaps.pdf"
    gaps.write_bytes(tagged_with_gaps())
    out = str(folder / "gaps-ua.pdf")
    code, result = u.prepare(str(gaps), out)
    checked += 1
    failures.check(code == 0, f"gaps: prepare failed {result}")
    if code == 0:
        stats = result["stats"]
        failures.check(
            (stats["repairedFiguresAlt"], stats["repairedTableHeaders"], stats["mappedCustomRoles"]) == (1, 1, 1), f"gaps: stats {stats}"
        )
        failures.check("Added /ParentTree dictionary to /StructTreeRoot" in result["fixesApplied"], f"gaps: fixes {result['fixesApplied']}")
        q = u.Qpdf(out)
        elements = {}
        for key, entry in q.objects.items():
            value = entry.get("value") if isinstance(entry, dict) else None
            if isinstance(value, dict) and value.get("/Type") == "/StructElem":
                elements[value.get("/S")] = (key[4:], value)
        figure = elements.get("/Figure", (None, {}))[1]
        failures.check(figure.get("/Alt") == "u:Figure 1", f"gaps: Figure {figure}")
        th = elements.get("/TH", (None, {}))[1]
        attributes = [q.get(a) for a in th.get("/A", [])] if isinstance(th.get("/A"), list) else []
        failures.check(
            attributes == [{"/O": "/Layout", "/Placement": "/Block"}, {"/O": "/Table", "/Scope": "/Column"}], f"gaps: TH attributes {th.get('/A')}"
        )
        root = q.get(q.catalog.get("/StructTreeRoot"))
        failures.check(q.get(root.get("/RoleMap")) == {"/Para": "/P"}, f"gaps: RoleMap {root.get('/RoleMap')}")
        nums = q.get(q.get(root.get("/ParentTree")).get("/Nums"))
        page = q.get(q.pages[0])
        listed = q.get(nums[1]) if len(nums) == 2 else None
        order = [elements[s][0] for s in ("/Para", "/Figure", "/TH")]
        failures.check(nums[0] == page.get("/StructParents") and listed == order, f"gaps: ParentTree {nums} -> {listed}, want {order}")
        failed = [c["id"] for c in result["after"]["checks"] if not c["passed"]]
        failures.check(failed == ["fonts"], f"gaps: after audit fails {failed}")

    # A tagged corpus file: its tree kept, the rest of its gaps fixed.
    ucode = t.CORPUS / "debian" / "ucode_bugs.pdf"
    if ucode.is_file():
        out = str(folder / "ucode-ua.pdf")
        code, result = u.prepare(str(ucode), out)
        checked += 1
        failures.check(code == 0, f"ucode_bugs: prepare failed {result}")
        if code == 0:
            failures.check(result["stats"]["tabOrderPagesFixed"] == 7 and result["stats"]["autoTaggedBlocks"] == 0, f"ucode_bugs: stats {result['stats']}")
            failed = [c["id"] for c in result["after"]["checks"] if not c["passed"]]
            failures.check(failed == ["fonts"], f"ucode_bugs: after audit fails {failed}")
            before = result["before"]["structureCounts"]["totalElements"]
            failures.check(result["after"]["structureCounts"]["totalElements"] == before, "ucode_bugs: the tree changed size")
            failures.check(t.run(["qpdf", "--check", out]).returncode == 0, "ucode_bugs: qpdf --check")
            failures.check(text_of(out) == text_of(str(ucode)), "ucode_bugs: pdftotext reads other text")
    else:
        print(f"SKIP part: the shared corpus is absent ({t.CORPUS}): no ucode_bugs.pdf")

    # A PDF/A identification and a CreateDate survive.
    pdfa = folder / "pdfa.pdf"
    pdfa.write_bytes(pdfa_with_date())
    out = str(folder / "pdfa-ua.pdf")
    code, result = u.prepare(str(pdfa), out)
    checked += 1
    failures.check(code == 0, f"pdfa: prepare failed {result}")
    if code == 0:
        meta = t.run(["pdfinfo", "-meta", out]).stdout
        failures.check(t.run(["xmllint", "--noout", "-"], input=meta).returncode == 0, "pdfa: xmllint")
        for needle in (b"<pdfaid:part>2</pdfaid:part>", b"<pdfaid:conformance>B</pdfaid:conformance>",
                       b"<xmp:CreateDate>2011-02-03T04:05:06+01:00</xmp:CreateDate>", b"<pdfuaid:part>1</pdfuaid:part>"):
            failures.check(needle in meta, f"pdfa: {needle!r} missing")

    # Refusals.
    seven = folder / "seven.pdf"
    seven.write_bytes(b"%PDF-1.")
    image = ghostscript(folder, "image", IMAGE_PS)
    cases = [
        (image, None, "PDF_NEEDS_OCR"),
        (heading, {"autoTagUntagged": False}, "PDF_UNTAGGED"),
        (str(seven), None, "INVALID_PDF"),
    ]
    signed = t.CORPUS / "qpdf" / "qpdf__qtest__qpdf__digitally-signed.pdf"
    if signed.is_file():
        cases.append((str(signed), None, "PDF_SIGNED"))
    else:
        print(f"SKIP part: the shared corpus is absent ({t.CORPUS}): no signed file")
    for path, options, want in cases:
        code, result = u.prepare(path, str(folder / "refused.pdf"), options)
        checked += 1
        failures.check(code == 1 and result and result.get("code") == want, f"{Path(path).name}: {result}, want {want}")
    code, result = u.inspect(str(seven))
    failures.check(result == {"error": "Choose a valid PDF smaller than 300 MB.", "code": "INVALID_PDF"}, f"seven bytes: {result}")

    # The page engine's twin.
    node = shutil.which("node")
    if not node or not (ENGINE / "tarvik-engine.mjs").is_file() or not PAKO.is_dir():
        print("SKIP part: the page engine, node or pako is missing: no parity")
    else:
        env = dict(os.environ, TARVIK_PAGE_ENGINE=str(ENGINE), TARVIK_PAKO=str(PAKO))
        inputs = [heading, str(gaps), str(pdfa), image]
        for name in ("debian/ucode_bugs.pdf", "debian/default-testpage.pdf", "debian/sverb.pdf"):
            if (t.CORPUS / name).is_file():
                inputs.append(str(t.CORPUS / name))
        now = "2025-06-07T08:09:10Z"
        for path in inputs:
            ours = folder / "native.pdf"
            theirs = folder / "wasm.pdf"
            a = t.run([u.DEV, "pdfua", "prepare", path, "{}", "-o", ours, "--now", now], timeout=u.SECONDS)
            b = t.run([node, WASM_TOOL, "pdfua", "prepare", path, "{}", "-o", theirs, "--now", now], timeout=u.SECONDS, env=env)
            checked += 1
            same_line = a.stdout == b.stdout and a.returncode == b.returncode
            same_bytes = a.returncode != 0 or ours.read_bytes() == theirs.read_bytes()
            failures.check(same_line and same_bytes, f"parity {Path(path).name}: {a.stdout[:200]!r} vs {b.stdout[:200]!r} {b.stderr[-300:]!r}")
            ai = t.run([u.DEV, "pdfua", "inspect", path, '{"fileName":"x.pdf"}'], timeout=u.SECONDS)
            bi = t.run([node, WASM_TOOL, "pdfua", "inspect", path, '{"fileName":"x.pdf"}'], timeout=u.SECONDS, env=env)
            failures.check(ai.stdout == bi.stdout, f"inspect parity {Path(path).name}")
    failures.finish(checked)


if __name__ == "__main__":
    main()
