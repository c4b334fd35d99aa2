#include "repair/same_graph.h"

#include <cstring>
#include <string>

#include "filters/filters.h"

namespace tarvik::repair {
namespace {

// Values compared in all, each stream's data counted in 4 KiB steps: beyond, the
// documents are read rather than compared.
constexpr uint64_t kMaxSteps = uint64_t{1} << 23;

bool same_bits(double x, double y) {
  uint64_t a, b;
  std::memcpy(&a, &x, sizeof a);
  std::memcpy(&b, &y, sizeof b);
  return a == b;
}

}  // namespace

bool GraphPairing::paired(uint32_t a_number, uint32_t b_number) const {
  auto it = a_to_b_.find(a_number);
  return it != a_to_b_.end() && it->second.number == b_number;
}

bool GraphPairing::same(const PDFObject& x, const PDFObject& y) {
  if (exhausted_) return false;
  pending_.push_back({&x, &y, false});
  return run();
}

bool GraphPairing::same(const Dict& x, const Dict& y) {
  if (exhausted_ || x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i].key != y[i].key) {
      pending_.clear();
      return false;
    }
    pending_.push_back({&x[i].value, &y[i].value, x[i].key == "Parent"});
  }
  return run();
}

bool GraphPairing::pair_references(const PDFObject& x, const PDFObject& y, bool as_parent) {
  const ObjectRef rx = x.ref(), ry = y.ref();
  auto it = a_to_b_.find(rx.num);
  if (it != a_to_b_.end()) {
    Pair& pair = it->second;
    if (pair.number != ry.num || pair.generation != rx.gen || pair.other_generation != ry.gen) return false;
    if (!as_parent && !pair.kids) {
      // Met as a parent before; now its Kids count too (the keys were found equal).
      pair.kids = true;
      widened_.push_back(rx.num);
      const Dict* dx = resolve(a_.objects, x).entries();
      const Dict* dy = resolve(b_.objects, y).entries();
      const PDFObject* kx = dx ? dict_lookup(*dx, "Kids") : nullptr;
      const PDFObject* ky = dy ? dict_lookup(*dy, "Kids") : nullptr;
      if (kx && ky) pending_.push_back({kx, ky, false});
    }
    return true;
  }
  if (b_to_a_.count(ry.num)) return false;
  a_to_b_.emplace(rx.num, Pair{ry.num, rx.gen, ry.gen, !as_parent});
  b_to_a_.emplace(ry.num, rx.num);
  made_.push_back(rx.num);
  // Taken as the same while what they hold is compared: a cycle meets the pair again.
  pending_.push_back({&resolve(a_.objects, x), &resolve(b_.objects, y), as_parent});
  return true;
}

bool GraphPairing::same_decoded(const PDFObject& x, const PDFObject& y) {
  // Other data under other encoding keys (a stream the writer compressed): the same when
  // every other entry is and the data decode to the same bytes. Readers meet stream data
  // only decoded, and read these keys only to decode.
  auto is_encoding = [](const std::string& key) { return key == "Filter" || key == "DecodeParms" || key == "Length"; };
  const Dict& dx = x.stream_value().dict;
  const Dict& dy = y.stream_value().dict;
  size_t i = 0, j = 0;
  for (;;) {
    while (i < dx.size() && is_encoding(dx[i].key)) ++i;
    while (j < dy.size() && is_encoding(dy[j].key)) ++j;
    if (i == dx.size() || j == dy.size()) break;
    if (dx[i].key != dy[j].key) return false;
    pending_.push_back({&dx[i].value, &dy[j].value, dx[i].key == "Parent"});
    ++i;
    ++j;
  }
  if (i != dx.size() || j != dy.size()) return false;
  Result<Bytes> ax = decoded_stream_data(a_, x);
  Result<Bytes> by = decoded_stream_data(b_, y);
  if (!ax.ok() || !by.ok()) return false;
  steps_ += (ax->size() + by->size()) / 4096;
  return *ax == *by;
}

bool GraphPairing::run() {
  bool ok = true;
  while (ok && !pending_.empty()) {
    const auto [x, y, as_parent] = pending_.back();
    pending_.pop_back();
    if (++steps_ > kMaxSteps) {
      exhausted_ = true;
      ok = false;
      break;
    }
    if (x->is_ref() || y->is_ref()) {
      ok = x->is_ref() && y->is_ref() && pair_references(*x, *y, as_parent);
      continue;
    }
    if (x->kind() != y->kind()) {
      ok = false;
      continue;
    }
    const Dict* dx = nullptr;
    const Dict* dy = nullptr;
    switch (x->kind()) {
      case ObjKind::Null: break;
      case ObjKind::Bool: ok = x->bool_value() == y->bool_value(); break;
      case ObjKind::Integer: ok = x->int_value() == y->int_value(); break;
      case ObjKind::Real: ok = same_bits(x->real_value(), y->real_value()); break;
      case ObjKind::Name: ok = x->name_bytes() == y->name_bytes(); break;
      case ObjKind::String: ok = x->hex() == y->hex() && x->string_bytes() == y->string_bytes(); break;
      case ObjKind::Array: {
        const Array& ix = x->array_items();
        const Array& iy = y->array_items();
        ok = ix.size() == iy.size();
        for (size_t i = ix.size(); ok && i-- > 0;) pending_.push_back({&ix[i], &iy[i], false});
        break;
      }
      case ObjKind::Stream: {
        const ByteView bx = x->stream_value().data.bytes();
        const ByteView by = y->stream_value().data.bytes();
        steps_ += bx.size() / 4096;
        if (bx.size() == by.size() && (bx.empty() || std::memcmp(bx.data(), by.data(), bx.size()) == 0)) {
          dx = &x->stream_value().dict;
          dy = &y->stream_value().dict;
        } else {
          ok = same_decoded(*x, *y);
        }
        break;
      }
      case ObjKind::Dictionary:
        dx = &x->dict_entries();
        dy = &y->dict_entries();
        break;
      case ObjKind::Reference: break;
    }
    if (ok && dx) {
      ok = dx->size() == dy->size();
      for (size_t i = dx->size(); ok && i-- > 0;) {
        const std::string& key = (*dx)[i].key;
        ok = key == (*dy)[i].key;
        if (ok && !(as_parent && key == "Kids"))
          pending_.push_back({&(*dx)[i].value, &(*dy)[i].value, key == "Parent"});
      }
    }
  }
  if (!ok) {
    pending_.clear();
    for (uint32_t n : widened_) {
      auto it = a_to_b_.find(n);
      if (it != a_to_b_.end()) it->second.kids = false;
    }
    for (uint32_t n : made_) {
      auto it = a_to_b_.find(n);
      b_to_a_.erase(it->second.number);
      a_to_b_.erase(it);
    }
  }
  made_.clear();
  widened_.clear();
  return ok;
}

}  // namespace tarvik::repair
