// The object rebuild of recovery: every scanned object read again and kept, repaired or
// dropped; object streams unpacked; the trailer, catalog and Info found or made; and,
// after the page tree, the references to objects that no longer exist removed.
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "model/object.h"
#include "repair/recovery_state.h"

namespace tarvik::repair {

namespace {

std::string num(uint64_t v) { return std::to_string(v); }

// Type is looked up through the object table, so a Type entry given as a reference is judged by
// the object it points to.
bool type_is(const RecoveryState& s, const Dict& d, std::string_view name) {
  return dict_get(s.doc.objects, d, "Type").is_name(name);
}

// Inserts `object` as `number` read at `position`, unless a version read later in the file
// is held already.
void put_object(RecoveryState& s, uint32_t number, PDFObject object, uint64_t position) {
  // Positions are byte offsets in the file, and the higher one wins whatever order objects arrive
  // in. If object 7 was read at 900 and a copy comes from an object stream at 500, the copy is
  // dropped because 900 > 500. An equal position replaces the held object, so the later of two
  // entries for one number in the same object stream wins.
  auto it = s.positions.find(number);
  if (it != s.positions.end() && s.doc.objects.count(number) && it->second > position) return;
  insert_object(s.doc, number, std::move(object));
  s.positions[number] = position;
}

// Each loss made here goes into both lists: s.lost says what the document no longer has,
// s.repaired says what was done about it.
void lose_truncated_stream(RecoveryState& s, uint32_t n) {
  add_repair_loss(s.lost, "truncated-object",
                  "Stream object " + num(n) + " was truncated or unreadable and could not be recovered.", n);
  add_repair_loss(s.repaired, "truncated-object", "Removed truncated stream object " + num(n) + ".", n);
}

// A stream whose Flate data break off keeps what inflates before the break, unfiltered.
void keep_prefix(RecoveryState& s, uint32_t n, uint64_t offset, PDFObject stream, Bytes prefix) {
  // The reference points into the stream parameter, so the edits below must be finished before the
  // stream is moved into put_object. Filter and its parameters have to go because the stored bytes
  // are already inflated, and a reader would otherwise inflate them again.
  StreamObject& so = stream.stream_value();
  dict_remove(so.dict, "Filter");
  dict_remove(so.dict, "DecodeParms");
  // Length is taken from the prefix before the next statement moves the bytes away.
  dict_set(so.dict, "Length", PDFObject::integer(static_cast<int64_t>(prefix.size())));
  so.data = StreamData(std::move(prefix));
  put_object(s, n, std::move(stream), offset);
  add_repair_loss(s.repaired, "object-syntax", "Recovered object " + num(n) + " with minor syntax damage.", n);
}

// The type test of a stream that passed (or needed no) data test. `tested` is the data
// test's decode outcome when it ran one.
EngineResult<void> keep_stream(RecoveryState& s, uint32_t n, uint64_t offset, PDFObject stream,
                               std::optional<StreamTest> tested, std::optional<Result<Bytes>> objstm_data) {
  const Dict& d = stream.stream_value().dict;
  // An object stream is not put among the document's objects. It waits in s.object_streams, with
  // its file offset, until unpack_object_streams takes its members out.
  if (type_is(s, d, "ObjStm")) {
    ObjectStreamEntry entry;
    entry.offset = offset;
    // The entry's decoded field has three states: unset when nobody has tried to decode, a null
    // buffer when decoding failed, and a buffer when it worked. Leaving it unset here makes
    // unpack_object_streams do the decoding.
    if (objstm_data)
      entry.decoded =
          objstm_data->ok() ? std::make_shared<const Bytes>(std::move(*objstm_data).value()) : SharedBuffer();
    entry.stream = std::move(stream);
    s.object_streams[n] = std::move(entry);
    return {};
  }
  if (type_is(s, d, "XRef")) return {};  // the written file gets a cross-reference section of its own
  // A caller that ran the data test passes its outcome in, so the data are not decoded a second
  // time. A cleanly delimited stream arrives without one and is tested here.
  if (!tested) {
    TARVIK_ASSIGN(StreamTest t, test_decode(s, stream));
    tested = std::move(t);
  }
  // The prefix case must be taken before the plain put_object below, which would keep the damaged
  // data together with their Flate filter.
  if (tested->outcome == StreamTest::Outcome::Prefix) {
    keep_prefix(s, n, offset, std::move(stream), std::move(tested->prefix));
    return {};
  }
  if (tested->outcome == StreamTest::Outcome::Fails) {
    add_repair_loss(s.lost, "corrupted-stream",
                    "Stream object " + num(n) + " had corrupted compressed data and could not be decoded.", n);
    add_repair_loss(s.repaired, "corrupted-stream", "Removed unreadable stream object " + num(n) + ".", n);
    return {};
  }
  put_object(s, n, std::move(stream), offset);
  return {};
}

// The data test: "endstream" before the next boundary, and data that decode.
EngineResult<void> test_stream_data(RecoveryState& s, uint32_t n, uint64_t o, PDFObject stream) {
  const size_t len = s.file.size();
  // The search for the next boundary starts 5 bytes past the object's own offset, so that the
  // start of this object is not taken as its end.
  size_t boundary = next_boundary_after(s.boundaries, static_cast<size_t>(o) + 5, len);
  // The limit is 12 bytes past the boundary, capped at the file's end. With a file of 1000 bytes,
  // a boundary at 500 gives 512 and one at 995 gives 1000. Taking the smaller of len and 12 keeps
  // the subtraction from wrapping in a file shorter than 12 bytes.
  size_t limit = boundary > len - std::min<size_t>(len, 12) ? len : boundary + 12;
  std::optional<size_t> marker = s.endstreams->first_at_or_after(static_cast<size_t>(o));
  // The marker is 9 bytes long and must end within the limit. With a limit of 512 a marker at 503
  // passes and one at 504 does not, since it would belong to a later object.
  if (!marker || *marker + 9 > limit) {
    lose_truncated_stream(s, n);
    return {};
  }
  const Dict& d = stream.stream_value().dict;
  if (type_is(s, d, "ObjStm")) {
    // Two results are nested here: a failure of the outer one ends the whole rebuild, while a
    // failure of the inner one means only that this stream's data do not decode.
    TARVIK_ASSIGN(Result<Bytes> data, decode_counted(s, stream));
    if (!data.ok()) {
      lose_truncated_stream(s, n);
      return {};
    }
    // The decoded bytes travel with the stream, so unpacking can use them without decoding again.
    return keep_stream(s, n, o, std::move(stream), StreamTest{StreamTest::Outcome::Decodes, {}}, std::move(data));
  }
  TARVIK_ASSIGN(StreamTest tested, test_decode(s, stream));
  // Only an outright failure is handled here. A Prefix outcome goes on to keep_stream, which
  // stores what could be inflated.
  if (tested.outcome == StreamTest::Outcome::Fails) {
    lose_truncated_stream(s, n);
    return {};
  }
  return keep_stream(s, n, o, std::move(stream), std::move(tested), std::nullopt);
}

// The objects of the file body.
EngineResult<void> rebuild_body(RecoveryState& s) {
  RecoveryContext context = s.context();
  const size_t len = s.file.size();
  for (const auto& [n, scanned] : s.scanned) {
    const uint64_t o = scanned.offset;
    // One context serves the whole loop, so the flag must be cleared for each object. Otherwise
    // damage in one object would mark those after it as damaged too.
    context.damaged = false;
    Lexer reader(s.file.data(), len, static_cast<size_t>(o));
    Token a = reader.next_token();
    Token b = reader.next_token();
    Token c = reader.next_token();
    // The scanned offset must lead to a header such as "12 0 obj". The two numbers are checked for
    // kind only; the object is stored under the scanned number n.
    if (a.kind != TokenKind::Number || b.kind != TokenKind::Number || !c.is_keyword("obj")) {
      add_repair_loss(s.lost, "corrupted-object",
                      "Object " + num(n) + " had a malformed object header and could not be recovered.", n);
      continue;
    }
    std::optional<PDFObject> object = parse_object_recovering(reader, context, 0);
    if (!object) {
      add_repair_loss(s.lost, "corrupted-object", "Object " + num(n) + " could not be parsed and was lost.", n);
      continue;
    }
    // The token after the object decides how far it is trusted: endobj shows that it was closed,
    // and the end of the file shows that it may have been cut off.
    Token next = reader.next_token();
    const bool endobj = next.is_keyword("endobj");
    if (object->is_stream()) {
      // A stream that parsed without damage and is closed by endobj skips the search for the
      // endstream marker, but keep_stream still tests its data.
      if (endobj && !context.damaged) {
        TARVIK_TRY(keep_stream(s, n, o, std::move(*object), std::nullopt, std::nullopt));
      } else {
        TARVIK_TRY(test_stream_data(s, n, o, std::move(*object)));
      }
      continue;
    }
    // Other objects have three outcomes. Undamaged and closed, they are kept without a record.
    // Damaged or unclosed, but with endobj or another token following, they are kept and recorded
    // as repaired. With nothing but the end of the file after them they are dropped, even if a
    // value was parsed.
    if (endobj && !context.damaged) {
      put_object(s, n, std::move(*object), o);
    } else if (endobj || next.kind != TokenKind::End) {
      put_object(s, n, std::move(*object), o);
      add_repair_loss(s.repaired, "object-syntax", "Recovered object " + num(n) + " with minor syntax damage.", n);
    } else {
      add_repair_loss(s.lost, "truncated-object",
                      "Object " + num(n) + " at end of truncated file was incomplete and could not be recovered.", n);
      add_repair_loss(s.repaired, "truncated-object", "Removed incomplete trailing object " + num(n) + ".", n);
    }
  }
  return {};
}

double number_or_zero(const RecoveryState& s, const Dict& d, std::string_view key) {
  return dict_get_number(s.doc.objects, d, key).value_or(0);
}

// Converts without leaving the range of the target type, where a plain cast would be undefined.
// The negated test also sends NaN to 0, and the upper constant rounds to 2^64 as a double, so
// anything from there on becomes the maximum. For example, -3 gives 0 and 2.9 gives 2.
uint64_t to_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

// Reports the members that s.membership lists for this stream, but only those with no object held.
// A member that also stands in the file body or came from another object stream is not lost.
void lose_listed_members(RecoveryState& s, uint32_t stream, const std::string& detail_tail) {
  auto it = s.membership.find(stream);
  if (it == s.membership.end()) return;
  for (uint32_t m : it->second)
    if (!s.doc.objects.count(m))
      add_repair_loss(s.lost, "lost-object-stream-member",
                      "Object " + num(m) + " in corrupted object stream " + num(stream) + detail_tail, m);
}

// The members of every object stream.
EngineResult<void> unpack_object_streams(RecoveryState& s) {
  // The order of this loop does not decide which version of a member survives, because put_object
  // compares the offsets of the containing streams.
  for (auto& [sn, entry] : s.object_streams) {
    if (!entry.decoded) {
      TARVIK_ASSIGN(Result<Bytes> data, decode_counted(s, entry.stream));
      entry.decoded = data.ok() ? std::make_shared<const Bytes>(std::move(data).value()) : SharedBuffer();
    }
    const SharedBuffer& data = *entry.decoded;
    if (!data) {
      add_repair_loss(s.repaired, "corrupted-object-stream",
                      "Object stream " + num(sn) + " was corrupted and bypassed during recovery.", sn);
      add_repair_loss(
          s.lost, "corrupted-object-stream",
          "Object stream " + num(sn) + " could not be decompressed; objects stored only inside it were lost.", sn);
      lose_listed_members(s, sn, " was lost.");
      continue;
    }
    const Dict& d = entry.stream.stream_value().dict;
    // A missing N or First reads as 0. That rejects the stream for N, but First 0 is accepted, and
    // the table loop then stops before its first pair.
    const double n_value = number_or_zero(s, d, "N");
    const double first_value = number_or_zero(s, d, "First");
    const size_t size = data->size();
    // The negated comparisons also turn away NaN. Bounding First by the data size makes its later
    // cast to size_t valid.
    if (!(n_value > 0) || !(first_value >= 0) || first_value > static_cast<double>(size)) {
      add_repair_loss(s.repaired, "corrupted-object-stream",
                      "Object stream " + num(sn) + " had invalid /N or /First header entries and was bypassed.", sn);
      add_repair_loss(s.lost, "corrupted-object-stream", "Object stream " + num(sn) + " header was damaged.", sn);
      lose_listed_members(s, sn, " was lost.");
      continue;
    }
    const uint64_t k = to_u64(std::trunc(n_value));
    const size_t first = static_cast<size_t>(first_value);
    std::vector<std::pair<uint32_t, uint64_t>> pairs;
    if (k > 0) {
      Lexer lex(data->data(), size, 0);
      Token a, b;
      // Reads up to N pairs of object number and offset. Stopping at First keeps the lexer from
      // taking numbers in the member data for table entries, whatever N claims. Pairs read before
      // a bad token are still used.
      while (pairs.size() < k) {
        lex.skip_whitespace_and_comments();
        if (lex.pos() >= first) break;
        lex.next_token(a);
        lex.next_token(b);
        if (a.kind != TokenKind::Number || b.kind != TokenKind::Number || !(b.number >= 0)) break;
        // Out-of-range object numbers are clamped before the cast: -1 becomes 0 and 5000000000
        // becomes 4294967295.
        uint32_t m = a.number >= 4294967295.0 ? 4294967295u : (a.number > 0 ? static_cast<uint32_t>(a.number) : 0);
        pairs.emplace_back(m, to_u64(b.number));
      }
      if (pairs.size() < k) {
        add_repair_loss(s.repaired, "corrupted-object-stream",
                        "Object stream " + num(sn) + " had a damaged member offset table; recovered " +
                            num(pairs.size()) + " header entries.",
                        sn);
        if (pairs.empty())
          add_repair_loss(s.lost, "corrupted-object-stream",
                          "Object stream " + num(sn) + " had no readable member entries.", sn);
      }
    }
    std::set<uint32_t> recovered;
    for (size_t i = 0; i < pairs.size(); ++i) {
      const uint32_t m = pairs[i].first;
      // Turns a table offset, counted from First, into a position in the data. The offset is
      // capped before the addition so that the sum cannot wrap, and the sum is capped again. With
      // First 20 and 100 bytes, offset 30 gives 50 and a huge offset gives 100.
      auto at = [&](uint64_t offset) -> size_t {
        uint64_t v = first + std::min<uint64_t>(offset, size);
        return static_cast<size_t>(std::min<uint64_t>(v, size));
      };
      const size_t begin = at(pairs[i].second);
      // A member ends where the next table entry begins, and the last one runs to the end of the
      // data. With First 20 and offsets 0 and 15, the first member spans 20 to 35. If the next
      // entry starts at the same place or earlier, the range is empty and the member is skipped.
      const size_t end = i + 1 < pairs.size() ? at(pairs[i + 1].second) : size;
      // When some version of the number is already held, a bad member is passed over without a
      // loss record, since the document still has that object.
      const bool held = s.doc.objects.count(m) != 0;
      if (end <= begin || begin >= size) {
        if (!held) {
          add_repair_loss(
              s.lost, "corrupted-object-stream-member",
              "Object " + num(m) + " in object stream " + num(sn) + " had an out-of-range offset and was lost.", m);
          add_repair_loss(s.repaired, "corrupted-object-stream",
                          "Skipped out-of-range member " + num(m) + " in object stream " + num(sn) + ".", sn);
        }
        continue;
      }
      RecoveryContext context;
      context.bytes = ByteView(*data);
      context.buffer = data;
      // The reader's length is the member's end, so a broken member cannot run on into its
      // neighbour's bytes.
      Lexer reader(data->data(), end, begin);
      std::optional<PDFObject> object = parse_object_recovering(reader, context, 0);
      // The rule is stricter than for the file body: a member parsed with damage is dropped
      // instead of kept as repaired, and a null member counts as corrupted.
      if (!object || object->is_null() || context.damaged) {
        if (!held) {
          add_repair_loss(s.lost, "corrupted-object-stream-member",
                          "Object " + num(m) + " inside object stream " + num(sn) + " was corrupted and lost.", m);
          add_repair_loss(s.repaired, "corrupted-object-stream",
                          "Skipped corrupted member " + num(m) + " in object stream " + num(sn) + ".", sn);
        }
        continue;
      }
      // Noted before put_object, which may decline the member in favour of a version from later in
      // the file. Such a member was still readable and must not be reported as unrecoverable
      // below.
      recovered.insert(m);
      // No file holds an object 0.
      if (m == 0) continue;
      put_object(s, m, std::move(*object), entry.offset);
    }
    if (auto it = s.membership.find(sn); it != s.membership.end()) {
      for (uint32_t m : it->second)
        if (!recovered.count(m) && !s.doc.objects.count(m))
          add_repair_loss(s.lost, "lost-object-stream-member",
                          "Object " + num(m) + " in object stream " + num(sn) + " was not recoverable.", m);
    }
  }
  return {};
}

bool holds_dict_or_stream(const RecoveryState& s, uint32_t n) {
  const PDFObject* o = s.doc.get(n);
  return o && o->is_dict_or_stream();
}

bool resolves_non_null(const RecoveryState& s, const Dict& d, std::string_view key) {
  return !dict_get(s.doc.objects, d, key).is_null();
}

// The trailer's references, the catalog and Info searches, and Root.
void rebuild_trailer(RecoveryState& s) {
  std::optional<uint32_t> catalog;
  Dict& trailer = s.doc.trailer;
  if (s.trailer) {
    // The old trailer is only a source. Of its entries just Root, Info and ID are consulted, and
    // Info and Root are written again with generation 0.
    const Dict& old = *s.trailer;
    for (auto [key, word] : {std::pair<const char*, const char*>{"Root", "catalog"}, {"Info", "info"}}) {
      const PDFObject* v = dict_lookup(old, key);
      if (!v || !v->is_ref()) continue;
      uint32_t n = v->ref().num;
      // Object streams are kept outside doc.objects, so a reference to one needs its own check
      // before it is called missing.
      if (n == 0 || s.doc.objects.count(n) || s.object_streams.count(n)) continue;
      add_repair_loss(s.lost, std::string("lost-") + word,
                      std::string("Referenced ") + word + " object " + num(n) + " was missing from the file.", n);
    }
    if (const PDFObject* root = dict_lookup(old, "Root");
        root && root->is_ref() && holds_dict_or_stream(s, root->ref().num))
      catalog = root->ref().num;
    if (const PDFObject* info = dict_lookup(old, "Info");
        info && info->is_ref() && holds_dict_or_stream(s, info->ref().num))
      dict_set(trailer, "Info", PDFObject::reference(info->ref().num, 0));
    if (const PDFObject* id = dict_lookup(old, "ID"); id && id->is_array()) dict_set(trailer, "ID", *id);
  }
  // With no usable Root, the first object whose Type is Catalog is taken. The next search runs
  // only if this one finds nothing.
  if (!catalog) {
    for (const auto& [n, e] : s.doc.objects) {
      const Dict* d = e.object.entries();
      if (d && type_is(s, *d, "Catalog")) {
        catalog = n;
        add_repair_loss(s.repaired, "trailer",
                        "Recovered catalog object " + num(n) + " for missing or damaged trailer.");
        break;
      }
    }
  }
  if (!catalog) {
    for (const auto& [n, e] : s.doc.objects) {
      const Dict* d = e.object.entries();
      // The second search takes a dictionary with a non-null Pages entry whose Type is absent,
      // empty or not a name. A dictionary that names another type is left alone. The one chosen
      // gets Type Catalog written into it.
      if (!d || !resolves_non_null(s, *d, "Pages")) continue;
      const PDFObject& type = dict_get(s.doc.objects, *d, "Type");
      if (type.is_name() && !type.name_bytes().empty()) continue;
      dict_set(*get_object_mut(s.doc, n)->entries(), "Type", PDFObject::name("Catalog"));
      catalog = n;
      add_repair_loss(s.repaired, "trailer", "Recovered catalog dictionary at object " + num(n) + ".");
      break;
    }
  }
  if (!dict_lookup(trailer, "Info")) {
    for (const auto& [n, e] : s.doc.objects) {
      // The catalog is excluded so that one object cannot serve as both Root and Info.
      if (!e.object.is_dict() || (catalog && n == *catalog)) continue;
      const Dict& d = e.object.dict_entries();
      const PDFObject& type = dict_get(s.doc.objects, d, "Type");
      if (type.is_name() && !type.name_bytes().empty() && type.name_bytes() != "Info") continue;
      // These keys point to some other kind of object, such as a page or a page-tree node, even
      // when it carries a Title or a ModDate.
      if (resolves_non_null(s, d, "Subtype") || resolves_non_null(s, d, "Kids") || resolves_non_null(s, d, "MediaBox"))
        continue;
      bool has_info_key = false;
      for (const char* key :
           {"Title", "Author", "Subject", "Keywords", "Creator", "Producer", "CreationDate", "ModDate"})
        if (resolves_non_null(s, d, key)) has_info_key = true;
      if (!has_info_key) continue;
      dict_set(trailer, "Info", PDFObject::reference(n, 0));
      add_repair_loss(s.repaired, "trailer", "Recovered document Info dictionary at object " + num(n) + ".", n);
      break;
    }
  }
  // The searches above also accept the dictionary of a stream, but Root needs a plain dictionary.
  // A catalog found as a stream is therefore replaced by a new one.
  if (catalog && s.doc.get(*catalog)->is_dict()) {
    dict_set(trailer, "Root", PDFObject::reference(*catalog, 0));
  } else {
    // The new catalog has no Pages entry. The page-tree rebuild then has nothing to walk, gathers
    // Page objects directly and adds the root itself.
    Dict d;
    d.push_back({"Type", PDFObject::name("Catalog")});
    PDFObject ref = add_object(s.doc, PDFObject::dictionary(std::move(d)));
    catalog = ref.ref().num;
    dict_set(trailer, "Root", std::move(ref));
    add_repair_loss(s.repaired, "catalog", "Synthesized missing Catalog dictionary.");
  }
  // Set on both paths, since rebuild_page_tree reads the value without checking it.
  s.catalog = catalog;
}

}  // namespace

// The order matters. Object streams are collected while the body is read, their members are
// weighed against the body's objects, and the trailer search needs both, as the catalog or Info
// may have been a member.
EngineResult<void> rebuild_objects(RecoveryState& s) {
  TARVIK_TRY(rebuild_body(s));
  TARVIK_TRY(unpack_object_streams(s));
  rebuild_trailer(s);
  return {};
}

// Checks the direct entries of dictionary objects; streams, arrays and nested values are not
// searched. It has to follow the page-tree rebuild, which reports missing contents, resources and
// annotations by page. Removing a page's Contents reference earlier would leave clean_contents
// nothing to report.
void remove_dangling_references(RecoveryState& s) {
  for (auto& [n, e] : s.doc.objects) {
    if (!e.object.is_dict()) continue;
    // The missing entries are collected first, because removing one while walking the same
    // dictionary would upset the loop.
    std::vector<MissingReference> missing;
    for (const DictEntry& entry : e.object.dict_entries())
      if (auto m = missing_reference_target(s.doc, entry)) missing.push_back(std::move(*m));
    if (missing.empty()) continue;
    // The dictionary is edited in place below, so the object is marked as changed and its link to
    // the source is dropped.
    e.dirty = true;
    e.source.reset();
    for (const MissingReference& m : missing) {
      dict_remove(e.object.dict_entries(), m.key);
      add_repair_loss(s.repaired, "dangling-reference",
                      "Removed dangling reference /" + utf8_of(m.key) + " -> " + num(m.number) + " 0 R.", m.number);
    }
  }
}

}  // namespace tarvik::repair
