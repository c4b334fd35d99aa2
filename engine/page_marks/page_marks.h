// The page's drawing marks stored as annotations: saving a document's marks in one pass,
// and reading back the program's own marks and every measurement.
#pragma once

#include <cstdint>
#include <string_view>

#include "assets/assets.h"
#include "lib/bytes.h"
#include "lib/errors.h"
#include "lib/json.h"

namespace tarvik {

// The new bytes with every mark written (added, updated or removed); the first failing mark
// ends the save and nothing is written. `measure_scale` is the document's scale or null.
// `fonts` is the font store free text draws from; `now_ms` stamps `M`.
EngineResult<Bytes> add_pdf_underlines(Bytes input, const JsonValue& marks, std::string_view password,
                                       const JsonValue& measure_scale, const AssetMap& fonts, int64_t now_ms);

// Every markup mark the program stored, as a JSON array of marks.
EngineResult<JsonValue> read_pdf_page_markup(Bytes input, std::string_view password);

// {marks, pages, measureScale?}: the document's measurements, own and foreign.
EngineResult<JsonValue> read_pdf_measures(Bytes input, std::string_view password, int64_t now_ms);

}  // namespace tarvik
