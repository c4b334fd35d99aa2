// Editing a page's own text: the inspection lists the page's lines and paragraphs with
// whether each can be edited (and why not); a replacement takes one line or paragraph
// out of the page content and draws the new text in its place, in the page's font where
// it encodes the text, else in an embedded standard substitute. Coordinates are display
// space of the page (points, y downwards from the top of the visible box).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "lib/bytes.h"
#include "lib/json.h"
#include "lib/result.h"
#include "model/object.h"

namespace tarvik {

struct TextEditParagraph {
  std::string id;
  std::string text;
  Rect rect;
  std::string font_name;
  double font_size = 0;
  bool editable = false;
  std::string reason;
  std::vector<std::string> line_ids;
  std::vector<Rect> line_rects;
  double baseline = 0;
  double line_gap = 0;
};

struct TextInspection {
  uint64_t page_number = 0;
  uint64_t page_count = 0;
  Rect bounds;
  std::vector<TextEditParagraph> paragraphs;
  std::string unsupported_reason;  // empty when the page has lines
};

struct TextReplaceOptions {
  bool fit_to_original_width = true;
  std::string password;
};

struct TextReplaceResult {
  Bytes bytes;
  double horizontal_scale = 1;
  std::string font_name;
  double font_size = 0;
  Rect rect;
  std::string output_font_name;
  bool font_substituted = false;
  bool invalidates_signature = false;
  std::string notice;
};

// A document opened once for inspecting several of its pages.
class TextInspectionSession {
 public:
  TextInspectionSession();
  ~TextInspectionSession();
  TextInspectionSession(const TextInspectionSession&) = delete;
  TextInspectionSession& operator=(const TextInspectionSession&) = delete;

  // Opens the bytes (replacing any earlier document) and inspects the page.
  Result<TextInspection> load(Bytes bytes, uint64_t page, const std::string& password);
  // Another page of the loaded document.
  Result<TextInspection> inspect_page(uint64_t page);
  void destroy();

 private:
  struct Opened;
  std::unique_ptr<Opened> opened_;
};

Result<TextInspection> inspect_pdf_text(ByteView bytes, uint64_t page, const std::string& password);

// `fonts` holds the standard font programs (fonts/standard/*.ttf) the substitute is taken
// from; null for none.
Result<TextReplaceResult> replace_pdf_text(ByteView bytes, uint64_t page, const std::string& id,
                                           const std::string& expected_text, const std::string& new_text,
                                           const TextReplaceOptions& options, const AssetMap* fonts);

JsonValue text_inspection_json(const TextInspection& inspection);
// The result without its bytes, with their length as byteLength.
JsonValue text_replace_json(const TextReplaceResult& result);

}  // namespace tarvik
