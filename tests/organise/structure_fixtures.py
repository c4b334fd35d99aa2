"""Small tagged PDFs, written object by object with computed offsets, one per shape of
structure tree the census and the model must tell apart. The base file has three pages,
each showing two marked paragraphs (MCIDs 0 and 1), a Document holding one P element per
page (MCID 0 of its page), a ParentTree with one array per page and StructParents 0..2.
Each fixture changes some objects of it; FIXTURES gives what the census (`analysable`)
and the model (`consistent`, None when not analysable) must answer."""

FONT = 6
CONTENT = {3: 7, 4: 8, 5: 9}


def content(page):
    n = page - 2
    return (f"BT /F1 18 Tf 30 150 Td /P <</MCID 0>> BDC (Paragraph {n}) Tj EMC "
            f"0 -40 Td /P <</MCID 1>> BDC (Note {n}) Tj EMC ET")


def stream(text):
    data = text.encode("latin-1")
    return b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def base_objects():
    objects = {
        1: "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 10 0 R /MarkInfo << /Marked true >> >>",
        2: "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
        FONT: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        10: "<< /Type /StructTreeRoot /K 11 0 R /ParentTree 20 0 R /ParentTreeNextKey 3 >>",
        11: "<< /Type /StructElem /S /Document /P 10 0 R /K [12 0 R 13 0 R 14 0 R] >>",
        20: "<< /Nums [0 [12 0 R] 1 [13 0 R] 2 [14 0 R]] >>",
    }
    for i, page in enumerate((3, 4, 5)):
        objects[page] = page_dict(page, f"/StructParents {i}")
        objects[CONTENT[page]] = stream(content(page))
        objects[12 + i] = f"<< /Type /StructElem /S /P /P 11 0 R /Pg {page} 0 R /K 0 >>"
    return objects


def page_dict(page, extra=""):
    return (f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 {FONT} 0 R >> >> "
            f"/Contents {CONTENT[page]} 0 R {extra} >>")


def write_pdf(objects):
    """The file's bytes: a classic cross-reference table over `objects` (number to body)."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for n in sorted(objects):
        body = objects[n]
        if isinstance(body, str):
            body = body.encode("latin-1")
        offsets[n] = len(out)
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    size = max(objects) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for n in range(1, size):
        out += (b"%010d 00000 n \n" % offsets[n]) if n in offsets else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    return bytes(out)


def fixture(changes):
    objects = base_objects()
    for n, body in changes.items():
        if body is None:
            objects.pop(n, None)
        else:
            objects[n] = body
    return write_pdf(objects)


UNTAGGED_PAGES = {3: page_dict(3), 4: page_dict(4), 5: page_dict(5)}
NO_PARENT_TREE = {10: "<< /Type /StructTreeRoot /K 11 0 R >>", 20: None, **UNTAGGED_PAGES}
MANY = " ".join(["null"] * 100001)
ANNOTATED = {
    4: page_dict(4, "/StructParents 1 /Annots [40 0 R]"),
    10: "<< /Type /StructTreeRoot /K 11 0 R /ParentTree 20 0 R /ParentTreeNextKey 4 >>",
    13: "<< /S /Link /P 11 0 R /Pg 4 0 R /K [0 << /Type /OBJR /Obj 40 0 R >>] >>",
    20: "<< /Nums [0 [12 0 R] 1 [13 0 R] 2 [14 0 R] 3 13 0 R] >>",
    40: "<< /Type /Annot /Subtype /Link /Rect [20 20 60 40] /Border [0 0 0] /StructParent 3 "
        "/A << /S /URI /URI (https://example.invalid/) >> >>",
}

# name: (changes, analysable, consistent)
FIXTURES = {
    "consistent": ({}, True, True),
    "catalog-dests": ({1: "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 10 0 R /Dests << >> >>"}, False, None),
    "catalog-spiderinfo": ({1: "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 10 0 R /SpiderInfo << >> >>"},
                           False, None),
    "catalog-unknown-key": ({1: "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 10 0 R /PieceInfo << >> >>"},
                            False, None),
    "catalog-af": ({1: "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 10 0 R /AF [] /Lang (en) >>"}, True, True),
    "direct-root": ({1: "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot << /Type /StructTreeRoot /K 11 0 R "
                        "/ParentTree 20 0 R >> >>"}, False, None),
    "document-of-sections": ({
        11: "<< /S /Document /P 10 0 R /K [15 0 R 16 0 R] >>",
        15: "<< /S /Sect /P 11 0 R /K [12 0 R 13 0 R] >>",
        16: "<< /S /Sect /P 11 0 R /K 14 0 R >>",
        12: "<< /S /P /P 15 0 R /Pg 3 0 R /K 0 >>",
        13: "<< /S /P /P 15 0 R /Pg 3 0 R /K 1 >>",
        14: "<< /S /P /P 16 0 R /Pg 4 0 R /K 0 >>",
        5: page_dict(5),
        20: "<< /Nums [0 [12 0 R 13 0 R] 1 [14 0 R]] >>",
    }, True, True),
    "root-array-of-sect": ({
        10: "<< /Type /StructTreeRoot /K [11 0 R] /ParentTree 20 0 R >>",
        11: "<< /S /Sect /P 10 0 R /K [12 0 R 13 0 R 14 0 R] >>",
        13: "<< /S /P /P 11 0 R /Pg 3 0 R /K 1 >>",
        14: "<< /S /P /P 11 0 R /Pg 3 0 R /K [] >>",
        4: page_dict(4), 5: page_dict(5),
        20: "<< /Nums [0 [12 0 R 13 0 R]] >>",
    }, True, True),
    "root-single-sect": ({11: "<< /S /Sect /P 10 0 R /K [12 0 R 13 0 R 14 0 R] >>"}, True, True),
    "wrapper-with-pg": ({11: "<< /S /Document /P 10 0 R /Pg 3 0 R /K [12 0 R 13 0 R 14 0 R] >>"}, False, None),
    "wrapper-mixing-mcids": ({11: "<< /S /Document /P 10 0 R /K [12 0 R 1 13 0 R 14 0 R] >>"}, False, None),
    "mcid-without-pg": ({13: "<< /S /P /P 11 0 R /K 0 >>"}, False, None),
    "pages-1-1-2": ({
        13: "<< /S /P /P 11 0 R /Pg 3 0 R /K 1 >>",
        14: "<< /S /P /P 11 0 R /Pg 4 0 R /K 0 >>",
        5: page_dict(5),
        20: "<< /Nums [0 [12 0 R 13 0 R] 1 [14 0 R]] >>",
    }, True, True),
    "pages-2-1": ({11: "<< /S /Document /P 10 0 R /K [13 0 R 12 0 R 14 0 R] >>"}, False, None),
    "split-kind-a": ({
        11: "<< /S /Document /P 10 0 R /K [15 0 R 14 0 R] >>",
        15: "<< /S /Sect /P 11 0 R /K [12 0 R 13 0 R] >>",
        12: "<< /S /P /P 15 0 R /Pg 3 0 R /K 0 >>",
        13: "<< /S /P /P 15 0 R /Pg 4 0 R /K 0 >>",
    }, True, True),
    "split-kind-b": ({
        **NO_PARENT_TREE,
        11: "<< /S /Document /P 10 0 R /K [12 0 R] >>",
        12: "<< /S /P /P 11 0 R /Pg 3 0 R /K [0 1 << /Type /MCR /Pg 4 0 R /MCID 0 >>] >>",
        13: None, 14: None,
    }, True, True),
    "split-kind-b-with-parent-tree": ({
        11: "<< /S /Document /P 10 0 R /K [12 0 R] >>",
        12: "<< /S /P /P 11 0 R /Pg 3 0 R /K [0 << /Type /MCR /Pg 4 0 R /MCID 0 >>] >>",
        13: None, 14: None,
        5: page_dict(5),
        20: "<< /Nums [0 [12 0 R] 1 [12 0 R]] >>",
    }, False, None),
    "element-twice": ({11: "<< /S /Document /P 10 0 R /K [12 0 R 13 0 R 14 0 R 13 0 R] >>"}, False, None),
    "element-two-parents": ({
        11: "<< /S /Document /P 10 0 R /K [12 0 R 15 0 R 14 0 R] >>",
        15: "<< /S /Div /P 11 0 R /Pg 4 0 R /K [13 0 R] >>",
        12: "<< /S /P /P 11 0 R /Pg 3 0 R /K [0 13 0 R] >>",
    }, False, None),
    "cycle-with-parent-tree": ({12: "<< /S /P /P 11 0 R /Pg 3 0 R /K [0 11 0 R] >>"}, False, None),
    "cycle-without-parent-tree": ({**NO_PARENT_TREE, 12: "<< /S /P /P 11 0 R /Pg 3 0 R /K [0 11 0 R] >>"},
                                  True, False),
    "k-array-100001": ({12: f"<< /S /P /P 11 0 R /Pg 3 0 R /K [0 {MANY}] >>"}, False, None),
    "number-tree-decreasing": ({20: "<< /Nums [1 [13 0 R] 0 [12 0 R] 2 [14 0 R]] >>"}, True, False),
    "number-tree-repeated": ({20: "<< /Nums [0 [12 0 R] 0 [13 0 R] 2 [14 0 R]] >>"}, True, False),
    "number-tree-kids": ({
        20: "<< /Kids [21 0 R 22 0 R] >>",
        21: "<< /Nums [0 [12 0 R] 1 [13 0 R]] /Limits [0 1] >>",
        22: "<< /Nums [2 [14 0 R]] /Limits [2 2] >>",
    }, True, True),
    "number-tree-overlap": ({
        20: "<< /Kids [21 0 R 22 0 R] >>",
        21: "<< /Nums [0 [12 0 R] 2 [14 0 R]] >>",
        22: "<< /Nums [1 [13 0 R]] >>",
    }, True, False),
    "number-tree-limits": ({
        20: "<< /Kids [21 0 R 22 0 R] >>",
        21: "<< /Nums [0 [12 0 R] 1 [13 0 R]] /Limits [0 2] >>",
        22: "<< /Nums [2 [14 0 R]] >>",
    }, True, False),
    "p-names-other-element": ({13: "<< /S /P /P 12 0 R /Pg 4 0 R /K 0 >>"}, True, False),
    "id-without-idtree": ({13: "<< /S /P /P 11 0 R /Pg 4 0 R /K 0 /ID (p2) >>"}, True, False),
    "id-with-idtree": ({
        13: "<< /S /P /P 11 0 R /Pg 4 0 R /K 0 /ID (p2) >>",
        10: "<< /Type /StructTreeRoot /K 11 0 R /ParentTree 20 0 R /IDTree << /Names [(p2) 13 0 R] >> >>",
    }, True, True),
    "attribute-headers": ({13: "<< /S /TD /P 11 0 R /Pg 4 0 R /K 0 /A << /O /Table /Headers [(h)] >> >>"},
                          True, False),
    "attribute-layout": ({13: "<< /S /P /P 11 0 R /Pg 4 0 R /K 0 /A << /O /Layout /Placement /Block "
                              "/BBox [0 0 10 10] >> >>"}, True, True),
    "mcid-out-of-range": ({13: "<< /S /P /P 11 0 R /Pg 4 0 R /K 1 >>"}, True, False),
    "link-objr": (ANNOTATED, True, True),
    "objr-struct-parent-elsewhere": ({**ANNOTATED, 20: "<< /Nums [0 [12 0 R] 1 [13 0 R] 2 [14 0 R] 3 12 0 R] >>"},
                                     True, False),
    "next-key-equal": ({10: "<< /Type /StructTreeRoot /K 11 0 R /ParentTree 20 0 R /ParentTreeNextKey 2 >>"},
                       True, False),
    "next-key-greater": ({10: "<< /Type /StructTreeRoot /K 11 0 R /ParentTree 20 0 R /ParentTreeNextKey 9 >>"},
                         True, True),
    "two-pages-one-key": ({4: page_dict(4, "/StructParents 0")}, True, False),
    "page-thumb": ({4: page_dict(4, "/StructParents 1 /Thumb 7 0 R")}, True, False),
    "struct-parents-without-parent-tree": ({10: "<< /Type /StructTreeRoot /K 11 0 R >>", 20: None}, True, False),
    "threads": ({1: "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 10 0 R /Threads [30 0 R] >>",
                 30: "<< /Type /Thread /F 31 0 R >>",
                 31: "<< /Type /Bead /T 30 0 R /N 31 0 R /V 31 0 R /P 3 0 R /R [0 0 10 10] >>"}, True, False),
    "root-info": ({10: "<< /Type /StructTreeRoot /K 11 0 R /ParentTree 20 0 R /Info (x) >>"}, True, False),
}

# Analysable but not consistent: the paragraphs name no parent.
INCONSISTENT = {12 + i: f"<< /Type /StructElem /S /P /Pg {page} 0 R /K 0 >>" for i, page in enumerate((3, 4, 5))}


def write_all(folder):
    """Writes every fixture into `folder`; returns name to (path, analysable, consistent)."""
    out = {}
    for name, (changes, analysable, consistent) in FIXTURES.items():
        path = folder / f"{name}.pdf"
        path.write_bytes(fixture(changes))
        out[name] = (path, analysable, consistent)
    return out
