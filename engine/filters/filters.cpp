/*
 * Undoes the filters of a PDF stream and reports decoded sizes. filter_chain pairs the names in
 * Filter with their DecodeParms, then decode_steps feeds the output of one step to the next and
 * applies the predictor after Flate and LZW. Names it does not recognise are passed over, so the
 * result can still be encoded, as JPEG data is. The ASCII and run-length decoders write through
 * StepOutput, and a refused write there fails the step. The size path has to agree with the
 * decoding path, so changes to one belong in the other.
 */
#include "filters/filters.h"

#include <string_view>

#include "filters/step_output.h"
#include "platform/platform.h"

namespace tarvik {
namespace {

using filters_detail::StepOutput;

enum class Filter { Flate, LZW, ASCII85, ASCIIHex, RunLength, PassThrough };

// Matches the full and the short names exactly, case included; anything else, such as DCTDecode,
// becomes PassThrough.
Filter classify(std::string_view name) {
  if (name == "FlateDecode" || name == "Fl") return Filter::Flate;
  if (name == "LZWDecode" || name == "LZW") return Filter::LZW;
  if (name == "ASCII85Decode" || name == "A85") return Filter::ASCII85;
  if (name == "ASCIIHexDecode" || name == "AHx") return Filter::ASCIIHex;
  if (name == "RunLengthDecode" || name == "RL") return Filter::RunLength;
  return Filter::PassThrough;
}

// Unlike is_ascii_filter_space below, this leaves out form feed (0x0C).
bool is_trailing_space(uint8_t c) { return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20; }

const char kFlateFailure[] = "Failed to decompress Flate stream";

}  // namespace

// The params pointers refer to dictionaries held by stream_dict or the object table, so the steps
// are valid only while both stay unchanged. A step without parameters keeps a null pointer.
std::vector<FilterStep> filter_chain(const Dict& stream_dict, const ObjectTable& objects) {
  std::vector<FilterStep> steps;
  const PDFObject& filter = dict_get(objects, stream_dict, "Filter");
  if (filter.is_name()) {
    steps.push_back({filter.name_bytes(), nullptr});
  } else if (filter.is_array()) {
    for (const PDFObject& item : filter.array_items()) {
      const PDFObject& name = resolve(objects, item);
      if (name.is_name()) steps.push_back({name.name_bytes(), nullptr});
    }
  }
  // The code below writes to steps[0], so an empty chain has to leave here.
  if (steps.empty()) return steps;
  const PDFObject& parms = dict_get(objects, stream_dict, "DecodeParms");
  if (parms.is_dict()) {
    // A lone dictionary belongs to the first step only, even when the chain is longer.
    steps[0].params = &parms.dict_entries();
  } else if (parms.is_array()) {
    const Array& items = parms.array_items();
    for (size_t i = 0; i < steps.size() && i < items.size(); ++i) {
      const PDFObject& p = resolve(objects, items[i]);
      if (p.is_dict()) steps[i].params = &p.dict_entries();
    }
  }
  return steps;
}

Result<Bytes> flate_decode(ByteView data) { return flate_decode(data, nullptr); }

Result<Bytes> flate_decode(ByteView data, Bytes* work) {
  // Empty data counts as an empty result, not as a failed stream.
  if (data.empty()) return Bytes();
  using platform::InflateFormat;
  auto inflate = [work](ByteView in, InflateFormat f) {
    return work ? platform::inflate(in, f, kMaxDecodedStepBytes, *work)
                : platform::inflate(in, f, kMaxDecodedStepBytes);
  };
  // Data without a zlib header gets a second chance as raw deflate; both tries start from the same
  // untouched input.
  for (InflateFormat f : {InflateFormat::Zlib, InflateFormat::Raw}) {
    auto r = inflate(data, f);
    if (r.ok()) return std::move(r).value();
  }
  // Trimming comes only after the plain tries because a valid stream may itself end in such a
  // byte, for instance when its checksum ends in 0x0A.
  size_t n = data.size();
  while (n > 0 && is_trailing_space(data[n - 1])) --n;
  if (n < data.size()) {
    ByteView trimmed = data.first(n);
    for (InflateFormat f : {InflateFormat::Zlib, InflateFormat::Raw}) {
      auto r = inflate(trimmed, f);
      if (r.ok()) return std::move(r).value();
    }
  }
  return fail(kFlateFailure);
}

namespace {

// Declared ahead because both decode_stream overloads call it before its definition.
Result<Bytes> decode_steps(ByteView data, const Dict& stream_dict, const PDFDocument& doc, Bytes* work);

}  // namespace

Result<Bytes> decode_stream(ByteView data, const Dict& stream_dict, const PDFDocument& doc) {
  return decode_steps(data, stream_dict, doc, nullptr);
}

Result<Bytes> decode_stream(ByteView data, const Dict& stream_dict, const PDFDocument& doc, Bytes& work) {
  return decode_steps(data, stream_dict, doc, &work);
}

namespace {

Result<Bytes> decode_steps(ByteView data, const Dict& stream_dict, const PDFDocument& doc, Bytes* work) {
  std::vector<FilterStep> steps = filter_chain(stream_dict, doc.objects);
  Bytes current;
  bool decoded = false;  // `current` holds a step's output (else the input is still `data`)
  for (const FilterStep& step : steps) {
    // This view may point into current, so current must stay as it is until the step has finished.
    ByteView in = decoded ? ByteView(current) : data;
    Filter kind = classify(step.name);
    Result<Bytes> out = Bytes();
    switch (kind) {
      case Filter::Flate: out = flate_decode(in, work); break;
      case Filter::LZW: {
        int64_t early = 1;
        // LZW codes widen one entry early unless EarlyChange says otherwise, hence 1 without
        // parameters or without a usable value.
        if (step.params) early = dict_get_integer(doc.objects, *step.params, "EarlyChange").value_or(1);
        out = lzw_decode(in, early);
        break;
      }
      case Filter::ASCII85: out = ascii85_decode(in); break;
      case Filter::ASCIIHex: out = ascii_hex_decode(in); break;
      case Filter::RunLength: out = run_length_decode(in); break;
      // The continue moves on to the next step and leaves current and decoded alone: Flate
      // followed by DCTDecode returns what Flate gave.
      case Filter::PassThrough: continue;
    }
    if (!out.ok()) return std::move(out).failure();
    // This replaces the bytes that in may view, so in must not be read from here on.
    current = std::move(out).value();
    decoded = true;
    if ((kind == Filter::Flate || kind == Filter::LZW) && step.params)
      current = apply_predictor(std::move(current), *step.params, doc);
  }
  // With no step undone the caller still gets bytes of its own, a copy of the input.
  if (!decoded) return Bytes(data.begin(), data.end());
  return current;
}

}  // namespace

Result<Bytes> decoded_stream_data(const PDFDocument& doc, const PDFObject& stream) {
  if (!stream.is_stream()) return fail("The object is not a stream.");
  const StreamObject& s = stream.stream_value();
  return decode_stream(s.data.bytes(), s.dict, doc);
}

namespace {

// flate_decode's tries, sizes only.
Result<uint64_t> flate_size(ByteView data) {
  if (data.empty()) return uint64_t{0};
  using platform::InflateFormat;
  // The formats, their order and the cap match flate_decode; otherwise the size could describe a
  // different decoding.
  for (InflateFormat f : {InflateFormat::Zlib, InflateFormat::Raw}) {
    auto r = platform::inflate_size(data, f, kMaxDecodedStepBytes);
    if (r.ok()) return *r;
  }
  size_t n = data.size();
  while (n > 0 && is_trailing_space(data[n - 1])) --n;
  if (n < data.size()) {
    ByteView trimmed = data.first(n);
    for (InflateFormat f : {InflateFormat::Zlib, InflateFormat::Raw}) {
      auto r = platform::inflate_size(trimmed, f, kMaxDecodedStepBytes);
      if (r.ok()) return *r;
    }
  }
  return fail(kFlateFailure);
}

}  // namespace

// Takes the cheapest route that gives the right number: the stored size when nothing is undone, a
// counting inflate when Flate is the only step undone, and a full decode otherwise.
Result<uint64_t> decoded_stream_size(const PDFDocument& doc, const PDFObject& stream) {
  if (stream.is_stream()) {
    const StreamObject& s = stream.stream_value();
    // decode_stream passes over the steps it does not undo: what counts is the rest.
    const FilterStep* flate = nullptr;
    size_t undone = 0;
    const std::vector<FilterStep> steps = filter_chain(s.dict, doc.objects);
    for (const FilterStep& step : steps) {
      const Filter kind = classify(step.name);
      if (kind == Filter::PassThrough) continue;
      ++undone;
      if (kind == Filter::Flate) flate = &step;
    }
    if (undone == 0) return static_cast<uint64_t>(s.data.size());
    if (undone == 1 && flate) {
      Result<uint64_t> size = flate_size(s.data.bytes());
      // A failure, or a size that no parameters can change, is returned as it stands.
      if (!size.ok() || !flate->params) return size;
      return predicted_size(*size, *flate->params, doc);
    }
  }
  Result<Bytes> r = decoded_stream_data(doc, stream);
  if (!r.ok()) return std::move(r).failure();
  return static_cast<uint64_t>(r->size());
}

// ---- ASCII base-85 -------------------------------------------------------------

namespace {

bool is_ascii_filter_space(uint8_t c) {
  return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Five base-85 digits make one big-endian 32-bit word: "9jqo^" has the digits 24, 73, 80, 78, 61,
// which give 0x4D616E20, the bytes of "Man ". Characters outside the alphabet are skipped.
Result<Bytes> ascii85_decode(ByteView data) {
  StepOutput out;
  uint32_t group[5];
  int count = 0;
  auto put_word = [&](int bytes) {
    uint32_t w = 0;  // modulo 2^32: out-of-range groups wrap
    for (int i = 0; i < 5; ++i) w = w * 85u + group[i];
    uint8_t* p = out.extend(static_cast<size_t>(bytes));
    if (!p) return false;
    // The high bytes go first, so a short final group keeps the leading ones.
    for (int k = 0; k < bytes; ++k) p[k] = static_cast<uint8_t>(w >> (24 - 8 * k));
    return true;
  };
  const size_t n = data.size();
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = data[i];
    if (is_ascii_filter_space(c)) continue;
    if (c == '~') {
      // Only the pair "~>" ends the data; a lone tilde is skipped.
      if (i + 1 < n && data[i + 1] == '>') break;
      continue;
    }
    if (c == 'z') {
      // The letter z stands for four zero bytes between groups; inside a group it is ignored.
      if (count == 0 && !out.fill(0, 4)) return fail("Failed to decode ASCII85 stream");
      continue;
    }
    if (c < '!' || c > 'u') continue;
    group[count++] = c - '!';
    if (count == 5) {
      if (!put_word(4)) return fail("Failed to decode ASCII85 stream");
      count = 0;
    }
  }
  if (count >= 2) {
    // A final group of n digits gives n - 1 bytes. Padding with the highest digit, 84, keeps the
    // cut-off part from lowering them: "9jqo" becomes 0x4D616E37, whose first three bytes are
    // "Man". A single leftover digit gives nothing.
    for (int i = count; i < 5; ++i) group[i] = 84;
    if (!put_word(count - 1)) return fail("Failed to decode ASCII85 stream");
  }
  return out.finish();
}

Result<Bytes> ascii_hex_decode(ByteView data) {
  StepOutput out;
  // Holds the high digit of a byte until its partner arrives; -1 means none is waiting, since 0 is
  // a valid digit.
  int pending = -1;
  for (uint8_t c : data) {
    if (is_ascii_filter_space(c)) continue;
    if (c == '>') break;
    int h = hex_value(c);
    if (h < 0) continue;
    if (pending < 0) {
      pending = h;
      continue;
    }
    if (!out.push(static_cast<uint8_t>(pending * 16 + h))) return fail("Failed to decode ASCIIHex stream");
    pending = -1;
  }
  // An odd last digit counts as if a 0 followed it: "7>" gives 0x70.
  if (pending >= 0 && !out.push(static_cast<uint8_t>(pending * 16))) return fail("Failed to decode ASCIIHex stream");
  return out.finish();
}

// ---- run length ------------------------------------------------------------------

Result<Bytes> run_length_decode(ByteView data) {
  StepOutput out;
  const size_t n = data.size();
  size_t i = 0;
  while (i < n) {
    uint8_t len = data[i++];
    // 128 ends the data, but input that simply runs out is accepted too.
    if (len == 128) break;
    if (len < 128) {
      size_t count = static_cast<size_t>(len) + 1;
      // A literal run cut short by the end of the input gives the bytes that are there. i never
      // exceeds n, so the subtraction cannot wrap.
      if (count > n - i) count = n - i;
      if (!out.append(data.data() + i, count)) return fail("Failed to decompress RunLength stream");
      i += count;
    } else {
      if (i >= n) break;
      // Lengths 129 to 255 repeat the next byte 128 down to 2 times: 0x81 0x55 gives 257 - 129 =
      // 128 bytes of 0x55.
      if (!out.fill(data[i++], 257 - static_cast<size_t>(len))) return fail("Failed to decompress RunLength stream");
    }
  }
  return out.finish();
}

}  // namespace tarvik
