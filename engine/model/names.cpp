#include "model/names.h"

#include <memory>

namespace tarvik {

NameTable::~NameTable() {
  for (auto& [bytes, block] : blocks_)
    if (block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block;
}

PDFObject NameTable::name(std::string_view bytes) {
  auto it = blocks_.find(bytes);
  if (it == blocks_.end()) {
    // Held until the table has its entry: the entry's own allocation may fail.
    auto block = std::make_unique<ByteBlock>(std::string(bytes));
    it = blocks_.emplace(std::string_view(block->bytes), block.get()).first;
    block.release();
  }
  return PDFObject::shared_name(it->second);
}

}  // namespace tarvik
