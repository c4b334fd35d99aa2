#include "forms/page_text.h"

#include <string>

#include "job/failure.h"
#include "lib/utf8.h"

namespace tarvik {

namespace {

constexpr uint64_t kMaxLineUnits = 10'000;
constexpr const char* kLineTooLong = "Form text line is too long.";

// The structured text fails with a message; its kind is the one the text jobs give it.
CodedFailure coded_text_failure(const std::string& message) {
  EngineError error = job_error_from_failure("readForm", message, false);
  FailureCode code = FailureCode::Damaged;
  switch (error.code) {
    case JobErrorCode::LIMIT_EXCEEDED: code = FailureCode::Limit; break;
    case JobErrorCode::UNSUPPORTED: code = FailureCode::Unsupported; break;
    case JobErrorCode::PASSWORD_REQUIRED:
    case JobErrorCode::WRONG_PASSWORD: code = FailureCode::Password; break;
    default: break;
  }
  return CodedFailure(code, std::move(error.message));
}

bool unicode_space(uint32_t cp) { return is_unicode_white_space(cp); }

std::string_view trim_unicode(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t pos = begin;
    if (!unicode_space(next_utf8(s, pos))) break;
    begin = pos;
  }
  // Scan forward once, remembering where the last non-space character ended.
  size_t end = begin, pos = begin;
  while (pos < s.size()) {
    if (!unicode_space(next_utf8(s, pos))) end = pos;
  }
  return s.substr(begin, end - begin);
}

}  // namespace

CodedStatus read_page_text_lines(StructuredTextReader& reader, const Dict& page, std::vector<TextLineBox>& lines) {
  auto text = reader.read(page);
  if (!text.ok()) return fail(coded_text_failure(text.error()));
  std::string joined;
  for (const TextLine& line : text.value().lines) {
    joined.clear();
    uint64_t units = 0;
    for (size_t index : line_reading_order(line)) {
      const std::string& ch = line.chars[index];
      units += utf16_units_of_utf8(ch);
      if (units > kMaxLineUnits) return fail(CodedFailure(FailureCode::Damaged, kLineTooLong));
      joined += ch;
    }
    std::string_view trimmed = trim_unicode(joined);
    if (trimmed.empty()) continue;
    TextLineBox box;
    box.text = std::string(trimmed);
    if (line.bbox) {
      box.x = line.bbox->x0;
      box.y = line.bbox->y0;
      box.width = line.bbox->x1 - line.bbox->x0;
      box.height = line.bbox->y1 - line.bbox->y0;
    }
    lines.push_back(std::move(box));
  }
  return {};
}

}  // namespace tarvik
