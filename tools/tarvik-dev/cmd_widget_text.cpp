// tarvik-dev widget-text IN.pdf OUT.pdf --fonts DIR: regenerates the appearance of every
// text and choice widget from its value, with one font context for the file, the fonts
// finished and the document written as fillForm writes it. Prints
// {"widgets":N,"written":W,"unsupported":U}.
#include <cstdio>
#include <string>

#include "assets/assets.h"
#include "command.h"
#include "forms/field_access.h"
#include "forms/fill_form.h"
#include "job/pages.h"
#include "parser/load.h"

namespace tarvik::dev {
namespace {

const char kUsage[] = "widget-text IN.pdf OUT.pdf --fonts DIR";

int run(const Args& args) {
  if (args.size() != 4 || args[2] != "--fonts") return usage_error(kUsage);
  Bytes input;
  std::string error;
  if (!read_file(args[0], input, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  AssetMap assets;
  for (std::string_view f : kStandardFontFiles) {
    Bytes program;
    // Font files that cannot be read are left out of the map without a message, and the run goes
    // on.
    if (read_file(args[3] + "/" + std::string(f), program, error)) assets[standard_font_asset_name(f)] = program;
  }
  auto loaded = load_document(ByteView(input));
  if (!loaded.ok()) {
    std::fprintf(stderr, "%s\n", loaded.error().message.c_str());
    return 1;
  }
  PDFDocument doc = std::move(loaded).value();
  auto pages = collect_job_pages(doc);
  if (!pages.ok()) {
    std::fprintf(stderr, "%s\n", pages.error().message.c_str());
    return 1;
  }
  // One context serves every widget in the file, so the fonts gathered in it are shared across
  // pages and finished once, after the loop.
  WidgetTextContext context{{}, &assets, "fillForm", false};
  uint64_t widgets = 0, written = 0, unsupported = 0;
  for (const PageEntry& page : pages.value()) {
    for (const WidgetRef& ref : page_widgets(doc, page)) {
      auto w = widget_dict(doc, ref);
      // A reference that yields no dictionary is passed over and not counted.
      if (!w) continue;
      FieldKind kind = field_kind(doc, *w, ref.indirect, ref.object_number);
      if (kind != FieldKind::Text && kind != FieldKind::Choice) continue;
      // Counted before the outcome is known. Since a failure ends the run, the printed widgets
      // equals written plus unsupported, as in 5 = 3 + 2.
      ++widgets;
      auto outcome =
          write_text_appearance(doc, ref, *w, field_state_text(doc, *w, ref.indirect, ref.object_number), context);
      // The first failure stops the command before OUT is opened, so no partly regenerated file is
      // written.
      if (!outcome.ok()) {
        std::fprintf(stderr, "%s\n", outcome.error().message.c_str());
        return 1;
      }
      // The conditional picks which counter to increment, so a widget lands in exactly one of the
      // two.
      ++(outcome.value().unsupported_glyph ? unsupported : written);
    }
  }
  // Has to follow the last widget, which may still use these fonts, and precede write_filled_form,
  // which turns doc into bytes.
  for (EmbeddedFont& font : context.fonts) finish_embedded_font(font, doc);
  auto bytes = write_filled_form(doc);
  if (!bytes.ok()) {
    std::fprintf(stderr, "%s\n", bytes.error().message.c_str());
    return 1;
  }
  FILE* f = std::fopen(args[1].c_str(), "wb");
  if (!f || std::fwrite(bytes.value().data(), 1, bytes.value().size(), f) != bytes.value().size()) {
    if (f) std::fclose(f);
    std::fprintf(stderr, "cannot write %s\n", args[1].c_str());
    return 1;
  }
  std::fclose(f);
  // uint64_t is not unsigned long long on every platform, so the casts make the arguments match
  // %llu.
  std::printf("{\"widgets\":%llu,\"written\":%llu,\"unsupported\":%llu}\n", static_cast<unsigned long long>(widgets),
              static_cast<unsigned long long>(written), static_cast<unsigned long long>(unsupported));
  return 0;
}

const DevCommand kWidgetText("widget-text", kUsage, run);

}  // namespace
}  // namespace tarvik::dev
