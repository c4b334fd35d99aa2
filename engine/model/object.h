// PDF values: the ten object kinds, dictionaries as ordered entry lists, streams whose
// data is either a span of the shared file buffer or bytes of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/bytes.h"

namespace tarvik {

// Kind numbers are fixed: they order kinds wherever kinds are numbered.
enum class ObjKind : uint8_t {
  Null = 0,
  Bool = 1,
  Integer = 2,
  Real = 3,
  Name = 4,
  String = 5,
  Array = 6,
  Dictionary = 7,
  Stream = 8,
  Reference = 9,
};

struct ObjectRef {
  uint32_t num = 0;
  uint16_t gen = 0;
};

struct SourceSpan {
  SharedBuffer buffer;
  uint64_t start = 0;
  uint64_t end = 0;

  // The bytes from min(start, len) to min(end, len); none when end is below start.
  ByteView bytes() const;
  size_t size() const { return bytes().size(); }
};

class PDFObject;
struct DictEntry;
using Dict = std::vector<DictEntry>;
using Array = std::vector<PDFObject>;

// Stream data: Shared (a span of the loaded file, no copy) or Owned.
class StreamData {
 public:
  StreamData() : shared_(false) {}
  explicit StreamData(SourceSpan span) : shared_(true), span_(std::move(span)) {}
  explicit StreamData(Bytes owned) : shared_(false), owned_(std::move(owned)) {}

  bool is_shared() const { return shared_; }
  const SourceSpan& span() const { return span_; }
  const Bytes& owned() const { return owned_; }
  ByteView bytes() const { return shared_ ? span_.bytes() : ByteView(owned_); }
  size_t size() const { return bytes().size(); }

 private:
  bool shared_;
  SourceSpan span_;
  Bytes owned_;
};

struct StreamObject;

// The bytes of a Name or a String, with a reference count. Names are immutable and shared
// (a load gives every occurrence of one name the same block); a String's block belongs to
// its object alone. The count is atomic: objects sharing a name may live on different
// threads.
struct ByteBlock {
  explicit ByteBlock(std::string b) : bytes(std::move(b)) {}
  std::atomic<uint32_t> refs{1};
  std::string bytes;
};

// Sixteen bytes: the kind, a flag, and one word of payload (a scalar, or the pointer to
// the storage of a Name, String, Array, Dictionary or Stream).
class PDFObject {
 public:
  PDFObject() : kind_(ObjKind::Null), flag_(false) { u_.i = 0; }
  PDFObject(const PDFObject& other) : kind_(other.kind_), flag_(other.flag_) {
    if (owns_storage(kind_))
      copy_storage(other);
    else
      u_ = other.u_;
  }
  PDFObject(PDFObject&& other) noexcept : kind_(other.kind_), flag_(other.flag_), u_(other.u_) {
    other.kind_ = ObjKind::Null;
    other.flag_ = false;
    other.u_.i = 0;
  }
  PDFObject& operator=(const PDFObject& other) {
    if (this != &other) {
      PDFObject tmp(other);
      swap(tmp);
    }
    return *this;
  }
  PDFObject& operator=(PDFObject&& other) noexcept {
    // `other` may be part of this object's own tree: take it out before destroying.
    PDFObject tmp(std::move(other));
    swap(tmp);
    return *this;
  }
  ~PDFObject() {
    if (owns_storage(kind_)) destroy();
  }

  static PDFObject null() { return PDFObject(); }
  static PDFObject boolean(bool v);
  static PDFObject integer(int64_t v);
  static PDFObject real(double v);
  static PDFObject name(std::string bytes);
  // A Name sharing `block` (its count is raised).
  static PDFObject shared_name(ByteBlock* block);
  static PDFObject string(std::string bytes, bool hex = false);
  static PDFObject array(Array items = {});
  // No default argument: clang would need DictEntry complete here.
  static PDFObject dictionary();
  static PDFObject dictionary(Dict entries);
  static PDFObject stream(Dict entries, StreamData data);
  static PDFObject reference(uint32_t num, uint16_t gen = 0);
  static PDFObject reference(ObjectRef r) { return reference(r.num, r.gen); }

  ObjKind kind() const { return kind_; }
  bool is_null() const { return kind_ == ObjKind::Null; }
  bool is_bool() const { return kind_ == ObjKind::Bool; }
  bool is_integer() const { return kind_ == ObjKind::Integer; }
  bool is_real() const { return kind_ == ObjKind::Real; }
  bool is_number() const { return kind_ == ObjKind::Integer || kind_ == ObjKind::Real; }
  bool is_name() const { return kind_ == ObjKind::Name; }
  bool is_string() const { return kind_ == ObjKind::String; }
  bool is_array() const { return kind_ == ObjKind::Array; }
  bool is_dict() const { return kind_ == ObjKind::Dictionary; }
  bool is_stream() const { return kind_ == ObjKind::Stream; }
  bool is_dict_or_stream() const { return is_dict() || is_stream(); }
  bool is_ref() const { return kind_ == ObjKind::Reference; }
  bool is_name(std::string_view n) const { return is_name() && u_.bytes->bytes == n; }

  // Accessors assume the kind; check it first.
  bool bool_value() const { return flag_; }
  int64_t int_value() const { return u_.i; }
  double real_value() const { return u_.r; }
  // Integer converted or Real; 0 for other kinds.
  double number() const;
  const std::string& name_bytes() const { return u_.bytes->bytes; }
  const std::string& string_bytes() const { return u_.bytes->bytes; }
  std::string& string_bytes_mut();
  bool hex() const { return flag_; }
  void set_hex(bool h) { flag_ = h; }
  const Array& array_items() const { return *u_.arr; }
  Array& array_items() { return *u_.arr; }
  const Dict& dict_entries() const { return *u_.dict; }
  Dict& dict_entries() { return *u_.dict; }
  const StreamObject& stream_value() const { return *u_.stream; }
  StreamObject& stream_value() { return *u_.stream; }
  ObjectRef ref() const { return u_.ref; }

  // The dictionary of a Dictionary or of a Stream; nullptr for other kinds.
  const Dict* entries() const;
  Dict* entries();

 private:
  static bool owns_storage(ObjKind k) { return k >= ObjKind::Name && k <= ObjKind::Stream; }
  void destroy();
  void copy_storage(const PDFObject& other);
  void swap(PDFObject& other) noexcept {
    std::swap(kind_, other.kind_);
    std::swap(flag_, other.flag_);
    std::swap(u_, other.u_);
  }

  ObjKind kind_;
  bool flag_;  // Bool value, or the hex flag of a String
  union Payload {
    Payload() : i(0) {}
    int64_t i;
    double r;
    ObjectRef ref;
    ByteBlock* bytes;  // Name and String
    Array* arr;
    Dict* dict;
    StreamObject* stream;
  } u_;
};

struct DictEntry {
  std::string key;  // the name's bytes, without the slash
  PDFObject value;
};

struct StreamObject {
  Dict dict;
  StreamData data;
};

// The one shared Null: lookups that find nothing answer with it.
extern const PDFObject NULL_PDF_OBJECT;

struct Rect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// ---- dictionary operations -------------------------------------------------
// A Null value removes every entry of the key; an existing key keeps its position.
void dict_set(Dict& entries, std::string key, PDFObject value);
void dict_remove(Dict& entries, std::string_view key);
const PDFObject* dict_lookup(const Dict& entries, std::string_view key);
PDFObject* dict_lookup_mut(Dict& entries, std::string_view key);

// ---- the objects table --------------------------------------------------------
struct ObjectEntry {
  PDFObject object;
  // The bytes the object was read from (first token to end of last token); present only
  // while the object is unchanged since it was read.
  std::optional<SourceSpan> source;
  uint16_t generation = 0;
  bool dirty = true;
  // Not read yet: `object` is a placeholder until the table first hands the entry out,
  // when it is parsed from `source`. Set only by the load, for objects that are neither
  // Null nor streams nor scalars; what a lookup shows is always the object itself.
  bool pending = false;
  // Kept by the table: where the load recorded a pending entry's references, if it did.
  uint32_t held_references = UINT32_MAX;
};

// A reference a pending entry holds: its number and generation, and whether it stands
// directly as an array item.
struct HeldReference {
  uint32_t number = 0;
  uint16_t generation = 0;
  bool in_array = false;
};

// Reads an entry the load left pending. Installed by the load; copies of a table get a
// reader of their own.
class DeferredReader {
 public:
  virtual ~DeferredReader() = default;
  virtual PDFObject read(const SourceSpan& span) = 0;
  virtual std::unique_ptr<DeferredReader> clone() const = 0;
};

// Stores the members of an object stream the load left unexpanded, through the table's
// raw(): installed by the load, which leaves unexpanded only containers whose members
// read the same whenever they are expanded. Copies of a table get an expander of their own.
class ContainerExpander {
 public:
  virtual ~ContainerExpander() = default;
  virtual void expand(uint32_t container, class ObjectTable& objects) = 0;
  virtual std::unique_ptr<ContainerExpander> clone() const = 0;
};

// The document's objects by number, in ascending order: the interface of an ordered map
// from number to ObjectEntry. Every entry it hands out (through an iterator, `at`,
// `operator[]`) has been read; `stored()` shows the entries as they are kept, pending
// ones included, for the scans that need only the numbers. Reading an entry changes the
// table even through a const reference: a table belongs to one thread, as its document
// does (a copy reads on its own). Object streams the load left unexpanded are expanded
// before any answer could depend on them: a lookup of one of their members expands that
// container, anything over a range of numbers (iteration, bounds, size) expands them all.
class ObjectTable {
  using Map = std::map<uint32_t, ObjectEntry>;

 public:
  using key_type = uint32_t;
  using mapped_type = ObjectEntry;
  using value_type = Map::value_type;
  using size_type = Map::size_type;
  using difference_type = Map::difference_type;
  using reference = value_type&;
  using const_reference = const value_type&;

  template <bool Const>
  class Iter {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = ObjectTable::value_type;
    using difference_type = ObjectTable::difference_type;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;

    Iter() = default;
    template <bool C = Const, std::enable_if_t<C, int> = 0>
    Iter(const Iter<false>& other) : table_(other.table_), it_(other.it_) {}

    reference operator*() const {
      if (it_->second.pending) table_->read_pending(it_->second);
      return *it_;
    }
    pointer operator->() const { return &**this; }
    Iter& operator++() {
      table_->settle();
      ++it_;
      return *this;
    }
    Iter operator++(int) {
      Iter t = *this;
      ++*this;
      return t;
    }
    Iter& operator--() {
      table_->settle();
      --it_;
      return *this;
    }
    Iter operator--(int) {
      Iter t = *this;
      --*this;
      return t;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.it_ == b.it_; }
    friend bool operator!=(const Iter& a, const Iter& b) { return a.it_ != b.it_; }
    // The number without reading the entry.
    uint32_t number() const { return it_->first; }

   private:
    friend class ObjectTable;
    friend class Iter<!Const>;
    Iter(const ObjectTable* table, Map::iterator it) : table_(table), it_(it) {}
    const ObjectTable* table_ = nullptr;
    Map::iterator it_;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  ObjectTable() = default;
  ObjectTable(const ObjectTable& other)
      : map_(other.map_),
        held_(other.held_),
        reader_(other.reader_ ? other.reader_->clone() : nullptr),
        waiting_(other.waiting_),
        unexpanded_(other.unexpanded_),
        expander_(other.expander_ ? other.expander_->clone() : nullptr) {}
  ObjectTable(ObjectTable&&) noexcept = default;
  ObjectTable& operator=(const ObjectTable& other) {
    if (this != &other) {
      map_ = other.map_;
      held_ = other.held_;
      reader_ = other.reader_ ? other.reader_->clone() : nullptr;
      waiting_ = other.waiting_;
      unexpanded_ = other.unexpanded_;
      expander_ = other.expander_ ? other.expander_->clone() : nullptr;
    }
    return *this;
  }
  ObjectTable& operator=(ObjectTable&&) noexcept = default;

  iterator begin() {
    settle();
    return iterator(this, map_.begin());
  }
  iterator end() { return iterator(this, map_.end()); }
  const_iterator begin() const {
    settle();
    return const_iterator(this, mutable_map().begin());
  }
  const_iterator end() const { return const_iterator(this, mutable_map().end()); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
  const_reverse_iterator crbegin() const { return rbegin(); }
  const_reverse_iterator crend() const { return rend(); }

  bool empty() const {
    settle();
    return map_.empty();
  }
  size_type size() const {
    settle();
    return map_.size();
  }
  void clear() {
    map_.clear();
    held_.clear();
    waiting_.clear();
    unexpanded_.clear();
    expander_.reset();
  }

  iterator find(uint32_t n) { return iterator(this, map_.find(touch(n))); }
  const_iterator find(uint32_t n) const { return const_iterator(this, mutable_map().find(touch(n))); }
  size_type count(uint32_t n) const { return map_.count(touch(n)); }
  bool contains(uint32_t n) const { return map_.find(touch(n)) != map_.end(); }
  iterator lower_bound(uint32_t n) {
    settle();
    return iterator(this, map_.lower_bound(n));
  }
  const_iterator lower_bound(uint32_t n) const {
    settle();
    return const_iterator(this, mutable_map().lower_bound(n));
  }
  iterator upper_bound(uint32_t n) {
    settle();
    return iterator(this, map_.upper_bound(n));
  }
  const_iterator upper_bound(uint32_t n) const {
    settle();
    return const_iterator(this, mutable_map().upper_bound(n));
  }
  std::pair<iterator, iterator> equal_range(uint32_t n) { return {lower_bound(n), upper_bound(n)}; }
  std::pair<const_iterator, const_iterator> equal_range(uint32_t n) const { return {lower_bound(n), upper_bound(n)}; }

  ObjectEntry& at(uint32_t n) { return ready(map_.at(touch(n))); }
  const ObjectEntry& at(uint32_t n) const { return ready(mutable_map().at(touch(n))); }
  ObjectEntry& operator[](uint32_t n) { return ready(map_[touch(n)]); }

  // Insertions expand the key's container first (never the hint's): the members an
  // expansion stores would otherwise replace what is inserted now.
  template <class V>
  std::pair<iterator, bool> insert_or_assign(uint32_t n, V&& value) {
    auto r = map_.insert_or_assign(touch(n), std::forward<V>(value));
    return {iterator(this, r.first), r.second};
  }
  template <class V>
  iterator insert_or_assign(const_iterator hint, uint32_t n, V&& value) {
    return iterator(this, map_.insert_or_assign(hint.it_, touch(n), std::forward<V>(value)));
  }
  template <class K, class... A>
  std::pair<iterator, bool> emplace(K&& key, A&&... args) {
    touch(static_cast<uint32_t>(key));
    auto r = map_.emplace(std::forward<K>(key), std::forward<A>(args)...);
    return {iterator(this, r.first), r.second};
  }
  template <class K, class... A>
  iterator emplace_hint(const_iterator hint, K&& key, A&&... args) {
    touch(static_cast<uint32_t>(key));
    return iterator(this, map_.emplace_hint(hint.it_, std::forward<K>(key), std::forward<A>(args)...));
  }
  template <class... A>
  std::pair<iterator, bool> try_emplace(uint32_t n, A&&... args) {
    auto r = map_.try_emplace(touch(n), std::forward<A>(args)...);
    return {iterator(this, r.first), r.second};
  }
  std::pair<iterator, bool> insert(const value_type& v) {
    touch(v.first);
    auto r = map_.insert(v);
    return {iterator(this, r.first), r.second};
  }
  std::pair<iterator, bool> insert(value_type&& v) {
    touch(v.first);
    auto r = map_.insert(std::move(v));
    return {iterator(this, r.first), r.second};
  }
  iterator insert(const_iterator hint, const value_type& v) {
    touch(v.first);
    return iterator(this, map_.insert(hint.it_, v));
  }
  iterator insert(const_iterator hint, value_type&& v) {
    touch(v.first);
    return iterator(this, map_.insert(hint.it_, std::move(v)));
  }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) {
      touch(first->first);
      map_.insert(*first);
    }
  }
  void swap(ObjectTable& other) noexcept {
    map_.swap(other.map_);
    held_.swap(other.held_);
    reader_.swap(other.reader_);
    waiting_.swap(other.waiting_);
    unexpanded_.swap(other.unexpanded_);
    expander_.swap(other.expander_);
  }
  size_type max_size() const { return map_.max_size(); }
  size_type erase(uint32_t n) { return map_.erase(touch(n)); }
  // An iterator's entry was looked up, so its container is expanded already.
  iterator erase(iterator it) { return iterator(this, map_.erase(it.it_)); }
  iterator erase(const_iterator it) { return iterator(this, map_.erase(it.it_)); }
  iterator erase(const_iterator first, const_iterator last) {
    settle();
    return iterator(this, map_.erase(first.it_, last.it_));
  }

  // The entries as they are kept: a pending entry's object is not read yet (it is never
  // Null, a scalar or a Stream). For scans of numbers and of what the load stored.
  const Map& stored() const {
    settle();
    return map_;
  }
  Map& stored() {
    settle();
    return map_;
  }
  // The entries as kept, without the members of unexpanded object streams: for the load
  // and the expander only.
  Map& raw() { return map_; }
  const Map& raw() const { return map_; }
  // Leaves object streams unexpanded: `members` lists (member, container) pairs, each
  // member number once, in ascending order of members.
  void defer_containers(std::vector<std::pair<uint32_t, uint32_t>> members,
                        std::unique_ptr<ContainerExpander> expander);
  // Whether some object stream is still unexpanded.
  bool has_unexpanded() const { return !unexpanded_.empty(); }
  // Expands every object stream still unexpanded, in ascending order.
  void settle() const {
    if (!unexpanded_.empty()) expand_all();
  }
  // Stores an entry the load has not read: `span` holds its bytes.
  iterator put_pending(const_iterator hint, uint32_t n, uint16_t generation, SourceSpan span,
                       uint32_t held_references = UINT32_MAX);
  // An entry's object for one look: a pending entry is read into `scratch` and stays
  // pending, for walks over many objects that need not keep them.
  const PDFObject& peek(const ObjectEntry& e, PDFObject& scratch) const {
    if (!e.pending) return e.object;
    scratch = reader_ && e.source ? reader_->read(*e.source) : PDFObject();
    return scratch;
  }
  // The references of a pending entry as the load recorded them, in the order a
  // depth-first walk of its object meets them (array items in order, dictionary values
  // in entry order); false when they were not recorded (the object must be read).
  template <class F>
  bool for_each_held_reference(const ObjectEntry& e, F&& f) const {
    if (!e.pending || e.held_references >= held_.size()) return false;
    const uint64_t* p = held_.data() + e.held_references;
    for (uint64_t k = 0, n = p[0]; k < n; ++k) f(unpack_reference(p[1 + k]));
    return true;
  }
  // The load's record of references: a count, then the references packed.
  std::vector<uint64_t>& held_pool() { return held_; }
  static uint64_t pack_reference(const HeldReference& r) {
    return uint64_t(r.number) | uint64_t(r.generation) << 32 | uint64_t(r.in_array) << 48;
  }
  static HeldReference unpack_reference(uint64_t v) {
    return HeldReference{uint32_t(v), uint16_t(v >> 32), ((v >> 48) & 1) != 0};
  }
  void set_reader(std::unique_ptr<DeferredReader> reader) { reader_ = std::move(reader); }
  DeferredReader* reader() const { return reader_.get(); }
  // Reads every pending entry.
  void read_all() const;

 private:
  Map& mutable_map() const { return const_cast<Map&>(map_); }
  // Expands the container holding member n, if it is still unexpanded; returns n.
  uint32_t touch(uint32_t n) const {
    if (!unexpanded_.empty()) expand_member(n);
    return n;
  }
  void expand_member(uint32_t n) const;
  void expand_all() const;
  void expand_container(uint32_t c) const;
  ObjectEntry& ready(ObjectEntry& e) const {
    if (e.pending) read_pending(e);
    return e;
  }
  void read_pending(ObjectEntry& e) const;

  Map map_;
  std::vector<uint64_t> held_;
  std::unique_ptr<DeferredReader> reader_;
  // Members of unexpanded containers and the containers themselves, ascending.
  std::vector<std::pair<uint32_t, uint32_t>> waiting_;
  std::vector<uint32_t> unexpanded_;
  std::unique_ptr<ContainerExpander> expander_;
};

// ---- following references --------------------------------------------------

// At most 65 lookups; a longer chain, a cycle or a missing object gives NULL_PDF_OBJECT.
const PDFObject& resolve(const ObjectTable& objects, const PDFObject& object);
PDFObject resolve_owned(const ObjectTable& objects, const PDFObject& object);

const PDFObject& dict_get(const ObjectTable& objects, const Dict& entries, std::string_view key);
std::optional<std::string> dict_get_name(const ObjectTable& objects, const Dict& entries, std::string_view key);
std::optional<double> dict_get_number(const ObjectTable& objects, const Dict& entries, std::string_view key);
std::optional<int64_t> dict_get_integer(const ObjectTable& objects, const Dict& entries, std::string_view key);
std::optional<double> as_number(const ObjectTable& objects, const PDFObject* object);
const PDFObject& object_get(const ObjectTable& objects, const PDFObject& object, std::string_view key);

// Truncates toward zero; NaN gives 0, out-of-range values the nearest limit.
int64_t truncate_to_i64(double v);

// ---- building objects ------------------------------------------------------
// One byte per character when every character is one PDFDocEncoding maps to itself,
// else FE FF and UTF-16BE (hex form when hex_for_utf16).
PDFObject new_text_string(std::string_view utf8, bool hex_for_utf16);
PDFObject number_array_object(const std::vector<double>& numbers);

// ---- queries -----------------------------------------------------------------
bool contains_reference(const PDFObject& object);
std::string expand_filter_abbreviation(std::string_view name);

// ---- text conversions (UTF-8 results) ------------------------------------
std::string text_object_to_utf8(const PDFObject& object);
std::string decode_text_string(const PDFObject& object);
std::string decode_utf16_or_latin1(ByteView bytes);
std::vector<uint32_t> collect_chars(std::string_view utf8);
// PDF text string bytes (BOM-detected UTF-16BE / UTF-8, else PDFDocEncoding).
std::string decode_pdf_text_bytes(ByteView bytes);
// The character PDFDocEncoding gives a byte (U+FFFD for its undefined bytes).
uint32_t pdfdoc_to_unicode(uint8_t byte);

// ---- rectangles ----------------------------------------------------------
std::optional<Rect> array_to_rect(const ObjectTable& objects, const PDFObject& object);
std::optional<Rect> read_rect(const ObjectTable& objects, const PDFObject& object);
Rect transform_rect(const Rect& rect, const double matrix[6]);

}  // namespace tarvik
