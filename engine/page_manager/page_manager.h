// The page manager of the page: the inspection that says whether (and how far) a PDF's
// pages may be changed, and the edit that reorders, rotates, deletes, repeats and adds
// pages (blank ones, or pages of other PDFs) and writes the new document. Both answer a
// failure with one sentence for the person using the page. The inputs are never changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/bytes.h"
#include "lib/json.h"
#include "lib/result.h"

namespace tarvik {

inline constexpr uint64_t kPageManagerMaxBytes = 314572800;

inline constexpr const char* kPageManagerSizeMessage = "Choose a PDF smaller than 300 MB.";
inline constexpr const char* kPageManagerEncryptedMessage = "Encrypted PDFs are not supported by page management yet.";
inline constexpr const char* kPageManagerRotateOnlyMessage =
    "Tagged PDFs can be rotated, but other page changes are not supported yet.";

struct PageInspection {
  uint64_t page_count = 0;
  std::vector<std::pair<double, double>> pages;  // visible width and height, turned pages exchanged
  std::optional<std::string> unsupported_reason;
  std::optional<std::string> rotation_only_reason;
  std::optional<std::string> reorder_only_reason;
  bool tagged_subset_supported = false;
  bool article_flow_preserved = false;
};

// The result as the page reads it, keys in their fixed order, absent ones left out.
JsonValue page_inspection_json(const PageInspection& inspection);

// `password` is tried first when the document needs one.
Result<PageInspection> inspect_pdf_pages(ByteView bytes, const std::optional<std::string>& password = std::nullopt);

struct PageEditSource {
  std::string id;
  Bytes data;
  std::optional<std::string> password;
};

struct PageEditOptions {
  std::optional<std::string> password;
  bool remove_security = false;
};

struct EditedPdf {
  Bytes bytes;
  std::vector<std::string> notices;
};

// The notices joined with one space.
std::string joined_notices(const std::vector<std::string>& notices);

// {byteLength, notices, notice}: what the drivers print for an edit (notice only with notices).
JsonValue edited_pdf_json(const EditedPdf& edited);
// {error}: a failure as the drivers print it.
JsonValue page_manager_failure_json(const std::string& message);

// `plan` is the list of entries as the page sends it: {sourceId, page, rotate} or a
// blank page's {sourceId "blank", width, height}; sources are kept in the order given.
Result<EditedPdf> edit_pdf_pages(Bytes primary, std::vector<PageEditSource> sources, const JsonValue& plan,
                                 const PageEditOptions& options = {});

}  // namespace tarvik
