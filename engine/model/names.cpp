#include "model/names.h"

namespace tarvik {

NameTable::~NameTable() {
  for (auto& [bytes, block] : blocks_)
    if (block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block;
}

PDFObject NameTable::name(std::string_view bytes) {
  auto it = blocks_.find(bytes);
  if (it == blocks_.end()) {
    auto* block = new ByteBlock(std::string(bytes));
    it = blocks_.emplace(std::string_view(block->bytes), block).first;
  }
  return PDFObject::shared_name(it->second);
}

}  // namespace tarvik
