// Writing samples as PAM (P7) files for the image drivers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tarvik::dev {

// Writes 8-bit samples as a binary image file, a text header whose tuple type follows from the
// depth and then width * height * depth bytes in one block.
inline const char* pam_tupltype(uint64_t depth) {
  switch (depth) {
    case 1: return "GRAYSCALE";
    case 2: return "GRAYSCALE_ALPHA";
    case 3: return "RGB";
    default: return "CMYK";
  }
}

inline bool write_pam(const std::string& path, const uint8_t* data, uint64_t width, uint64_t height, uint64_t depth) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P7\nWIDTH %llu\nHEIGHT %llu\nDEPTH %llu\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n",
               static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
               static_cast<unsigned long long>(depth), pam_tupltype(depth));
  size_t size = static_cast<size_t>(width * height * depth);
  // With no samples only the header is written and data may be null. fclose stands first so the
  // file is closed even after a short write.
  bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace tarvik::dev
