// tarvik-dev relex FILE OUT.pdf: every page content stream written anew from its content
// tokens (a round trip of the content lexer). Numbers are written back from their token
// text, strings in hexadecimal form, names with #xx escapes; inline image data is copied
// as it stands. The streams are stored unfiltered; the rest of the document is unchanged.
#include <cstdio>
#include <set>
#include <string>

#include "command.h"
#include "content_lexer/content_lexer.h"
#include "crypto/security.h"
#include "filters/filters.h"
#include "inline_image.h"
#include "lib/numfmt.h"
#include "page/page.h"
#include "parser/load.h"
#include "writer/writer.h"

namespace tarvik::dev {
namespace {

void write_name(std::string& out, std::string_view bytes) {
  static const char* hex = "0123456789ABCDEF";
  out.push_back('/');
  for (char ch : bytes) {
    auto c = static_cast<uint8_t>(ch);
    if (c < 0x21 || c > 0x7E || c == '#' || is_content_delimiter(c)) {
      out.push_back('#');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
}

void write_operand(std::string& out, const ContentOperand& o) {
  static const char* hex = "0123456789abcdef";
  switch (o.kind) {
    case OperandKind::Null: out += "null"; break;
    case OperandKind::Bool: out += o.boolean ? "true" : "false"; break;
    case OperandKind::Num: out += format_json_number(o.num); break;  // never in exponent form
    case OperandKind::Name: write_name(out, o.bytes); break;
    case OperandKind::Str:
      out.push_back('<');
      for (char ch : o.bytes) {
        out.push_back(hex[static_cast<uint8_t>(ch) >> 4]);
        out.push_back(hex[static_cast<uint8_t>(ch) & 15]);
      }
      out.push_back('>');
      break;
    case OperandKind::Array:
      out.push_back('[');
      for (size_t i = 0; i < o.array.size(); ++i) {
        if (i) out.push_back(' ');
        write_operand(out, o.array[i]);
      }
      out.push_back(']');
      break;
    case OperandKind::Dict:
      out += "<<";
      for (const auto& e : o.dict) {
        write_name(out, e.key);
        out.push_back(' ');
        write_operand(out, e.value);
        out.push_back(' ');
      }
      out += ">>";
      break;
  }
}

// The content written anew from its tokens, or the lexer's failure.
Result<std::string> relex(ByteView content) {
  ContentLexer lx(content);
  std::string out;
  out.reserve(content.size() + 64);
  // The white space before the first token and after the last stays as it was: a page's
  // content parts may meet in the middle of a token sequence.
  skip_content_whitespace(lx);
  out.append(reinterpret_cast<const char*>(content.data()), lx.pos);
  size_t last_end = lx.pos;
  for (;;) {
    TARVIK_ASSIGN(ContentToken t, lex_content_token(lx, 0));
    if (t.kind != ContentTokenKind::End && !out.empty() && t.start > last_end) out.push_back(' ');
    switch (t.kind) {
      case ContentTokenKind::End:
        if (!out.empty() && out.back() == ' ') out.pop_back();
        out.append(reinterpret_cast<const char*>(content.data() + last_end), content.size() - last_end);
        return out;
      case ContentTokenKind::Operand:
        if (t.operand.is_num()) {
          out.append(reinterpret_cast<const char*>(content.data() + t.start), t.end - t.start);
        } else {
          write_operand(out, t.operand);
        }
        last_end = lx.pos;
        break;
      case ContentTokenKind::Operator: {
        out.append(reinterpret_cast<const char*>(content.data() + t.start), t.end - t.start);
        if (t.is_operator("ID")) {
          // The image data, its line end and the EI, as they stand.
          size_t from = lx.pos;
          if (!skip_inline_image(lx)) lx.pos = lx.size;
          out.append(reinterpret_cast<const char*>(content.data() + from), lx.pos - from);
        }
        last_end = lx.pos;
        break;
      }
      case ContentTokenKind::ArrayEnd:
      case ContentTokenKind::DictEnd: last_end = lx.pos; break;  // stray closers carry nothing
    }
  }
}

int failure(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

int run(const Args& args) {
  if (args.size() != 2) return usage_error("relex FILE OUT.pdf");
  std::vector<uint8_t> data;
  std::string error;
  if (!read_file(args[0], data, error)) return failure(error);
  auto loaded = load_document(std::make_shared<const Bytes>(std::move(data)));
  if (!loaded.ok()) return failure(load_error_message(loaded.error()));
  PDFDocument& doc = *loaded;
  auto info = read_encryption_info(doc);
  if (!info.ok()) return failure(info.error().message);
  if (info->has_value()) {
    auto auth = authenticate_password(**info, "");
    if (!auth) return failure("the file needs a password");
    CodedStatus s = decrypt_document(doc, auth->key, (*info)->encrypt_object_number);
    if (!s.ok()) return failure(s.error().message);
  }

  std::set<uint32_t> streams;
  for (uint32_t page : collect_page_refs(doc)) {
    const PDFObject* p = doc.get(page);
    if (!p || !p->entries()) continue;
    const PDFObject* contents = dict_lookup(*p->entries(), "Contents");
    if (!contents) continue;
    const PDFObject& c = doc.resolve(*contents);
    if (contents->is_ref() && c.is_stream()) streams.insert(contents->ref().num);
    if (c.is_array())
      for (const PDFObject& part : c.array_items())
        if (part.is_ref() && doc.resolve(part).is_stream()) streams.insert(part.ref().num);
  }
  for (uint32_t n : streams) {
    auto decoded = decoded_stream_data(doc, *doc.get(n));
    if (!decoded.ok()) continue;  // undecodable content stays as it is
    auto text = relex(*decoded);
    if (!text.ok()) return failure("object " + std::to_string(n) + ": " + text.error());
    PDFObject* s = get_object_mut(doc, n);
    StreamObject& stream = s->stream_value();
    dict_remove(stream.dict, "Filter");
    dict_remove(stream.dict, "DecodeParms");
    stream.data = StreamData(Bytes(text->begin(), text->end()));
  }
  auto out = write_document(doc, {});
  if (!out.ok()) return failure(out.error().message);
  FILE* f = std::fopen(args[1].c_str(), "wb");
  if (!f) return failure("cannot write " + args[1]);
  bool ok = std::fwrite(out->data(), 1, out->size(), f) == out->size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) return failure("cannot write " + args[1]);
  std::printf("%zu content streams\n", streams.size());
  return 0;
}

const DevCommand kRelex("relex", "relex FILE OUT.pdf", run);

}  // namespace
}  // namespace tarvik::dev
