/*
 * Turns object bodies into a small PDF through PdfBuilder, and loads that file with the engine's
 * loader when a test wants a document. In the other direction it walks a PDFObject recursively and
 * appends its text to one string. Tests can then compare what an operation built with a literal.
 */
#include "testing/objects.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "parser/load.h"
#include "testing/pdf_builder.h"

namespace tarvik::testing {

Bytes pdf_from(const std::map<uint32_t, std::string>& objects, const std::string& trailer) {
  PdfBuilder b;
  // The map yields ascending numbers, so objects lie in the file in number order, each with
  // generation 0.
  for (const auto& [number, body] : objects) b.object(number, body);
  b.finish_classic(trailer);
  return Bytes(b.text().begin(), b.text().end());
}

PDFDocument document_from(const std::map<uint32_t, std::string>& objects, const std::string& trailer) {
  Bytes bytes = pdf_from(objects, trailer);
  auto doc = load_document(ByteView(bytes));
  // A failed expectation is recorded but does not end the test, so the caller still gets a
  // document, an empty one.
  EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().message);
  return doc.ok() ? std::move(doc).value() : PDFDocument();
}

namespace {

void append_text(std::string& out, const PDFObject& o) {
  switch (o.kind()) {
    case ObjKind::Null: out += "null"; break;
    case ObjKind::Bool: out += o.bool_value() ? "true" : "false"; break;
    case ObjKind::Integer: out += std::to_string(o.int_value()); break;
    case ObjKind::Real: {
      char buf[64];
      // %g keeps six significant digits: 1.50 gives 1.5, and 1234567.0 gives 1.23457e+06.
      std::snprintf(buf, sizeof buf, "%g", o.real_value());
      out += buf;
      break;
    }
    case ObjKind::Name: out += "/" + o.name_bytes(); break;
    case ObjKind::String:
      if (o.hex()) {
        static const char* digits = "0123456789abcdef";
        out += "<";
        // Read as unsigned, since a negative char would index before the start of the digits.
        for (unsigned char c : o.string_bytes()) {
          out += digits[c >> 4];
          out += digits[c & 15];
        }
        out += ">";
      } else {
        out += "(" + o.string_bytes() + ")";
      }
      break;
    case ObjKind::Array: {
      out += "[";
      bool first = true;
      for (const PDFObject& item : o.array_items()) {
        if (!first) out += " ";
        first = false;
        append_text(out, item);
      }
      out += "]";
      break;
    }
    case ObjKind::Dictionary:
    case ObjKind::Stream: {
      out += "<<";
      for (const DictEntry& e : *o.entries()) {
        out += "/" + e.key + " ";
        append_text(out, e.value);
      }
      out += ">>";
      if (o.is_stream()) out += "stream";
      break;
    }
    // References are printed, not followed, so objects that refer to each other cannot make the
    // recursion endless.
    case ObjKind::Reference: out += std::to_string(o.ref().num) + " " + std::to_string(o.ref().gen) + " R"; break;
  }
}

}  // namespace

std::string object_text(const PDFObject& object) {
  std::string out;
  append_text(out, object);
  return out;
}

}  // namespace tarvik::testing
