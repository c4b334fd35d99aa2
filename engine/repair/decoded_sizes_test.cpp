// The repair job's decoded sizes: what is found again must be what a decode gives.
#include "repair/decoded_sizes.h"

#include <gtest/gtest.h>

#include "filters/encode.h"
#include "filters/filters.h"
#include "parser/load.h"
#include "testing/pdf_builder.h"

namespace tarvik::repair {
namespace {

using testing::PdfBuilder;

std::string deflated(const std::string& text) {
  Bytes z = zlib_compress(as_bytes(text));
  return std::string(z.begin(), z.end());
}

// A document whose objects 10.. are the given streams (dictionary entries, data), with
// object 5 holding `five` for parameters to refer to.
PDFDocument document(const std::vector<std::pair<std::string, std::string>>& streams, const std::string& five = "4") {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.object(5, five);
  for (size_t i = 0; i < streams.size(); ++i)
    b.stream(10 + static_cast<uint32_t>(i), streams[i].first, streams[i].second);
  b.finish_classic("/Root 1 0 R");
  auto doc = load_document(as_bytes(b.text()));
  EXPECT_TRUE(doc.ok());
  return doc.ok() ? std::move(doc).value() : PDFDocument();
}

// The size a decode gives, or -1 for a failure.
int64_t decoded(const PDFDocument& doc, const PDFObject& stream) {
  Result<Bytes> r = decoded_stream_data(doc, stream);
  return r.ok() ? static_cast<int64_t>(r->size()) : -1;
}

TEST(DecodedSizes, EveryAnswerIsTheDecodes) {
  // Rows of four bytes after a PNG predictor byte: read with Columns 4 it is 8 bytes, read
  // as one column it is another size; the same data under other steps must not be taken.
  const std::string rows =
      deflated(std::string("\x00"
                           "abcd"
                           "\x00"
                           "efgh",
                           10));
  const std::string text = deflated(std::string(300, 'x'));
  // Equal size and equal first and last 64 bytes, one byte apart in the middle: one
  // inflates, the other is damaged.
  std::string damaged = text;
  damaged[damaged.size() / 2] ^= 0x55;
  std::string plain(200, 'p');
  std::string plain_other = plain;
  plain_other[100] = 'q';
  const std::vector<std::pair<std::string, std::string>> first = {
      {"/Filter /FlateDecode", text},
      {"/Filter /FlateDecode", damaged},
      {"/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 4 >>", rows},
      {"/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 1 >>", rows},
      {"/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 5 0 R >>", rows},
      {"/Filter [/FlateDecode] /DecodeParms [<< /Predictor 12 /Columns 4.0 >>]", rows},
      {"/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns [4] >>", rows},
      {"/Filter /ASCIIHexDecode", "616263>"},
      {"/Filter /AHx", "616263>"},
      {"/Filter /FlateDecode", "not deflated at all"},
      {"", plain},
      {"", plain_other},
  };
  DecodedSizes sizes;
  // The same streams again from a second document, whose object 5 says 1 where the first
  // said 4: the parameter by reference reads otherwise there.
  PDFDocument a = document(first, "4");
  PDFDocument b = document(first, "1");
  for (const PDFDocument* doc : {&a, &b, &a}) {
    for (size_t i = 0; i < first.size(); ++i) {
      const PDFObject* stream = doc->get(10 + static_cast<uint32_t>(i));
      ASSERT_TRUE(stream && stream->is_stream()) << i;
      Result<uint64_t> size = sizes.decoded_size(*doc, *stream);
      EXPECT_EQ(size.ok() ? static_cast<int64_t>(*size) : -1, decoded(*doc, *stream)) << "stream " << i;
    }
  }
  // The two documents differ where the reference reads otherwise.
  EXPECT_NE(decoded(a, *a.get(14)), decoded(b, *b.get(14)));
}

TEST(DecodedSizes, OwnedDataIsAnsweredAndNotKept) {
  const std::string text = deflated(std::string(50, 'y'));
  Dict dict;
  dict.push_back(DictEntry{"Filter", PDFObject::name("FlateDecode")});
  PDFDocument doc;
  DecodedSizes sizes;
  for (int round = 0; round < 2; ++round) {
    // A new block each round at what may be the same address: nothing kept may point there.
    PDFObject stream = PDFObject::stream(dict, StreamData(Bytes(text.begin(), text.end())));
    Result<uint64_t> size = sizes.decoded_size(doc, stream);
    ASSERT_TRUE(size.ok());
    EXPECT_EQ(*size, 50u);
  }
}

}  // namespace
}  // namespace tarvik::repair
