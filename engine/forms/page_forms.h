// The page engine's form operations (the forms worker's inspect, apply and detect): the
// same reading, filling and detection as the form jobs, with the page's own answers.
#pragma once

#include "assets/assets.h"
#include "lib/bytes.h"
#include "lib/errors.h"
#include "lib/json.h"

namespace tarvik {

inline constexpr const char* kPageFormsUnlockMessage = "Unlock the PDF before changing its form fields.";
inline constexpr const char* kPageFormsXfaMessage = "XFA forms are not supported.";

// {pageCount, fields, pagesTextItems}: readForm's fields, and every page's text lines as
// {page, width, height, items: [{text, x, y, width, height}]}.
EngineResult<JsonValue> inspect_pdf_forms(Bytes input);

// The new bytes after `changes` ({values} or {createFields}): fillForm's edit without
// flattening, written with stream compression only (no renumbering, no encryption).
// {appearances: [object numbers]} then draws the appearances a viewer's own filling left
// to readers (refresh_form_appearances): those widgets, and all that NeedAppearances covers.
EngineResult<Bytes> apply_pdf_forms(Bytes input, const JsonValue& changes, const AssetMap& assets);

// The proposals of field detection over page text items shaped as inspect_pdf_forms
// gives them. Malformed items are INVALID_INPUT.
EngineResult<JsonValue> detect_flat_form_fields(const JsonValue& pages_text_items);

}  // namespace tarvik
