// The auto-tagger's content tokens, the metadata packet and PDF dates.
#include <cctype>

#include "pdfua/pdfua.h"

namespace tarvik {
namespace {

// NUL counts as white space here, unlike in image_white().
bool white(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

// Includes white space, so the scans for the end of a name or word need only this one test.
bool delimiter(char c) {
  return white(c) || c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
         c == '/' || c == '%';
}

// White space around an inline image's EI (NUL does not count; vertical tab and A0 do).
bool image_white(char c) {
  // Plain char may be signed, in which case byte A0 is negative and would not equal 0xA0 without
  // the cast.
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ' ||
         static_cast<unsigned char>(c) == 0xA0;
}

// Takes one optional sign, digits and one optional point, with at least one digit on either side
// of it. "4.", "-.5" and "+12" pass; ".", "-", "--1" and "1e3" do not and become words.
bool is_number(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digits = 0, fraction = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++fraction;
  }
  return i == t.size() && (digits > 0 || fraction > 0);
}

// "<", the name, then `end` (appended piecewise: g++ 12 warns falsely of "<" + name).
std::string tag(std::string_view open, std::string_view name, std::string_view end) {
  std::string out(open);
  out.append(name);
  out.append(end);
  return out;
}

// Works character by character, so the ampersands it writes are not escaped again. It serves both
// element text and quoted attribute values.
std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// Splits a content stream into tokens that hold byte ranges [start, end) of s, not decoded values.
// White space and comments give no token, and empty input gives an empty list. Malformed input or
// too many tokens gives nullopt, never a partial list.
std::optional<std::vector<PdfUaToken>> tokenize_pdfua_content(std::string_view s) {
  using Kind = PdfUaToken::Kind;
  std::vector<PdfUaToken> tokens;
  size_t i = 0, n = s.size();
  auto push = [&](Kind kind, size_t start, size_t end) {
    // Checked before adding, so exactly kPdfUaMaxTokens tokens are accepted and one more fails the
    // whole call.
    if (tokens.size() >= kPdfUaMaxTokens) return false;
    tokens.push_back({kind, start, end});
    return true;
  };
  while (i < n) {
    char c = s[i];
    if (white(c)) {
      ++i;
      continue;
    }
    if (c == '%') {
      while (i < n && s[i] != '\n' && s[i] != '\r') ++i;
      continue;
    }
    size_t start = i;
    if (c == '(') {
      // The scan starts on the opening parenthesis itself, which raises depth to 1. Nested pairs
      // are balanced, so "(a(b)c)" is one token.
      int depth = 0;
      for (; i < n; ++i) {
        // Skips the escaped character, so "\)" neither closes the string nor changes the depth. A
        // backslash at the very end takes i past n, which is why the check below is >= and not ==.
        if (s[i] == '\\') {
          ++i;
          continue;
        }
        if (s[i] == '(') ++depth;
        if (s[i] == ')' && --depth == 0) break;
      }
      if (i >= n) return std::nullopt;
      ++i;
      if (!push(Kind::String, start, i)) return std::nullopt;
      continue;
    }
    if (c == '<') {
      // Tested before the hex case, or the start of a dictionary would be taken for a hex string.
      if (i + 1 < n && s[i + 1] == '<') {
        i += 2;
        if (!push(Kind::DictStart, start, i)) return std::nullopt;
        continue;
      }
      size_t end = s.find('>', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 1;
      if (!push(Kind::Hex, start, i)) return std::nullopt;
      continue;
    }
    if (c == '>') {
      if (i + 1 < n && s[i + 1] == '>') {
        i += 2;
        if (!push(Kind::DictEnd, start, i)) return std::nullopt;
        continue;
      }
      return std::nullopt;
    }
    if (c == '[' || c == ']') {
      ++i;
      if (!push(c == '[' ? Kind::ArrayStart : Kind::ArrayEnd, start, i)) return std::nullopt;
      continue;
    }
    if (c == '/') {
      // Steps over the slash first, since it is a delimiter and would stop the scan at once. A
      // lone slash gives a name of length one.
      ++i;
      while (i < n && !delimiter(s[i])) ++i;
      if (!push(Kind::Name, start, i)) return std::nullopt;
      continue;
    }
    // Only ")", "{" and "}" can get here, as the other delimiters are handled above. Rejecting
    // them also ensures that the scan below takes at least one character, so the loop moves on.
    if (delimiter(c)) return std::nullopt;
    while (i < n && !delimiter(s[i])) ++i;
    std::string_view text = s.substr(start, i - start);
    if (text == "BI") {
      // To the end of the first EI after BI or white space, followed by white space, a
      // delimiter or the end.
      size_t p = i;
      bool found = false;
      while ((p = s.find("EI", p)) != std::string_view::npos) {
        // The bytes EI can occur inside image data, so both neighbours are checked. In "BI ID xEIy
        // EI Q" the first EI has x before it and is passed over; the second one ends the image.
        bool before = p == i || image_white(s[p - 1]);
        bool after = p + 2 >= n || image_white(s[p + 2]) || delimiter(s[p + 2]);
        if (before && after) {
          found = true;
          break;
        }
        // Without this step find() would return the same rejected position forever.
        ++p;
      }
      if (!found) return std::nullopt;
      i = p + 2;
      // One token covers the image from BI through EI, so its binary data is never split into
      // tokens.
      if (!push(Kind::InlineImage, start, i)) return std::nullopt;
      continue;
    }
    if (!push(is_number(text) ? Kind::Number : Kind::Word, start, i)) return std::nullopt;
  }
  return tokens;
}

// Writes the packet line by line. Values from the fields are escaped, while element names and
// attributes go in as given and so must be well-formed literals. Author, subject and keywords are
// left out when empty, title and language fall back to a default, and producer, creator and dates
// are written even when empty.
std::string build_xmp_packet(const XmpPacketFields& f) {
  std::string out;
  auto line = [&](int indent, std::string_view text) {
    // The break goes before each line but the first, so the packet has no trailing newline.
    if (!out.empty()) out.push_back('\n');
    out.append(static_cast<size_t>(indent), ' ');
    out.append(text);
  };
  auto element = [&](int indent, std::string_view name, std::string_view value) {
    std::string text = "<";
    text += name;
    text += ">";
    text += escape(value);
    text += "</";
    text += name;
    text += ">";
    line(indent, text);
  };
  // Wraps one value in an RDF container of the given kind. The whole value becomes a single
  // rdf:li, so a string naming several authors is not split.
  auto container = [&](std::string_view name, std::string_view kind, std::string_view item_attributes,
                       std::string_view value) {
    line(6, tag("<", name, ">"));
    line(8, tag("<", kind, ">"));
    std::string item = "<rdf:li";
    item += item_attributes;
    item += ">";
    item += escape(value);
    item += "</rdf:li>";
    line(10, item);
    line(8, tag("</", kind, ">"));
    line(6, tag("</", name, ">"));
  };
  // The begin attribute holds the UTF-8 bytes of the byte order mark, which tells a reader the
  // packet's encoding.
  line(0, "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>");
  line(0, "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">");
  line(2, "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">");
  line(4, "<rdf:Description rdf:about=\"\"");
  line(8, "xmlns:pdfuaid=\"http://www.aiim.org/pdfua/ns/id/\"");
  // Either field alone brings in the pdfaid prefix, so the namespace must be declared if at least
  // one is set.
  bool pdfa = !f.pdfa_part.empty() || !f.pdfa_conformance.empty();
  if (pdfa) line(8, "xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"");
  line(8, "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"");
  line(8, "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"");
  // Ends the rdf:Description start tag, so a further namespace has to go above this line.
  line(8, "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">");
  element(6, "pdfuaid:part", "1");
  if (!f.pdfa_part.empty()) element(6, "pdfaid:part", f.pdfa_part);
  if (!f.pdfa_conformance.empty()) element(6, "pdfaid:conformance", f.pdfa_conformance);
  element(6, "dc:format", "application/pdf");
  container("dc:title", "rdf:Alt", " xml:lang=\"x-default\"", f.title.empty() ? "Untitled Document" : f.title);
  container("dc:language", "rdf:Bag", "", f.language.empty() ? "en-GB" : f.language);
  if (!f.author.empty()) container("dc:creator", "rdf:Seq", "", f.author);
  if (!f.subject.empty()) container("dc:description", "rdf:Alt", " xml:lang=\"x-default\"", f.subject);
  if (!f.keywords.empty()) element(6, "pdf:Keywords", f.keywords);
  element(6, "pdf:Producer", f.producer);
  element(6, "xmp:CreatorTool", f.creator);
  element(6, "xmp:CreateDate", f.create_date);
  element(6, "xmp:ModifyDate", f.modify_date);
  line(4, "</rdf:Description>");
  line(2, "</rdf:RDF>");
  line(0, "</x:xmpmeta>");
  line(0, "<?xpacket end=\"w\"?>");
  return out;
}

// Turns a PDF date into ISO 8601, filling in missing parts: "D:20240305143000+01'30'" gives
// "2024-03-05T14:30:00+01:30" and "D:2024" gives "2024-01-01T00:00:00Z". The result is empty when
// the four-digit year is missing or a field is out of range.
std::string pdf_date_to_iso(std::string_view date) {
  std::string_view d = date;
  if (d.substr(0, 2) == "D:") d.remove_prefix(2);
  auto digits = [&](size_t at, size_t count) {
    // Tested first, so asking for digits past the end gives false instead of reading beyond the
    // string.
    if (at + count > d.size()) return false;
    for (size_t k = at; k < at + count; ++k)
      if (!std::isdigit(static_cast<unsigned char>(d[k]))) return false;
    return true;
  };
  if (!digits(0, 4)) return std::string();
  std::string year(d.substr(0, 4)), month = "01", day = "01", hour = "00", minute = "00", second = "00";
  size_t p = 4;
  auto take = [&](std::string& into) {
    if (digits(p, 2)) {
      into = std::string(d.substr(p, 2));
      p += 2;
      return true;
    }
    return false;
  };
  // The chain stops at the first missing field, so later ones keep their defaults and p stays on
  // the first unread character. In "202403+02" that is the plus sign, where the zone is then read.
  if (take(month) && take(day) && take(hour) && take(minute)) take(second);
  // stoi cannot throw here, as each string is either a default or two checked digits.
  int mo = std::stoi(month), da = std::stoi(day), ho = std::stoi(hour), mi = std::stoi(minute), se = std::stoi(second);
  if (mo < 1 || mo > 12 || da < 1 || da > 31 || ho > 23 || mi > 59 || se > 59) return std::string();
  std::string out = year + "-" + month + "-" + day + "T" + hour + ":" + minute + ":" + second;
  if (p < d.size() && (d[p] == '+' || d[p] == '-') && digits(p + 1, 2)) {
    std::string zone(1, d[p]);
    zone += d.substr(p + 1, 2);
    size_t q = p + 3;
    // The apostrophe is optional, so "+0130" and "+01'30'" give the same zone; missing minutes
    // become 00.
    if (q < d.size() && d[q] == '\'') ++q;
    std::string zm = "00";
    if (digits(q, 2)) zm = std::string(d.substr(q, 2));
    out += zone + ":" + zm;
  } else {
    // Reached both for an explicit Z and for a date without an offset.
    out += "Z";
  }
  return out;
}

}  // namespace tarvik
