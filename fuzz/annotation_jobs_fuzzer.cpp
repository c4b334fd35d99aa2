// The annotation and form jobs through the job router on arbitrary bytes: readAnnotations
// (the load, the open step, the page list, every page's annotations as records with their
// replies, the report's contract check), readForm and detectFormFields (the field walks
// and every page's text lines), then fillForm with a value for each field readForm listed,
// a created field, and flattening on every other input, and writeAnnotations with one
// fixed edit (a comment added on page 1, the first annotation read removed), with the
// Liberation fonts read once at start-up. The page engine's form operations run beside
// them: inspect, detection over its text items, and, on the inputs fillForm does not
// flatten, apply with the same values and a field whose page is given as text. The page's
// drawing marks too: both reads, and one save with a mark of every type on page 1. The PNG
// reader of signature and stamp images reads each input as it is and behind a PNG
// signature, and what it reads becomes image objects.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "annotations/png_image.h"
#include "assets/assets.h"
#include "dispatch/router.h"
#include "forms/page_forms.h"
#include "lib/json.h"
#include "page_marks/page_marks.h"

namespace {

using tarvik::JsonValue;

JsonValue load_fonts() {
  JsonValue assets = JsonValue::object();
  for (std::string_view file : tarvik::kStandardFontFiles) {
    std::ifstream in("/usr/share/fonts/truetype/liberation2/" + std::string(file), std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!data.empty()) assets.append(tarvik::standard_font_asset_name(file), JsonValue::bytes(std::move(data)));
  }
  return assets;
}

const JsonValue& fonts() {
  static const JsonValue assets = load_fonts();
  return assets;
}

const tarvik::AssetMap& font_map() {
  static const tarvik::AssetMap map = tarvik::read_assets_option([] {
    JsonValue options = JsonValue::object();
    options.append("assets", fonts());
    return options;
  }());
  return map;
}

tarvik::EngineResult<tarvik::JobOutput> run(const char* job, const uint8_t* data, size_t size, JsonValue options) {
  tarvik::JobRequest request;
  request.job = job;
  request.input.assign(data, data + size);
  request.options = std::move(options);
  return tarvik::run_job(std::move(request));
}

// A value of the field's kind: a text with characters outside Latin-1, a toggled box,
// the last option of a choice or radio group.
JsonValue value_for(const JsonValue& field) {
  const JsonValue* type = field.find("type");
  const JsonValue* value = field.find("value");
  const JsonValue* options = field.find("options");
  if (type && *type == JsonValue("checkbox")) return JsonValue(!(value && *value == JsonValue(true)));
  if (options && options->is_array() && !options->items().empty()) return options->items().back();
  return JsonValue("Fuzz \xc3\xa9\xe2\x82\xac \xce\xa9\nline two");
}

// Adds a comment on page 1 and removes the first annotation read (when there is one).
void write_annotations(const uint8_t* data, size_t size, const tarvik::EngineResult<tarvik::JobOutput>& read) {
  JsonValue options = JsonValue::object();
  JsonValue comment = JsonValue::object();
  comment.append("id", JsonValue("fuzz-comment"));
  comment.append("pageNumber", JsonValue(1));
  comment.append("colour", JsonValue("#ff0000"));
  comment.append("kind", JsonValue("comment"));
  comment.append("note", JsonValue("fuzz \xc3\xa9"));
  comment.append("at", JsonValue::array({JsonValue(1), JsonValue(1)}));
  options.append("add", JsonValue::array({std::move(comment)}));
  if (read.ok())
    if (const JsonValue* list = read.value().report.find("annotations"); list && list->is_array() && list->size())
      if (const JsonValue* id = (*list)[0].find("id"); id && id->is_string())
        options.append("remove", JsonValue::array({*id}));
  options.append("assets", fonts());
  (void)run("writeAnnotations", data, size, std::move(options));
}

// One mark of every type on the first page (a tiny stamp picture and a pin taken over from
// the file by object number included).
constexpr std::string_view kMarks = R"([
 {"id":"u","type":"underline","page":0,"color":"#102030","text":"","note":"n","createdAt":0,
  "data":{"quadPoints":[10,22,90,22,10,10,90,10]}},
 {"id":"s","type":"strikeout","page":0,"color":"#102030","text":"","note":"","createdAt":0,
  "data":{"quadPoints":[10,22,90,22,10,10,90,10],"rect":[10,10,90,22]}},
 {"id":"c","type":"comment","page":0,"color":"#ff0000","text":"","note":"\u00e9 \u0085","createdAt":0,
  "data":{"rect":[20,20,40,40]}},
 {"id":"pdf-comment:0:3R","type":"comment","page":0,"color":"#ffd84d","text":"","note":"moved","createdAt":0,
  "data":{"rect":[60,60,80,80],"nativeId":"3R","nativeNote":"","nativeRect":[0,0,20,20]}},
 {"id":"m","type":"measure","page":0,"color":"#bd3826","text":"","note":"","createdAt":0,
  "data":{"kind":"area","points":[[0,0],[72,0],[0,72]],"rect":[-4,-4,76,76],
          "scale":{"factor":1,"unit":"pt","decimals":2,"ratio":"1 pt = 1 pt"}}},
 {"id":"f","type":"freetext","page":0,"color":"#000000","text":"Fuzz \u0100\nline","note":"","createdAt":0,
  "data":{"rect":[30,30,120,60],"fontSize":12,"textFont":"serif","textBold":true,"textItalic":false}},
 {"id":"r","type":"rectangle","page":0,"color":"#00ff00","text":"","note":"","createdAt":0,
  "data":{"rect":[100,100,200,150],"points":[[100,100],[200,150]],"width":2,"opacity":1,"fill":"#ffffff","dashed":true}},
 {"id":"a","type":"arrow","page":0,"color":"#0000ff","text":"","note":"","createdAt":0,
  "data":{"rect":[100,100,200,150],"points":[[100,100],[200,150]],"width":1,"opacity":0.5,"fill":"","dashed":false}},
 {"id":"p","type":"stamp","page":0,"color":"#0000ff","text":"OK","note":"","createdAt":0,
  "data":{"rect":[10,10,50,30],"points":[[10,10],[50,30]],"width":1,"opacity":1,"fill":"","dashed":false,
  "image":"iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DQAAAEgQGALFXOsAAAAABJRU5ErkJggg=="}}
])";

void page_marks(const uint8_t* data, size_t size) {
  (void)tarvik::read_pdf_page_markup(tarvik::Bytes(data, data + size), "");
  (void)tarvik::read_pdf_measures(tarvik::Bytes(data, data + size), "", 0);
  static const JsonValue marks = tarvik::json_parse(kMarks).value();
  (void)tarvik::add_pdf_underlines(tarvik::Bytes(data, data + size), marks, "", JsonValue(), font_map(), 0);
}

// Inputs with more annotations than this only go through the two reads: each job opens and
// walks them all again, and the hostile seeds hold 100,000 (the unit tests cover large edits).
constexpr size_t kReadOnlyAbove = 2000;

size_t annotations_read(const tarvik::EngineResult<tarvik::JobOutput>& read) {
  if (!read.ok()) return 0;
  const JsonValue* list = read.value().report.find("annotations");
  return list && list->is_array() ? list->size() : 0;
}

void read_png(const uint8_t* data, size_t size) {
  tarvik::Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  png.insert(png.end(), data, data + size);
  for (tarvik::ByteView bytes : {tarvik::ByteView(data, size), tarvik::ByteView(png)}) {
    auto picture = tarvik::read_png_picture(bytes, 1 << 20);
    if (!picture.ok()) continue;
    tarvik::PDFDocument doc = tarvik::new_document();
    (void)tarvik::add_png_image(doc, picture.value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)fonts();
  (void)font_map();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  read_png(data, size);
  auto read = run("readAnnotations", data, size, JsonValue::object());
  if (annotations_read(read) > kReadOnlyAbove) {
    (void)run("readForm", data, size, JsonValue::object());
    return 0;
  }
  auto inspected = tarvik::inspect_pdf_forms(tarvik::Bytes(data, data + size));
  if (inspected.ok())
    if (const JsonValue* items = inspected.value().find("pagesTextItems"))
      (void)tarvik::detect_flat_form_fields(*items);
  write_annotations(data, size, read);
  page_marks(data, size);
  (void)run("detectFormFields", data, size, JsonValue::object());
  auto form = run("readForm", data, size, JsonValue::object());
  if (!form.ok()) return 0;

  JsonValue options = JsonValue::object();
  JsonValue values = JsonValue::object();
  size_t count = 0;
  if (const JsonValue* fields = form.value().report.find("fields"); fields && fields->is_array())
    for (const JsonValue& field : fields->items()) {
      const JsonValue* name = field.find("name");
      if (!name || !name->is_string() || values.contains(name->as_string())) continue;
      values.append(name->as_string(), value_for(field));
      if (++count == 200) break;
    }
  values.append("fuzz created", JsonValue("made here"));
  options.append("values", std::move(values));
  JsonValue create = JsonValue::array();
  JsonValue entry = JsonValue::object();
  entry.append("name", JsonValue("fuzz created"));
  JsonValue rect = JsonValue::array();
  for (double v : {10.0, 10.0, 60.0, 30.0}) rect.push_back(JsonValue(v));
  entry.append("rect", std::move(rect));
  create.push_back(std::move(entry));
  options.append("createFields", std::move(create));
  options.append("flatten", JsonValue(size % 2 == 1));
  if (size % 2 == 0) {
    JsonValue changes = JsonValue::object();
    changes.append("values", *options.find("values"));
    JsonValue fields = *options.find("createFields");
    fields[0].append("page", JsonValue("1"));
    changes.append("createFields", std::move(fields));
    (void)tarvik::apply_pdf_forms(tarvik::Bytes(data, data + size), changes, font_map());
  }
  options.append("assets", fonts());
  (void)run("fillForm", data, size, std::move(options));
  return 0;
}
