// Small JPEG files for tests: DC-only blocks with one fixed pair of Huffman tables, so
// markers, scans and sizes can be laid out by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/object.h"

namespace tarvik::testing {

struct BitWriter {
  std::string out;
  uint32_t acc = 0;
  int n = 0;
  void put(uint32_t bits, int count) {
    for (int i = count - 1; i >= 0; --i) {
      acc = (acc << 1) | ((bits >> i) & 1);
      if (++n == 8) flush_byte();
    }
  }
  void flush_byte() {
    out.push_back(static_cast<char>(acc));
    if ((acc & 0xFF) == 0xFF) out.push_back('\0');
    acc = 0;
    n = 0;
  }
  std::string finish(uint32_t pad_bit = 1) {
    while (n) put(pad_bit, 1);
    return out;
  }
};

struct Jpeg {
  std::string b = "\xFF\xD8";
  void marker(uint8_t m) {
    b.push_back('\xFF');
    b.push_back(static_cast<char>(m));
  }
  void u16(uint32_t v) {
    b.push_back(static_cast<char>(v >> 8));
    b.push_back(static_cast<char>(v));
  }
  void u8(uint32_t v) { b.push_back(static_cast<char>(v)); }
  // Table 0 of ones.
  void dqt(uint8_t id = 0, uint8_t value = 1) {
    marker(0xDB);
    u16(67);
    u8(id);
    for (int i = 0; i < 64; ++i) u8(value);
  }
  struct Comp {
    uint8_t id, hv, q;
  };
  void sof(uint8_t type, uint32_t lines, uint32_t width, std::vector<Comp> comps) {
    marker(type);
    u16(static_cast<uint32_t>(8 + 3 * comps.size()));
    u8(8);
    u16(lines);
    u16(width);
    u8(static_cast<uint32_t>(comps.size()));
    for (const Comp& c : comps) {
      u8(c.id);
      u8(c.hv);
      u8(c.q);
    }
  }
  // DC table 0: categories 0-11 with 4-bit codes; AC table 0: end of block only, code 0.
  void dht() {
    marker(0xC4);
    u16(2 + 17 + 12 + 17 + 1);
    u8(0x00);
    for (int i = 0; i < 16; ++i) u8(i == 3 ? 12 : 0);
    for (int i = 0; i < 12; ++i) u8(static_cast<uint32_t>(i));
    u8(0x10);
    for (int i = 0; i < 16; ++i) u8(i == 0 ? 1 : 0);
    u8(0x00);
  }
  void sos(std::vector<uint8_t> ids, uint8_t ss = 0, uint8_t se = 63, uint8_t ahal = 0) {
    marker(0xDA);
    u16(static_cast<uint32_t>(6 + 2 * ids.size()));
    u8(static_cast<uint32_t>(ids.size()));
    for (uint8_t id : ids) {
      u8(id);
      u8(0x00);
    }
    u8(ss);
    u8(se);
    u8(ahal);
  }
  void raw(const std::string& s) { b += s; }
  void eoi() { marker(0xD9); }
  ByteView bytes() const { return as_bytes(b); }
};

// The entropy data of DC-only blocks: each value a DC difference.
inline std::string dc_blocks(const std::vector<int>& diffs, uint32_t pad_bit = 1) {
  BitWriter w;
  for (int d : diffs) {
    int cat = 0;
    for (int a = d < 0 ? -d : d; a; a >>= 1) ++cat;
    w.put(static_cast<uint32_t>(cat), 4);
    if (cat) w.put(static_cast<uint32_t>(d < 0 ? d + (1 << cat) - 1 : d), cat);
    w.put(0, 1);  // end of block
  }
  return w.finish(pad_bit);
}

// A frame of `dcs.size()` components (1 x 1 sampling, table of ones), each scanned on
// its own, every block of component c with DC dcs[c]; with `adobe`, an APP14 Adobe
// segment of that transform code.
inline std::string dc_only_jpeg(uint32_t width, uint32_t height, const std::vector<int>& dcs, int adobe = -1) {
  Jpeg j;
  if (adobe >= 0) {
    j.marker(0xEE);
    j.u16(14);
    j.raw("Adobe");
    j.u16(100);
    j.u16(0);
    j.u16(0);
    j.u8(static_cast<uint32_t>(adobe));
  }
  j.dqt();
  std::vector<Jpeg::Comp> comps;
  for (size_t c = 0; c < dcs.size(); ++c) comps.push_back({static_cast<uint8_t>(c + 1), 0x11, 0});
  j.sof(0xC0, height, width, comps);
  j.dht();
  size_t blocks = size_t{(width + 7) / 8} * ((height + 7) / 8);
  for (size_t c = 0; c < dcs.size(); ++c) {
    j.sos({static_cast<uint8_t>(c + 1)});
    std::vector<int> diffs(blocks, 0);
    if (blocks) diffs[0] = dcs[c];
    j.raw(dc_blocks(diffs));
  }
  j.eoi();
  return j.b;
}

}  // namespace tarvik::testing
