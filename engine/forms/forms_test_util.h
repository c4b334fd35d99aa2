// Small form documents for the form tests.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "assets/assets.h"

#include "dispatch/router.h"
#include "testing/objects.h"
#include "testing/testing.h"

namespace tarvik::forms_test {

// Catalog 1 (AcroForm 2), one page 3 of 612 x 792 whose Annots are `annots`, and the given
// further objects.
inline std::map<uint32_t, std::string> one_page(const std::string& annots, std::map<uint32_t, std::string> more,
                                                const std::string& acroform = "<< /Fields [] >>") {
  more[1] = "<< /Type /Catalog /Pages 4 0 R /AcroForm 2 0 R >>";
  more[2] = acroform;
  more[3] = "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 612 792] /Annots [" + annots + "] >>";
  more[4] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  return more;
}

inline EngineResult<JobOutput> run(const char* job, const Bytes& pdf, const std::string& options = "{}") {
  JobRequest request;
  request.job = job;
  request.input = pdf;
  request.options = testing::parse_json(options);
  return run_job(std::move(request));
}

// The twelve Liberation programs when fonts-liberation2 is installed, else null.
inline const AssetMap* liberation_assets() {
  static AssetMap assets = [] {
    AssetMap m;
    for (std::string_view f : kStandardFontFiles) {
      std::string path = "/usr/share/fonts/truetype/liberation2/" + std::string(f);
      if (std::filesystem::exists(path)) m[standard_font_asset_name(f)] = testing::read_file_bytes(path);
    }
    return m;
  }();
  return assets.size() == 12 ? &assets : nullptr;
}

}  // namespace tarvik::forms_test
