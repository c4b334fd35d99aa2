/*
 * Turns PDF function objects into evaluators that map a few input numbers to a few output numbers.
 * compile_function resolves the object, checks its entries and builds one subclass of Function,
 * calling itself for the parts of arrays and stitching functions; anything it can't use gives a
 * null pointer. Function::eval then wraps each subclass's compute: inputs are made finite and
 * clamped before it, outputs after it. So compute relies on the sizes checked at compile time and
 * on inputs within the domain. Calculator programs are first flattened into a list of instructions
 * with jumps, which compute runs on a small stack.
 */
#include "render/functions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "filters/filters.h"

namespace tarvik::render {
namespace {

// The outermost object has depth 0, so a part may sit at depth 8 but not 9. The limit also ends
// the recursion when a function refers back to itself.
constexpr uint32_t kMaxFunctionDepth = 8;
constexpr size_t kMaxCalculatorStack = 100;
// Per Calculator. When its cache is full, new results are no longer stored, but the ones held are
// still used.
constexpr size_t kMaxCachedResults = 65536;

// Reads an array entry, resolving each item. A missing entry or one that isn't an array gives an
// empty vector. An item that isn't a number becomes NAN rather than being dropped, so the others
// keep their positions and all_finite can reject the array.
std::vector<double> numbers(const PDFDocument& doc, const Dict& dict, std::string_view key) {
  std::vector<double> out;
  const PDFObject& v = dict_get(doc.objects, dict, key);
  if (!v.is_array()) return out;
  for (const PDFObject& item : v.array_items()) {
    const PDFObject& n = doc.resolve(item);
    out.push_back(n.is_number() ? n.number() : NAN);
  }
  return out;
}

bool all_finite(const std::vector<double>& v) {
  return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

// Maps x linearly from x0..x1 to y0..y1 without clamping. An interval of zero width gives y0,
// which avoids dividing by zero.
double interpolate(double x, double x0, double x1, double y0, double y1) {
  if (x1 == x0) return y0;
  return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

// A table of samples on a grid with one axis per input, read with linear interpolation between
// neighbouring grid points. compile_function makes sure that size has an entry of at least 1 per
// input, and that encode and decode have a pair per input and per output.
class Sampled : public Function {
 public:
  std::vector<uint32_t> size;
  std::vector<double> encode, decode;
  // May be shorter than the grid needs, or empty when the stream could not be decoded: raw reads
  // absent bytes as 0.
  Bytes data;  // the samples as stored: by sample index, then output
  int bits = 8;
  // The largest value that `bits` bits can hold, 255 for 8 and 4095 for 12; compute maps
  // 0..max_value to the decode pair.
  double max_value = 255;

  // Reads one sample from the packed bits, high bit first, with no padding between samples. With
  // 12 bits, index 1 starts at bit 12: the low half of byte 1, then all of byte 2. Widths of 8 and
  // 16 take a shortcut that gives the same result as the bit loop.
  double raw(size_t index) const {
    uint64_t bit = uint64_t{index} * static_cast<uint64_t>(bits);
    size_t byte = static_cast<size_t>(bit >> 3);
    auto at = [&](size_t i) -> uint64_t { return i < data.size() ? data[i] : 0; };
    if (bits == 8) return static_cast<double>(at(byte));
    if (bits == 16) return static_cast<double>(at(byte) << 8 | at(byte + 1));
    uint64_t v = 0;
    for (int b = 0; b < bits; ++b, ++bit) v = v << 1 | ((at(static_cast<size_t>(bit >> 3)) >> (7 - (bit & 7))) & 1);
    return static_cast<double>(v);
  }

 protected:
  // With domain 0..1, size 3 and encode 0..2, the input 0.75 becomes 1.5: lo is 1, hi is 2 and
  // frac is 0.5. If the 8-bit samples are 0, 100 and 200, the blend is 150, and decode 0..1 turns
  // it into 150 / 255, about 0.588.
  bool compute(const double* in, double* out) const override {
    size_t m = inputs_, n = outputs_;
    std::vector<double> e(m);
    std::vector<uint32_t> lo(m), hi(m);
    std::vector<double> frac(m);
    for (size_t i = 0; i < m; ++i) {
      double v = interpolate(in[i], domain_[2 * i], domain_[2 * i + 1], encode[2 * i], encode[2 * i + 1]);
      // Encode pairs may point outside the grid, so the position is clamped before it becomes an
      // index.
      v = std::clamp(v, 0.0, static_cast<double>(size[i] - 1));
      lo[i] = static_cast<uint32_t>(std::floor(v));
      // At the last grid point hi stays equal to lo, so no index leaves the grid; frac is 0 there.
      hi[i] = std::min(lo[i] + 1, size[i] - 1);
      frac[i] = v - lo[i];
    }
    for (size_t j = 0; j < n; ++j) out[j] = 0;
    // Multilinear interpolation over the 2^m corners.
    size_t corners = size_t{1} << m;
    // Bit i of c chooses the upper or lower neighbour on axis i, and the weight is the product of
    // the shares along all axes. The stride starts at 1 and grows by each size, so the first input
    // varies fastest in the data. compile_function allows at most 16 inputs, which means up to
    // 65536 corners.
    for (size_t c = 0; c < corners; ++c) {
      double w = 1;
      size_t index = 0, stride = 1;
      for (size_t i = 0; i < m; ++i) {
        bool up = (c >> i) & 1;
        w *= up ? frac[i] : 1 - frac[i];
        index += (up ? hi[i] : lo[i]) * stride;
        stride *= size[i];
      }
      // Corners without weight are skipped, which saves their sample reads; an input exactly on a
      // grid point halves the corners that count.
      if (w == 0) continue;
      for (size_t j = 0; j < n; ++j) out[j] += w * raw(index * n + j);
    }
    for (size_t j = 0; j < n; ++j) out[j] = interpolate(out[j], 0, max_value, decode[2 * j], decode[2 * j + 1]);
    return true;
  }
};

// One input, blended from c0 to c1 by x raised to the exponent. With c0 0.2, c1 0.8 and exponent
// 2, the input 0.5 gives 0.2 + 0.25 * 0.6 = 0.35.
class Exponential : public Function {
 public:
  std::vector<double> c0, c1;
  double exponent = 1;

 protected:
  bool compute(const double* in, double* out) const override {
    double x = in[0];
    // A negative base with a fractional exponent would give NaN. Exponent 1 needs no pow and keeps
    // negative inputs.
    if (exponent != 1 && x < 0) x = 0;
    double p = exponent == 1 ? x : std::pow(x, exponent);
    for (size_t j = 0; j < outputs_; ++j) out[j] = c0[j] + p * (c1[j] - c0[j]);
    return true;
  }
};

// One input whose domain is cut at the bounds, each piece handled by its own part.
// compile_function guarantees one bound fewer than parts, and an encode pair for each part.
class Stitching : public Function {
 public:
  std::vector<std::shared_ptr<const Function>> parts;
  std::vector<double> bounds, encode;

 protected:
  bool compute(const double* in, double* out) const override {
    // An input equal to a bound belongs to the piece above it. With domain 0..1 and bounds {0.5},
    // x = 0.5 selects part 1 with the interval 0.5..1, so t is the first number of that part's
    // encode pair.
    double x = in[0];
    size_t k = parts.size(), i = 0;
    while (i < bounds.size() && x >= bounds[i]) ++i;
    double lo = i == 0 ? domain_[0] : bounds[i - 1];
    double hi = i == bounds.size() ? domain_[1] : bounds[i];
    if (i >= k) i = k - 1;
    double t = interpolate(x, lo, hi, encode[2 * i], encode[2 * i + 1]);
    // Sized by the part's own output count, since parts may differ from the first one, which sets
    // outputs_. Outputs the part lacks become 0, and extra ones are dropped.
    std::vector<double> tmp(parts[i]->outputs());
    if (!parts[i]->eval(&t, tmp.data())) return false;
    for (size_t j = 0; j < outputs_; ++j) out[j] = j < tmp.size() ? tmp[j] : 0;
    return true;
  }
};

}  // namespace

// Gives every part the same inputs and takes one output from each. It stands outside the unnamed
// namespace because functions.h names it as a friend: a class declared inside would be a different
// one, without that access.
class ArrayFunction : public Function {
 public:
  std::vector<std::shared_ptr<const Function>> parts;

 protected:
  bool compute(const double* in, double* out) const override {
    for (size_t j = 0; j < parts.size(); ++j) {
      double tmp[64];
      // Checked before eval, because eval writes outputs() numbers into tmp. When a part fails,
      // the outputs of earlier parts have already been written.
      if (parts[j]->outputs() > 64 || !parts[j]->eval(in, tmp)) return false;
      out[j] = parts[j]->outputs() ? tmp[0] : 0;
    }
    return true;
  }
};

namespace {

// ---- the PostScript calculator -------------------------------------------------------------

enum class PsOp : uint8_t {
  Number,
  Bool,
  // The two jumps have no name in the program text: compile_calculator makes them from if and
  // ifelse. Number and Bool likewise come from literals, not from ps_operator.
  JumpIfFalse,
  Jump,
  Abs,
  Add,
  Atan,
  Ceiling,
  Cos,
  Cvi,
  Cvr,
  Div,
  Exp,
  Floor,
  Idiv,
  Ln,
  Log,
  Mod,
  Mul,
  Neg,
  Round,
  Sin,
  Sqrt,
  Sub,
  Truncate,
  And,
  Bitshift,
  Eq,
  Ge,
  Gt,
  Le,
  Lt,
  Ne,
  Not,
  Or,
  Xor,
  Copy,
  Dup,
  Exch,
  Index,
  Pop,
  Roll
};

// `value` is used by Number and Bool, `target` by the jumps. A target is an index into the code
// that holds the instruction, so it must be shifted whenever that code is copied into another
// procedure.
struct PsInstr {
  PsOp op;
  double value = 0;
  uint32_t target = 0;
};

std::optional<PsOp> ps_operator(std::string_view t) {
  static const std::pair<std::string_view, PsOp> kOps[] = {{"abs", PsOp::Abs},
                                                           {"add", PsOp::Add},
                                                           {"atan", PsOp::Atan},
                                                           {"ceiling", PsOp::Ceiling},
                                                           {"cos", PsOp::Cos},
                                                           {"cvi", PsOp::Cvi},
                                                           {"cvr", PsOp::Cvr},
                                                           {"div", PsOp::Div},
                                                           {"exp", PsOp::Exp},
                                                           {"floor", PsOp::Floor},
                                                           {"idiv", PsOp::Idiv},
                                                           {"ln", PsOp::Ln},
                                                           {"log", PsOp::Log},
                                                           {"mod", PsOp::Mod},
                                                           {"mul", PsOp::Mul},
                                                           {"neg", PsOp::Neg},
                                                           {"round", PsOp::Round},
                                                           {"sin", PsOp::Sin},
                                                           {"sqrt", PsOp::Sqrt},
                                                           {"sub", PsOp::Sub},
                                                           {"truncate", PsOp::Truncate},
                                                           {"and", PsOp::And},
                                                           {"bitshift", PsOp::Bitshift},
                                                           {"eq", PsOp::Eq},
                                                           {"ge", PsOp::Ge},
                                                           {"gt", PsOp::Gt},
                                                           {"le", PsOp::Le},
                                                           {"lt", PsOp::Lt},
                                                           {"ne", PsOp::Ne},
                                                           {"not", PsOp::Not},
                                                           {"or", PsOp::Or},
                                                           {"xor", PsOp::Xor},
                                                           {"copy", PsOp::Copy},
                                                           {"dup", PsOp::Dup},
                                                           {"exch", PsOp::Exch},
                                                           {"index", PsOp::Index},
                                                           {"pop", PsOp::Pop},
                                                           {"roll", PsOp::Roll}};
  for (const auto& [name, op] : kOps)
    if (name == t) return op;
  return std::nullopt;
}

// Tokens of the program, and the procedures in braces compiled with jumps for if and
// ifelse. Nesting is held on an explicit stack.
bool compile_calculator(std::string_view text, std::vector<PsInstr>& out) {
  // A procedure under construction, with the procedures it has seen and not yet used.
  struct Proc {
    std::vector<PsInstr> code;
    // Inner procedures wait here until an if or ifelse takes the last one or two. Those never
    // taken are dropped with the Proc and leave no code.
    std::vector<std::vector<PsInstr>> pending;
  };
  std::vector<Proc> stack;
  size_t pos = 0;
  bool started = false;
  while (pos < text.size()) {
    char c = text[pos];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0) {
      ++pos;
      continue;
    }
    if (c == '%') {
      while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r') ++pos;
      continue;
    }
    if (c == '{') {
      if (stack.size() > 100) return false;
      stack.emplace_back();
      started = true;
      ++pos;
      continue;
    }
    // Closing the outermost brace ends the compilation with success, and text after it isn't read.
    // An inner procedure is handed to the one around it.
    if (c == '}') {
      if (stack.empty()) return false;
      Proc done = std::move(stack.back());
      stack.pop_back();
      if (stack.empty()) {
        out = std::move(done.code);
        return true;
      }
      stack.back().pending.push_back(std::move(done.code));
      ++pos;
      continue;
    }
    // Only white space and comments may come before the first brace.
    if (stack.empty()) return false;
    size_t start = pos;
    while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos])) && text[pos] != '{' &&
           text[pos] != '}')
      ++pos;
    std::string token(text.substr(start, pos - start));
    Proc& proc = stack.back();
    if (token == "if" || token == "ifelse") {
      // For ifelse the last pending procedure is the false branch and the one before it the true
      // branch.
      size_t need = token == "if" ? 1 : 2;
      if (proc.pending.size() < need) return false;
      std::vector<PsInstr> yes = std::move(proc.pending[proc.pending.size() - need]);
      std::vector<PsInstr> no;
      if (need == 2) no = std::move(proc.pending.back());
      proc.pending.resize(proc.pending.size() - need);
      // An if becomes a conditional jump over the inlined body. `{dup 0 lt {neg} if}` compiles to
      // dup, 0, lt, JumpIfFalse 5, neg: the jump at index 3 leads past the neg at index 4.
      size_t base = proc.code.size();
      proc.code.push_back({PsOp::JumpIfFalse});
      size_t yes_start = proc.code.size();
      // Jumps inside a procedure are relative to its start; shift them.
      for (PsInstr in : yes) {
        if (in.op == PsOp::Jump || in.op == PsOp::JumpIfFalse) in.target += static_cast<uint32_t>(yes_start);
        proc.code.push_back(in);
      }
      if (need == 2) {
        // The true branch ends with a jump over the false one. With one instruction in each branch
        // and base 0, JumpIfFalse goes to 3, where the false branch starts, and the Jump at 2 goes
        // to 4. Both targets are filled in after the branches are copied, when the positions are
        // known.
        size_t jump = proc.code.size();
        proc.code.push_back({PsOp::Jump});
        size_t no_start = proc.code.size();
        for (PsInstr in : no) {
          if (in.op == PsOp::Jump || in.op == PsOp::JumpIfFalse) in.target += static_cast<uint32_t>(no_start);
          proc.code.push_back(in);
        }
        proc.code[base].target = static_cast<uint32_t>(no_start);
        proc.code[jump].target = static_cast<uint32_t>(proc.code.size());
      } else {
        proc.code[base].target = static_cast<uint32_t>(proc.code.size());
      }
      if (proc.code.size() > 1000000) return false;
      continue;
    }
    if (token == "true" || token == "false") {
      proc.code.push_back({PsOp::Bool, token == "true" ? 1.0 : 0.0});
      continue;
    }
    if (auto op = ps_operator(token)) {
      proc.code.push_back({*op});
      continue;
    }
    char* end = nullptr;
    double v = std::strtod(token.c_str(), &end);
    // The whole token must be a number, so an unknown operator makes the program unusable here
    // rather than at evaluation.
    if (end == token.c_str() || *end) return false;
    proc.code.push_back({PsOp::Number, v});
  }
  (void)started;
  // Reached when the text ends before the outermost brace is closed.
  return false;
}

// Numbers and booleans share the stack as doubles, with true as 1 and false as 0. The flag makes
// not, and, or and xor work logically on booleans and bitwise on integers; for the last three the
// first operand's flag decides.
struct PsValue {
  double v;
  bool boolean;
};

class Calculator : public Function {
 public:
  std::vector<PsInstr> code;
  // Results before the Range clamp, which eval applies to stored and new ones alike. It is mutable
  // because compute is const, so evaluating a Calculator does change it.
  mutable std::unordered_map<uint64_t, std::vector<double>> cache;

 protected:
  bool compute(const double* in, double* out) const override {
    uint64_t key = 0;
    bool cacheable = inputs_ <= 2;
    if (cacheable) {
      for (size_t i = 0; i < inputs_; ++i) {
        // Inputs are rounded to steps of 1/1024, and inputs with the same steps share the result
        // computed first: 0.5 and 0.5001 both give 512.
        double q = std::floor(in[i] * 1024 + 0.5);
        if (!(std::fabs(q) < 1e9)) cacheable = false;
        // With q below 1e9 in size, each shifted term lies between 1e9 and 3e9. That is less than
        // the multiplier, and the product stays within 64 bits, so two different pairs of steps
        // can't get the same key.
        key = key * 4294967311ull + static_cast<uint64_t>(static_cast<int64_t>(q) + 2000000000);
      }
      if (cacheable) {
        auto hit = cache.find(key);
        if (hit != cache.end()) {
          std::copy(hit->second.begin(), hit->second.end(), out);
          return true;
        }
      }
    }
    std::vector<PsValue> s;
    s.reserve(32);
    for (size_t i = 0; i < inputs_; ++i) s.push_back({in[i], false});
    uint32_t steps = 0;
    // Returns false on an empty stack. The operators chain it with &&, so a missing operand pushes
    // nothing and ends the evaluation as a failure.
    auto pop = [&](PsValue& v) {
      if (s.empty()) return false;
      v = s.back();
      s.pop_back();
      return true;
    };
    for (size_t pc = 0; pc < code.size();) {
      // The compiled jumps only lead forward, so a program can't loop; the count stops very long
      // ones.
      if (++steps > kMaxPostScriptSteps) return false;  // PostScript function too long
      const PsInstr& ins = code[pc++];
      PsValue a{0, false}, b{0, false};
      auto num1 = [&](double r) {
        s.push_back({r, false});
        return true;
      };
      bool ok = true;
      switch (ins.op) {
        case PsOp::Number: s.push_back({ins.value, false}); break;
        case PsOp::Bool: s.push_back({ins.value, true}); break;
        case PsOp::JumpIfFalse:
          ok = pop(a);
          // Taken when the value is 0, whether or not it is flagged as a boolean. A target equal
          // to the code's size ends the program.
          if (ok && a.v == 0) pc = ins.target;
          break;
        case PsOp::Jump: pc = ins.target; break;
        case PsOp::Abs: ok = pop(a) && num1(std::fabs(a.v)); break;
        case PsOp::Neg: ok = pop(a) && num1(-a.v); break;
        case PsOp::Ceiling: ok = pop(a) && num1(std::ceil(a.v)); break;
        case PsOp::Floor: ok = pop(a) && num1(std::floor(a.v)); break;
        // Halves go up: 2.5 becomes 3 and -2.5 becomes -2.
        case PsOp::Round: ok = pop(a) && num1(std::floor(a.v + 0.5)); break;
        case PsOp::Truncate:
        case PsOp::Cvi: ok = pop(a) && num1(std::trunc(a.v)); break;
        // Every number is already a double, so there is nothing to convert. For the same reason
        // cvi and truncate share one case.
        case PsOp::Cvr: break;
        case PsOp::Sqrt: ok = pop(a) && num1(a.v >= 0 ? std::sqrt(a.v) : 0); break;
        case PsOp::Sin: ok = pop(a) && num1(std::sin(a.v * 3.14159265358979323846 / 180)); break;
        case PsOp::Cos: ok = pop(a) && num1(std::cos(a.v * 3.14159265358979323846 / 180)); break;
        case PsOp::Ln: ok = pop(a) && num1(a.v > 0 ? std::log(a.v) : 0); break;
        case PsOp::Log: ok = pop(a) && num1(a.v > 0 ? std::log10(a.v) : 0); break;
        case PsOp::Not:
          ok = pop(a);
          if (ok)
            s.push_back(a.boolean ? PsValue{a.v == 0 ? 1.0 : 0.0, true}
                                  : PsValue{static_cast<double>(~static_cast<int64_t>(a.v)), false});
          break;
        case PsOp::Dup:
          ok = !s.empty();
          if (ok) s.push_back(s.back());
          break;
        case PsOp::Pop: ok = pop(a); break;
        case PsOp::Exch:
          ok = s.size() >= 2;
          if (ok) std::swap(s[s.size() - 1], s[s.size() - 2]);
          break;
        // Counts down from the top once the operand is popped: 0 copies the top value.
        case PsOp::Index: {
          ok = pop(a);
          int64_t k = static_cast<int64_t>(a.v);
          ok = ok && k >= 0 && static_cast<size_t>(k) < s.size();
          if (ok) s.push_back(s[s.size() - 1 - static_cast<size_t>(k)]);
          break;
        }
        // Each push moves the top by one, so the fixed distance k walks through the group from its
        // lowest value: a b with k = 2 becomes a b a b.
        case PsOp::Copy: {
          ok = pop(a);
          int64_t k = static_cast<int64_t>(a.v);
          ok = ok && k >= 0 && static_cast<size_t>(k) <= s.size();
          if (ok)
            for (int64_t i = 0; i < k; ++i) s.push_back(s[s.size() - static_cast<size_t>(k)]);
          break;
        }
        // The top of the stack is the shift j, below it the group size n. The shift is brought
        // into 0..n-1, and a positive one moves values towards the top: 1 2 3 with n = 3 and j = 1
        // becomes 3 1 2, and with j = -1 it becomes 2 3 1.
        case PsOp::Roll: {
          ok = pop(b) && pop(a);
          int64_t n = static_cast<int64_t>(a.v), j = static_cast<int64_t>(b.v);
          ok = ok && n >= 0 && static_cast<size_t>(n) <= s.size();
          if (ok && n > 0) {
            j %= n;
            if (j < 0) j += n;
            std::rotate(s.end() - n, s.end() - j, s.end());
          }
          break;
        }
        // The remaining operators take two operands. The second one was pushed last, so it is
        // popped first, into b.
        default: {
          ok = pop(b) && pop(a);
          if (!ok) break;
          double x = a.v, y = b.v;
          int64_t ix = static_cast<int64_t>(x), iy = static_cast<int64_t>(y);
          switch (ins.op) {
            case PsOp::Add: s.push_back({x + y, false}); break;
            case PsOp::Sub: s.push_back({x - y, false}); break;
            case PsOp::Mul: s.push_back({x * y, false}); break;
            // Division by zero gives 0 instead of failing, here and in idiv and mod.
            case PsOp::Div: s.push_back({y == 0 ? 0 : x / y, false}); break;
            case PsOp::Idiv: s.push_back({iy == 0 ? 0.0 : static_cast<double>(ix / iy), false}); break;
            case PsOp::Mod: s.push_back({iy == 0 ? 0.0 : static_cast<double>(ix % iy), false}); break;
            case PsOp::Exp: s.push_back({std::pow(x, y), false}); break;
            // The angle of x over y in degrees, moved into 0..360: -1 and 0 give -90, which
            // becomes 270.
            case PsOp::Atan: {
              double d = std::atan2(x, y) * 180 / 3.14159265358979323846;
              if (d < 0) d += 360;
              s.push_back({d, false});
              break;
            }
            case PsOp::And:
              s.push_back(
                  {a.boolean ? static_cast<double>(x != 0 && y != 0) : static_cast<double>(ix & iy), a.boolean});
              break;
            case PsOp::Or:
              s.push_back(
                  {a.boolean ? static_cast<double>(x != 0 || y != 0) : static_cast<double>(ix | iy), a.boolean});
              break;
            case PsOp::Xor:
              s.push_back(
                  {a.boolean ? static_cast<double>((x != 0) != (y != 0)) : static_cast<double>(ix ^ iy), a.boolean});
              break;
            // A positive count shifts left, a negative one right. Counts of 63 or more either way
            // give 0, as shifting by the full width of the type would be undefined.
            case PsOp::Bitshift:
              s.push_back(
                  {static_cast<double>(iy >= 0 ? (iy < 63 ? ix << iy : 0) : (iy > -63 ? ix >> -iy : 0)), false});
              break;
            case PsOp::Eq: s.push_back({x == y ? 1.0 : 0.0, true}); break;
            case PsOp::Ne: s.push_back({x != y ? 1.0 : 0.0, true}); break;
            case PsOp::Ge: s.push_back({x >= y ? 1.0 : 0.0, true}); break;
            case PsOp::Gt: s.push_back({x > y ? 1.0 : 0.0, true}); break;
            case PsOp::Le: s.push_back({x <= y ? 1.0 : 0.0, true}); break;
            case PsOp::Lt: s.push_back({x < y ? 1.0 : 0.0, true}); break;
            default: break;
          }
        }
      }
      // Checked after every instruction, so a single copy may exceed the limit for a moment before
      // the evaluation fails.
      if (!ok || s.size() > kMaxCalculatorStack) return false;
    }
    // The outputs are the top of the stack.
    for (size_t j = 0; j < outputs_; ++j) {
      // The last output is the top value, and anything deeper than the outputs is ignored. With
      // three outputs and only p q on the stack, the result is 0 p q.
      size_t from_top = outputs_ - 1 - j;
      out[j] = from_top < s.size() ? s[s.size() - 1 - from_top].v : 0;
    }
    if (cacheable && cache.size() < kMaxCachedResults) cache.emplace(key, std::vector<double>(out, out + outputs_));
    return true;
  }
};

}  // namespace

// `out` must have room for outputs() numbers, and its contents are of no use after a false result.
bool Function::eval(const double* in, double* out) const {
  double clamped[32];
  size_t m = std::min<size_t>(inputs_, 32);
  for (size_t i = 0; i < m; ++i) {
    // A NaN or infinite input is replaced by the first end of its domain pair, so compute gets
    // finite numbers only.
    double v = std::isfinite(in[i]) ? in[i] : domain_[2 * i];
    clamped[i] =
        std::clamp(v, std::min(domain_[2 * i], domain_[2 * i + 1]), std::max(domain_[2 * i], domain_[2 * i + 1]));
  }
  if (!compute(clamped, out)) return false;
  for (size_t j = 0; j < outputs_; ++j) {
    // Infinity or NaN, from a power or an overflow for example, becomes 0 and is then clamped like
    // any other output.
    if (!std::isfinite(out[j])) out[j] = 0;
    // Without a Range, outputs stay unclamped. Both clamps order the pair with min and max, since
    // std::clamp needs its lower limit first and a file may give the pair reversed.
    if (2 * j + 1 < range_.size())
      out[j] =
          std::clamp(out[j], std::min(range_[2 * j], range_[2 * j + 1]), std::max(range_[2 * j], range_[2 * j + 1]));
  }
  return true;
}

// The recursion passes depth + 1 for each part. Failure of one part makes the whole function
// unusable.
std::shared_ptr<const Function> compile_function(const PDFDocument& doc, const PDFObject& object, uint32_t depth) {
  if (depth > kMaxFunctionDepth) return nullptr;
  const PDFObject& f = doc.resolve(object);
  if (f.is_array()) {
    auto array = std::make_shared<ArrayFunction>();
    for (const PDFObject& item : f.array_items()) {
      auto part = compile_function(doc, item, depth + 1);
      if (!part || part->outputs() < 1) return nullptr;
      // Parts must agree on the number of inputs, because they're all given the same input array.
      if (!array->parts.empty() && part->inputs() != array->parts[0]->inputs()) return nullptr;
      array->parts.push_back(part);
      if (array->parts.size() > 32) return nullptr;
    }
    if (array->parts.empty()) return nullptr;
    array->inputs_ = array->parts[0]->inputs();
    array->outputs_ = array->parts.size();
    // The array clamps to the first part's domain, and each part then clamps to its own in its
    // eval. It has no range_, as the parts have already applied theirs.
    array->domain_ = array->parts[0]->domain_;
    return array;
  }
  const Dict* dict = f.entries();
  if (!dict) return nullptr;
  std::vector<double> domain = numbers(doc, *dict, "Domain");
  if (domain.size() < 2 || !all_finite(domain)) return nullptr;
  domain.resize(domain.size() / 2 * 2);
  std::vector<double> range = numbers(doc, *dict, "Range");
  // A Range with an unusable number counts as absent. Exponential and stitching functions can do
  // without it, but sampled and calculator functions take their output count from it and are
  // rejected.
  if (!all_finite(range)) range.clear();
  range.resize(range.size() / 2 * 2);
  size_t m = domain.size() / 2;
  if (m > 16) return nullptr;
  auto type = dict_get_number(doc.objects, *dict, "FunctionType");
  if (!type) return nullptr;
  std::shared_ptr<Function> out;
  if (*type == 0) {
    if (!f.is_stream() || range.empty()) return nullptr;
    auto s = std::make_shared<Sampled>();
    std::vector<double> size = numbers(doc, *dict, "Size");
    if (size.size() < m) return nullptr;
    uint64_t total = 1;
    for (size_t i = 0; i < m; ++i) {
      // Written as a negation so that NaN is rejected too. The upper limit keeps the cast within
      // 32 bits, and checking the total after each factor keeps the product from overflowing.
      if (!(size[i] >= 1) || size[i] > 1e9) return nullptr;
      s->size.push_back(static_cast<uint32_t>(size[i]));
      total = total * s->size.back();
      if (total > kMaxSampledValues) return nullptr;
    }
    size_t n = range.size() / 2;
    if (total * n > kMaxSampledValues) return nullptr;
    auto bps = dict_get_number(doc.objects, *dict, "BitsPerSample");
    int bits = bps ? static_cast<int>(*bps) : 0;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 12 && bits != 16 && bits != 24 && bits != 32)
      return nullptr;
    s->encode = numbers(doc, *dict, "Encode");
    // Without a usable Encode, each input spans its whole axis: a size of 4 gives the pair 0 and
    // 3.
    if (s->encode.size() < 2 * m || !all_finite(s->encode)) {
      s->encode.clear();
      for (size_t i = 0; i < m; ++i) s->encode.insert(s->encode.end(), {0.0, static_cast<double>(s->size[i] - 1)});
    }
    s->decode = numbers(doc, *dict, "Decode");
    // The default decode maps the full span of stored values onto Range.
    if (s->decode.size() < 2 * n || !all_finite(s->decode)) s->decode = range;
    auto data = decoded_stream_data(doc, f);
    if (data.ok()) s->data = std::move(data).value();
    s->bits = bits;
    s->max_value = std::ldexp(1.0, bits) - 1;
    s->inputs_ = m;
    s->outputs_ = n;
    out = s;
  } else if (*type == 2) {
    auto e = std::make_shared<Exponential>();
    e->c0 = numbers(doc, *dict, "C0");
    e->c1 = numbers(doc, *dict, "C1");
    if (e->c0.empty()) e->c0 = {0};
    if (e->c1.empty()) e->c1 = {1};
    if (e->c0.size() != e->c1.size() || !all_finite(e->c0) || !all_finite(e->c1)) return nullptr;
    auto n = dict_get_number(doc.objects, *dict, "N");
    if (!n || !std::isfinite(*n)) return nullptr;
    e->exponent = *n;
    e->inputs_ = 1;
    e->outputs_ = e->c0.size();
    out = e;
  } else if (*type == 3) {
    auto st = std::make_shared<Stitching>();
    const PDFObject& parts = dict_get(doc.objects, *dict, "Functions");
    if (!parts.is_array() || parts.array_items().empty() || parts.array_items().size() > 1024) return nullptr;
    for (const PDFObject& item : parts.array_items()) {
      auto part = compile_function(doc, item, depth + 1);
      if (!part || part->inputs() != 1) return nullptr;
      st->parts.push_back(part);
    }
    st->bounds = numbers(doc, *dict, "Bounds");
    st->encode = numbers(doc, *dict, "Encode");
    size_t k = st->parts.size();
    // A single part needs no bounds, so an absent Bounds entry is accepted in that case.
    if (st->bounds.size() != k - 1 || st->encode.size() < 2 * k || !all_finite(st->bounds) || !all_finite(st->encode))
      return nullptr;
    st->inputs_ = 1;
    st->outputs_ = st->parts[0]->outputs();
    out = st;
  } else if (*type == 4) {
    if (!f.is_stream() || range.empty()) return nullptr;
    auto data = decoded_stream_data(doc, f);
    if (!data.ok()) return nullptr;
    auto calc = std::make_shared<Calculator>();
    if (!compile_calculator(as_chars(ByteView(*data)), calc->code)) return nullptr;
    calc->inputs_ = m;
    calc->outputs_ = range.size() / 2;
    out = calc;
  } else {
    return nullptr;
  }
  if (out->outputs_ == 0 || out->outputs_ > 32) return nullptr;
  out->domain_ = domain;
  out->range_ = range;
  out->inputs_ = std::min(out->inputs_, m);
  // Rejects an exponential or stitching function whose Domain describes more than one input.
  if (out->inputs_ < m) return nullptr;
  return out;
}

}  // namespace tarvik::render
