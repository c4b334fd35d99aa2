// One block per distinct name: a load gives every occurrence of a name the same bytes, so
// a document holds each name once however often its objects use it.
#pragma once

#include <string_view>
#include <unordered_map>

#include "model/object.h"

namespace tarvik {

class NameTable {
 public:
  NameTable() = default;
  NameTable(const NameTable&) = delete;
  NameTable& operator=(const NameTable&) = delete;
  ~NameTable();

  // A Name object of these bytes, sharing the table's block for them.
  PDFObject name(std::string_view bytes);

 private:
  // Keys view the blocks' own bytes, which never move or change.
  std::unordered_map<std::string_view, ByteBlock*> blocks_;
};

}  // namespace tarvik
