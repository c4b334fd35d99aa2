// Small documents made from object texts, and objects shown as compact PDF-like text, for
// tests that look at what an operation built.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "model/document.h"

namespace tarvik::testing {

// A loaded document holding these objects (number to body text) under a classic
// cross-reference table; `trailer` gives the trailer entries (Root and the like).
PDFDocument document_from(const std::map<uint32_t, std::string>& objects, const std::string& trailer = "/Root 1 0 R");
// The bytes of the same file.
Bytes pdf_from(const std::map<uint32_t, std::string>& objects, const std::string& trailer = "/Root 1 0 R");

// null, true, 12, 1.5, /Name, (text), <hex>, [a b], <</K v>>, 3 0 R; a stream as its
// dictionary followed by "stream".
std::string object_text(const PDFObject& object);

}  // namespace tarvik::testing
