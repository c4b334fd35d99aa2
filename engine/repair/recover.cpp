/*
 * Runs the recovery over one RecoveryState: scan the file, rebuild the objects, rebuild the page
 * tree, drop dangling references. Each step gets the state as the earlier ones left it, so the
 * order matters.
 */
#include <memory>

#include "repair/recovery_state.h"

namespace tarvik {

EngineResult<RecoveredDocument> recover_document(SharedBuffer bytes, repair::DecodedSizes* sizes) {
  using namespace repair;
  // A null buffer is handled as an empty file.
  if (!bytes) bytes = std::make_shared<const Bytes>();
  RecoveryState state;
  state.buffer = bytes;
  state.file = ByteView(*bytes);
  state.sizes = sizes;
  TARVIK_TRY(scan_file(state));
  TARVIK_TRY(rebuild_objects(state));
  TARVIK_TRY(rebuild_page_tree(state));
  remove_dangling_references(state);

  RecoveredDocument out;
  out.document = std::move(state.doc);
  out.document.source = bytes;
  // Has to come before the moves below, which take the lists out of the state.
  out.input_repaired = !state.repaired.empty() || !state.lost.empty() || !state.xref_usable;
  out.repaired = std::move(state.repaired);
  out.lost = std::move(state.lost);
  out.pages = std::move(state.pages);
  return out;
}

EngineResult<RecoveredDocument> recover_document(ByteView bytes) {
  return recover_document(std::make_shared<const Bytes>(bytes.begin(), bytes.end()));
}

}  // namespace tarvik
