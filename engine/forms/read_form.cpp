#include "forms/read_form.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>

#include "annotations/records.h"
#include "forms/page_text.h"
#include "job/failure.h"
#include "job/open.h"
#include "job/options.h"
#include "page/page.h"

namespace tarvik {

namespace {

constexpr std::string_view kJob = "readForm";

PageGeometry geometry_of(const PDFDocument& doc, const Dict& page) {
  PageBox box = page_geometry(doc.objects, page);
  return PageGeometry{box.box, box.rotation, 0};
}

std::pair<double, double> view_size(const PageGeometry& g) {
  double w = g.box.x1 - g.box.x0, h = g.box.y1 - g.box.y0;
  if (g.rotation == 90 || g.rotation == 270) std::swap(w, h);
  return {std::max(w, 1.0), std::max(h, 1.0)};
}

Rect view_bounds(const Rect& r, const PageGeometry& g) {
  Matrix m = page_view_matrix(g);
  ViewPoint corners[4] = {apply_matrix(m, {r.x0, r.y0}), apply_matrix(m, {r.x1, r.y0}), apply_matrix(m, {r.x0, r.y1}),
                          apply_matrix(m, {r.x1, r.y1})};
  Rect out{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
  for (const ViewPoint& p : corners) {
    out.x0 = std::min(out.x0, p.x);
    out.y0 = std::min(out.y0, p.y);
    out.x1 = std::max(out.x1, p.x);
    out.y1 = std::max(out.y1, p.y);
  }
  return out;
}

JsonValue rect_json(const Rect& r) {
  return JsonValue::array(
      {f64_to_json_number(r.x0), f64_to_json_number(r.y0), f64_to_json_number(r.x1), f64_to_json_number(r.y1)});
}

const char* type_name(FieldKind kind) {
  switch (kind) {
    case FieldKind::RadioButton: return "radio";
    case FieldKind::Checkbox: return "checkbox";
    case FieldKind::Choice: return "dropdown";
    default: return "text";
  }
}

JsonValue option_texts(const PDFDocument& doc, const PDFObject& opt) {
  JsonValue out = JsonValue::array();
  if (!opt.is_array()) return out;
  for (const PDFObject& e : opt.array_items()) {
    const PDFObject& r = doc.resolve(e);
    if (r.is_array() && r.array_items().size() >= 2)
      out.push_back(JsonValue(text_object_to_utf8(doc.resolve(r.array_items()[1]))));
    else
      out.push_back(JsonValue(text_object_to_utf8(r)));
  }
  return out;
}

struct FieldSlot {
  size_t index;
  bool radio_states;  // a radio group without Opt lists its widgets' on-states
};

}  // namespace

CodedResult<std::vector<PageEntry>> collect_pages_checked(const PDFDocument& doc, uint64_t expected) {
  TARVIK_ASSIGN(std::vector<PageEntry> pages, collect_job_pages(doc));
  if (pages.size() < expected) return fail(CodedFailure(FailureCode::Damaged, kDamagedPageTree));
  return pages;
}

EngineError smart_forms_password_error(std::string_view job) {
  JsonValue details = JsonValue::object();
  details.append("job", JsonValue(job));
  details.append("reason", JsonValue(kFormPasswordMessage));
  return engine_error_with_details(JobErrorCode::UNSUPPORTED, kFormPasswordMessage, false, std::move(details));
}

Rect widget_view_rect(const PDFDocument& doc, const Dict& widget, const Dict& page) {
  const PDFObject* r = dict_lookup(widget, "Rect");
  Rect rect = (r ? array_to_rect(doc.objects, doc.resolve(*r)) : std::nullopt).value_or(Rect{});
  return view_bounds(rect, geometry_of(doc, page));
}

CodedResult<ReadFormResult> run_read_form(const PDFDocument& doc, uint64_t page_count,
                                          const std::vector<PageEntry>& pages, const std::vector<uint64_t>* selection) {
  ReadFormResult out;
  std::unordered_map<std::string, FieldSlot> by_name;
  std::vector<bool> selected;
  if (selection) {
    selected.assign(page_count + 1, false);
    for (uint64_t n : *selection)
      if (n >= 1 && n <= page_count) selected[n] = true;
  }
  StructuredTextReader text_reader(doc);
  for (uint64_t i = 0; i < page_count; ++i) {
    uint64_t n = i + 1;
    if (selection && !selected[n]) continue;
    if (i >= pages.size()) return fail(CodedFailure(FailureCode::Damaged, kDamagedPageTree));
    const PageEntry& page = pages[i];
    PageGeometry geometry = geometry_of(doc, page.entries);
    auto [vw, vh] = view_size(geometry);

    PageTextLines text{{}, n, vw, vh};
    TARVIK_TRY(read_page_text_lines(text_reader, page.entries, text.lines));
    out.pages.push_back(std::move(text));

    for (const WidgetRef& ref : page_widgets(doc, page)) {
      auto w = widget_dict(doc, ref);
      if (!w) continue;
      std::string name = field_full_name(doc, *w, ref.indirect, ref.object_number);
      FieldKind kind = field_kind(doc, *w, ref.indirect, ref.object_number);
      if (kind == FieldKind::PushButton || name.empty()) continue;
      const PDFObject* rect_entry = dict_lookup(*w, "Rect");
      Rect rect = (rect_entry ? array_to_rect(doc.objects, doc.resolve(*rect_entry)) : std::nullopt).value_or(Rect{});
      Rect view = view_bounds(rect, geometry);
      JsonValue widget = JsonValue::object();
      widget.append("page", JsonValue(n));
      widget.append("rect", rect_json(view));
      widget.append("u", f64_to_json_number(view.x0 / vw));
      widget.append("v", f64_to_json_number(view.y0 / vh));
      widget.append("width", f64_to_json_number((view.x1 - view.x0) / vw));
      widget.append("height", f64_to_json_number((view.y1 - view.y0) / vh));
      widget.append("hidden", JsonValue(false));

      auto found = by_name.find(name);
      if (found != by_name.end()) {
        JsonValue& field = out.fields[found->second.index];
        if (JsonValue* widgets = field.find("widgets")) widgets->push_back(std::move(widget));
        if (found->second.radio_states) {
          JsonValue* options = field.find("options");
          JsonValue state(widget_on_state(doc, ref));
          if (options && std::find(options->items().begin(), options->items().end(), state) == options->items().end())
            options->push_back(std::move(state));
        }
        continue;
      }

      std::string state = field_state_text(doc, *w, ref.indirect, ref.object_number);
      int32_t flags = field_flags(doc, *w, ref.indirect, ref.object_number);
      std::string label =
          text_object_to_utf8(inherited_field_attribute(doc, *w, ref.indirect, ref.object_number, "TU"));
      JsonValue value;
      if (kind == FieldKind::Checkbox)
        value = state.empty() ? JsonValue(std::string()) : JsonValue(checkbox_state_on(state));
      else
        value = JsonValue(state);
      JsonValue options = JsonValue::array();
      bool radio_states = false;
      if (kind == FieldKind::Choice || kind == FieldKind::RadioButton) {
        PDFObject opt = inherited_field_attribute(doc, *w, ref.indirect, ref.object_number, "Opt");
        if (kind == FieldKind::RadioButton && !opt.is_array()) {
          radio_states = true;
          options.push_back(JsonValue(widget_on_state(doc, ref)));
        } else {
          options = option_texts(doc, opt);
        }
      }
      const char* type = type_name(kind);
      JsonValue field = JsonValue::object();
      field.append("name", JsonValue(name));
      field.append("label", JsonValue(label.empty() ? name : label));
      field.append("type", JsonValue(type));
      field.append("value", value);
      field.append("defaultValue", std::move(value));
      field.append("page", JsonValue(n));
      field.append("rect", rect_json(view));
      field.append("options", std::move(options));
      field.append("readOnly", JsonValue((flags & 1) != 0));
      field.append("required", JsonValue((flags & 2) != 0));
      field.append("multiline", JsonValue((flags & 4096) != 0));
      if (std::string_view(type) == "text") {
        PDFObject max_len = inherited_field_attribute(doc, *w, ref.indirect, ref.object_number, "MaxLen");
        if (max_len.is_number() && max_len.number() > 0)
          field.append("maxLength", f64_to_json_number(max_len.number()));
      }
      field.append("widgets", JsonValue::array({std::move(widget)}));
      by_name.emplace(std::move(name), FieldSlot{out.fields.size(), radio_states});
      out.fields.push_back(std::move(field));
    }
  }
  return out;
}

EngineResult<JobOutput> read_form_arm(JobContext& context) {
  JobRequest& request = context.request;
  const JobLimits& limits = context.limits;
  bool provided = has_job_password(request.options);
  TARVIK_ASSIGN(JobDocument opened, open_document_for_job(std::make_shared<const Bytes>(std::move(request.input)),
                                                          job_password_option(request.options), kJob,
                                                          limits.max_input_bytes, limits.max_pages, provided));
  if (opened.encrypted) return fail(smart_forms_password_error(kJob));
  auto pages = collect_pages_checked(opened.document, opened.page_count);
  if (!pages.ok()) return fail(job_error_from_failure(kJob, pages.error(), provided));
  bool xfa = has_xfa(opened.document);
  auto read = run_read_form(opened.document, opened.page_count, pages.value(), nullptr);
  if (!read.ok()) return fail(job_error_from_failure(kJob, read.error(), provided));
  JobOutput out;
  out.report = job_report(kJob);
  out.report.append("pageCount", JsonValue(opened.page_count));
  out.report.append("fields", JsonValue::array(std::move(read.value().fields)));
  out.report.append("hasXfa", JsonValue(xfa));
  out.report.append("contentTrust", content_trust_json());
  return out;
}

}  // namespace tarvik
