/*
 * Runs glyph programs of two bytecode formats and turns them into outlines. Each interpreter is a
 * stack machine: run takes bytes from the top entry of calls_, number pushes operands onto stack_,
 * and op or escape uses them and draws through a PathBuilder. Subroutine calls push onto calls_
 * and returns pop it, so the loop ends when calls_ is empty or endchar sets done. A machine holds
 * the state of one glyph and is built anew for each run. Accented glyphs ask the context's accent
 * callback for their parts one level deeper, and both entry points refuse levels above
 * kMaxCompositeLevels.
 */
#include "fontprog/charstrings.h"

#include <cmath>

namespace tarvik::fontprog {
namespace {

constexpr const char* kBadCharstring = "This font has a glyph program that cannot be read.";
constexpr const char* kSubrsTooDeep = "This font has subroutines nested too deeply.";
constexpr const char* kTooManyOperators = "This font has a glyph program that runs too long.";

// The pen side of both interpreters: relative moves from the current point, an implicit
// move before a drawing operator without one, and a close before every new move.
struct PathBuilder {
  GlyphOutline out;
  // The current point. close() leaves it where the drawing stopped, so the next relative move
  // starts from there and not from the start of the subpath.
  double x = 0, y = 0;
  bool open = false;  // a move has been made and not closed

  void move(double dx, double dy) {
    x += dx;
    y += dy;
    out.move_to(x, y);
    open = true;
  }
  void line(double dx, double dy) {
    // A zero move starts a new subpath at the current point, so that no Line is emitted without a
    // Move before it.
    if (!open) move(0, 0);
    x += dx;
    y += dy;
    out.line_to(x, y);
  }
  void curve(double dx1, double dy1, double dx2, double dy2, double dx3, double dy3) {
    if (!open) move(0, 0);
    // Each point is relative to the one before it, not to the start: from (0, 0), curve(10, 0, 10,
    // 10, 0, 10) has control points (10, 0) and (20, 10) and ends at (20, 20).
    double x1 = x + dx1, y1 = y + dy1;
    double x2 = x1 + dx2, y2 = y1 + dy2;
    x = x2 + dx3;
    y = y2 + dy3;
    out.cubic_to(x1, y1, x2, y2, x, y);
  }
  void close() {
    // Without the test, endchar followed by the close at the end of Type2::run would emit two
    // Close ops.
    if (open) out.close();
    open = false;
  }
  // The end of a subpath that a Type 1 program leaves open.
  void end_open() { open = false; }
};

// A charstring and where it stands, for the subroutine stack.
struct Call {
  // A view, not a copy: the bytes must outlive the run.
  ByteView code;
  size_t pos = 0;
};

// The bias is added to a signed operand to get the subroutine number: with 100 subroutines it is
// 107, so operand -107 calls number 0 and operand -8 calls number 99.
uint32_t subr_bias(uint32_t count) { return count < 1240 ? 107 : count < 33900 ? 1131 : 32768; }

// One run of a Type 2 glyph program. Drawing operators read their arguments from the bottom of the
// stack through arg and then clear it; arithmetic and subroutine calls work on the top instead.
class Type2 {
 public:
  Type2(const Type2Context& context, uint32_t level) : context_(context), level_(level) {}

  Result<GlyphOutline> run(ByteView charstring) {
    calls_.push_back(Call{charstring, 0});
    while (!calls_.empty()) {
      Call& call = calls_.back();
      if (call.pos >= call.code.size()) {
        calls_.pop_back();  // running off the end returns
        continue;
      }
      uint8_t b0 = call.code[call.pos++];
      // 28 is the one byte below 32 that starts a number.
      if (b0 >= 32 || b0 == 28) {
        TARVIK_TRY(number(call, b0));
        continue;
      }
      // Operands are not counted, but push stops after 48 of them, so this bounds the whole run.
      // The nesting limit alone would not: subroutines that each call the next one many times
      // multiply the work at every level.
      if (++operators_ > kMaxGlyphOperators) return fail(kTooManyOperators);
      bool done = false;
      // op may push to or pop from calls_, which can leave call dangling, so it must not be used
      // after this line; the next pass takes a new reference.
      TARVIK_TRY(op(call, b0, done));
      // endchar ends the glyph at whatever depth it is met, so calls_ may still hold entries here.
      if (done) break;
    }
    path_.close();
    return std::move(path_.out);
  }

 private:
  Status push(double v) {
    if (stack_.size() >= 48) return fail(kBadCharstring);
    stack_.push_back(v);
    return {};
  }

  // Decodes one operand whose first byte is already taken. p refers to call.pos, so the bytes read
  // here are also skipped for the run loop.
  Status number(Call& call, uint8_t b0) {
    ByteView d = call.code;
    size_t& p = call.pos;
    if (b0 == 28) {
      if (p + 2 > d.size()) return fail(kBadCharstring);
      // The cast restores the sign: 0xFF 0x38 is 65336 and becomes -200.
      int16_t v = static_cast<int16_t>(d[p] << 8 | d[p + 1]);
      p += 2;
      return push(v);
    }
    // One byte covers -107 to 107: 139 is 0 and 239 is 100.
    if (b0 <= 246) return push(static_cast<int>(b0) - 139);
    if (b0 <= 250) {
      if (p >= d.size()) return fail(kBadCharstring);
      // Two bytes cover 108 to 1131: 248 followed by 10 gives 256 + 10 + 108 = 374.
      return push((static_cast<int>(b0) - 247) * 256 + d[p++] + 108);
    }
    if (b0 <= 254) {
      if (p >= d.size()) return fail(kBadCharstring);
      // The mirror range, -108 to -1131: 252 followed by 10 gives -256 - 10 - 108 = -374.
      return push(-(static_cast<int>(b0) - 251) * 256 - d[p++] - 108);
    }
    if (p + 4 > d.size()) return fail(kBadCharstring);
    int32_t v = static_cast<int32_t>(uint32_t{d[p]} << 24 | uint32_t{d[p + 1]} << 16 | uint32_t{d[p + 2]} << 8 |
                                     uint32_t{d[p + 3]});
    p += 4;
    // A first byte of 255 brings a 16.16 fixed-point number: 0x00018000 is 98304, which gives 1.5.
    return push(v / 65536.0);
  }

  // The first stack-clearing operator may carry the advance width first.
  void take_width(bool odd_expected) {
    if (width_taken_) return;
    // Set even when no width is found, so that later operators keep all their arguments.
    width_taken_ = true;
    // Parity shows whether a width is there: three values before a two-argument move are a width
    // and a pair, and two values before a one-argument move are a width and the distance. The
    // empty test matters when odd_expected is true, as zero values would then look like a width to
    // erase.
    if ((stack_.size() % 2 == 1) != odd_expected && !stack_.empty()) stack_.erase(stack_.begin());
  }

  // A hint is a pair of numbers. Just the count is kept, because the mask operators need it to
  // know how many bytes to skip.
  void count_hints() {
    take_width(false);
    hints_ += static_cast<uint32_t>(stack_.size() / 2);
    stack_.clear();
  }

  // Missing arguments read as 0, so a short stack bends the shape but does not read out of range.
  double arg(size_t i) const { return i < stack_.size() ? stack_[i] : 0; }

  Status call_subr(const CffIndex* index) {
    if (!index || stack_.empty()) return fail(kBadCharstring);
    double n = stack_.back();
    stack_.pop_back();
    int64_t i = static_cast<int64_t>(n) + subr_bias(index->count());
    if (!(std::isfinite(n)) || i < 0 || i >= index->count()) return fail(kBadCharstring);
    // calls_ includes the glyph program itself, so 11 entries mean ten nested subroutines, and the
    // next call fails.
    if (calls_.size() > kMaxSubroutineNesting) return fail(kSubrsTooDeep);
    // Needs count + 1 offsets, so that the last subroutine has an end too. They are measured from
    // the start of program.
    uint32_t s = index->offsets[i], e = index->offsets[i + 1];
    calls_.push_back(Call{context_.program.subspan(s, e - s), 0});
    return {};
  }

  // Starts vertical and ends horizontal. A fifth value is taken when it is the last on the stack,
  // and gives the end a y part: with nine values the first curve takes four and the second takes
  // five. i moves past what was used.
  void vcurve(size_t& i, size_t n) {
    double dya = arg(i), dxb = arg(i + 1), dyb = arg(i + 2), dxc = arg(i + 3);
    i += 4;
    double dyc = 0;
    if (n - i == 1) dyc = arg(i++);
    path_.curve(0, dya, dxb, dyb, dxc, dyc);
  }
  // The counterpart of vcurve: starts horizontal and ends vertical, so the optional last value is
  // the x part of the end.
  void hcurve(size_t& i, size_t n) {
    double dxa = arg(i), dxb = arg(i + 1), dyb = arg(i + 2), dyc = arg(i + 3);
    i += 4;
    double dxc = 0;
    if (n - i == 1) dxc = arg(i++);
    path_.curve(dxa, 0, dxb, dyb, dxc, dyc);
  }

  Status op(Call& call, uint8_t b0, bool& done) {
    // Taken before take_width can remove an entry, so the operators that take a width must use arg
    // or stack_.size() and not n.
    size_t n = stack_.size();
    switch (b0) {
      case 1:
      case 3:
      case 18:
      case 23: count_hints(); return {};
      case 19:
      case 20: {
        // The first mask may find hint pairs on the stack without an operator of their own, so
        // they are counted before the mask length is set. Nine hints need (9 + 7) / 8 = 2 bytes.
        if (!mask_bytes_) {
          count_hints();
          mask_bytes_ = (hints_ + 7) / 8;
        }
        stack_.clear();
        // The mask is data and would otherwise run as numbers and operators. The minimum keeps pos
        // inside the code when the mask is cut short.
        call.pos = std::min(call.code.size(), call.pos + mask_bytes_);
        return {};
      }
      case 21:
        // Comes before the arguments are read, because removing the width shifts them down to
        // index 0.
        take_width(false);
        path_.close();
        path_.move(arg(0), arg(1));
        stack_.clear();
        return {};
      case 22:
        take_width(true);
        path_.close();
        path_.move(arg(0), 0);
        stack_.clear();
        return {};
      case 4:
        take_width(true);
        path_.close();
        path_.move(0, arg(0));
        stack_.clear();
        return {};
      case 5:
        for (size_t i = 0; i + 1 < n; i += 2) path_.line(arg(i), arg(i + 1));
        stack_.clear();
        return {};
      case 6:
      case 7: {
        bool horizontal = b0 == 6;
        // The axis switches at each argument: for operator 6, the values 10 20 30 go 10 in x, 20
        // in y and 30 in x.
        for (size_t i = 0; i < n; ++i) {
          if (horizontal) {
            path_.line(arg(i), 0);
          } else {
            path_.line(0, arg(i));
          }
          horizontal = !horizontal;
        }
        stack_.clear();
        return {};
      }
      case 8:
        for (size_t i = 0; i + 5 < n; i += 6)
          path_.curve(arg(i), arg(i + 1), arg(i + 2), arg(i + 3), arg(i + 4), arg(i + 5));
        stack_.clear();
        return {};
      case 24: {  // rcurveline
        size_t i = 0;
        // The last two values are kept for the line: with 14 values, curves start at 0 and 6 and
        // the line takes 12 and 13. Testing n >= 2 first keeps n - 2 from wrapping.
        for (; n >= 2 && i + 6 <= n - 2; i += 6)
          path_.curve(arg(i), arg(i + 1), arg(i + 2), arg(i + 3), arg(i + 4), arg(i + 5));
        if (n >= 2) path_.line(arg(n - 2), arg(n - 1));
        stack_.clear();
        return {};
      }
      case 25: {  // rlinecurve
        // The last six values make the curve and the pairs before them make lines, so ten values
        // give two lines and a curve. The test also keeps n - 6 from wrapping.
        if (n >= 6) {
          size_t i = 0;
          for (; i + 1 < n - 6; i += 2) path_.line(arg(i), arg(i + 1));
          path_.curve(arg(n - 6), arg(n - 5), arg(n - 4), arg(n - 3), arg(n - 2), arg(n - 1));
        }
        stack_.clear();
        return {};
      }
      case 26: {  // vvcurveto
        size_t i = 0;
        double dx1 = 0;
        // An odd count means that the first curve also has an x offset at its start; it is reset
        // to 0 for the curves after it.
        if (n % 2) dx1 = arg(i++);
        for (; i + 3 < n; i += 4) {
          path_.curve(dx1, arg(i), arg(i + 1), arg(i + 2), 0, arg(i + 3));
          dx1 = 0;
        }
        stack_.clear();
        return {};
      }
      case 27: {  // hhcurveto
        size_t i = 0;
        double dy1 = 0;
        // As in vvcurveto with the axes swapped: the extra value is a y offset for the first
        // curve.
        if (n % 2) dy1 = arg(i++);
        for (; i + 3 < n; i += 4) {
          path_.curve(arg(i), dy1, arg(i + 1), arg(i + 2), arg(i + 3), 0);
          dy1 = 0;
        }
        stack_.clear();
        return {};
      }
      case 30:
      case 31: {  // vhcurveto, hvcurveto
        size_t i = 0;
        bool vertical = b0 == 30;
        // The direction switches so that each curve starts along the axis on which the one before
        // ended. The two operators differ just in the first direction.
        while (i + 4 <= n) {
          if (vertical) {
            vcurve(i, n);
          } else {
            hcurve(i, n);
          }
          vertical = !vertical;
        }
        stack_.clear();
        return {};
      }
      case 10: return call_subr(context_.local_subrs);
      case 29: return call_subr(context_.global_subrs);
      // A return from the glyph program itself empties calls_ and so ends the run.
      case 11: calls_.pop_back(); return {};
      case 14: {  // endchar
        // Expects no values, or four for an accented glyph, so one or five values include the
        // width.
        take_width(false);
        // Must come before seac, whose appended ops would otherwise land inside an open subpath.
        path_.close();
        if (stack_.size() >= 4) {
          TARVIK_TRY(
              seac(arg(stack_.size() - 4), arg(stack_.size() - 3), arg(stack_.size() - 2), arg(stack_.size() - 1)));
        }
        stack_.clear();
        done = true;
        return {};
      }
      case 12: {
        if (call.pos >= call.code.size()) return fail(kBadCharstring);
        return escape(call.code[call.pos++]);
      }
      default: stack_.clear(); return {};
    }
  }

  // Builds an accented glyph from two others, with the accent moved by (adx, ady). Both are
  // fetched before either is appended, so a failure returns with path_ untouched. Without a
  // callback nothing is added.
  Status seac(double adx, double ady, double bchar, double achar) {
    if (!context_.accent) return {};
    auto base = context_.accent(static_cast<int>(bchar), level_ + 1);
    if (!base.ok()) return base.failure();
    auto accent = context_.accent(static_cast<int>(achar), level_ + 1);
    if (!accent.ok()) return accent.failure();
    append_outline(path_.out, *base, 0, 0);
    append_outline(path_.out, *accent, adx, ady);
    return {};
  }

  Status escape(uint8_t b1) {
    size_t n = stack_.size();
    auto pop = [&]() {
      double v = stack_.empty() ? 0 : stack_.back();
      if (!stack_.empty()) stack_.pop_back();
      return v;
    };
    switch (b1) {
      case 34: {  // hflex
        double dx1 = arg(0), dx2 = arg(1), dy2 = arg(2), dx3 = arg(3), dx4 = arg(4), dx5 = arg(5), dx6 = arg(6);
        path_.curve(dx1, 0, dx2, dy2, dx3, 0);
        // The second curve takes back dy2, so the flex ends at the y where it began.
        path_.curve(dx4, 0, dx5, -dy2, dx6, 0);
        stack_.clear();
        return {};
      }
      case 35:  // flex
        path_.curve(arg(0), arg(1), arg(2), arg(3), arg(4), arg(5));
        path_.curve(arg(6), arg(7), arg(8), arg(9), arg(10), arg(11));
        stack_.clear();
        return {};
      case 36: {  // hflex1
        double dx1 = arg(0), dy1 = arg(1), dx2 = arg(2), dy2 = arg(3), dx3 = arg(4), dx4 = arg(5), dx5 = arg(6),
               dy5 = arg(7), dx6 = arg(8);
        path_.curve(dx1, dy1, dx2, dy2, dx3, 0);
        // The last y step cancels the three before it, so here too the end has the y of the start.
        path_.curve(dx4, 0, dx5, dy5, dx6, -(dy1 + dy2 + dy5));
        stack_.clear();
        return {};
      }
      case 37: {  // flex1
        double dx = arg(0) + arg(2) + arg(4) + arg(6) + arg(8);
        double dy = arg(1) + arg(3) + arg(5) + arg(7) + arg(9);
        double d6 = arg(10), dx6, dy6;
        // Just one coordinate of the last step is given. The axis with the larger travel takes d6
        // and the other returns to its start value: with dx = 100 and dy = 5 the last step is (d6,
        // -5). A tie gives d6 to y.
        if (std::fabs(dx) > std::fabs(dy)) {
          dx6 = d6;
          dy6 = -dy;
        } else {
          dx6 = -dx;
          dy6 = d6;
        }
        path_.curve(arg(0), arg(1), arg(2), arg(3), arg(4), arg(5));
        path_.curve(arg(6), arg(7), arg(8), arg(9), dx6, dy6);
        stack_.clear();
        return {};
      }
      case 3: {  // and
        double b = pop(), a = pop();
        return push(a != 0 && b != 0 ? 1 : 0);
      }
      case 4: {  // or
        double b = pop(), a = pop();
        return push(a != 0 || b != 0 ? 1 : 0);
      }
      case 5: return push(pop() == 0 ? 1 : 0);
      case 9: return push(std::fabs(pop()));
      case 10: {
        double b = pop(), a = pop();
        return push(a + b);
      }
      case 11: {
        // The second operand is on top, so b comes off first. Separate declarators run in order;
        // in pop() - pop() the order would be unspecified.
        double b = pop(), a = pop();
        return push(a - b);
      }
      case 12: {
        double b = pop(), a = pop();
        return push(b == 0 ? 0 : a / b);
      }
      case 14: return push(-pop());
      case 15: {
        double b = pop(), a = pop();
        return push(a == b ? 1 : 0);
      }
      case 18: pop(); return {};
      case 20: {  // put
        double i = pop(), v = pop();
        // An index outside 0 to 31 stores nothing, and get gives 0 for it.
        if (i >= 0 && i < 32) transient_[static_cast<size_t>(i)] = v;
        return {};
      }
      case 21: {  // get
        double i = pop();
        return push(i >= 0 && i < 32 ? transient_[static_cast<size_t>(i)] : 0);
      }
      case 22: {  // ifelse
        double v2 = pop(), v1 = pop(), s2 = pop(), s1 = pop();
        return push(v1 <= v2 ? s1 : s2);
      }
      case 23: {
        // A fixed sequence: a glyph must draw the same every time.
        random_ = random_ * 1103515245u + 12345u;
        // The result is above 0 and below 1. random_ starts at 1 in each machine, so the first
        // value is 50880 / 65536, about 0.776.
        return push(((random_ >> 8) % 65535 + 1) / 65536.0);
      }
      case 24: {
        double b = pop(), a = pop();
        return push(a * b);
      }
      case 26: {
        double a = pop();
        return push(a > 0 ? std::sqrt(a) : 0);
      }
      case 27: {
        if (stack_.empty()) return fail(kBadCharstring);
        return push(stack_.back());
      }
      case 28:
        if (n >= 2) std::swap(stack_[n - 1], stack_[n - 2]);
        return {};
      case 29: {  // index
        double i = pop();
        size_t m = stack_.size();
        if (m == 0) return fail(kBadCharstring);
        // 0 copies the top value, and so does a negative index; an index past the bottom copies
        // the bottom value.
        size_t k = i < 0 || !std::isfinite(i) ? 0 : static_cast<size_t>(i);
        return push(k < m ? stack_[m - 1 - k] : stack_[0]);
      }
      case 30: {  // roll
        double jd = pop(), nd = pop();
        if (!std::isfinite(nd) || !std::isfinite(jd) || nd <= 0 || nd > static_cast<double>(stack_.size())) return {};
        size_t count = static_cast<size_t>(nd);
        int64_t j = static_cast<int64_t>(jd) % static_cast<int64_t>(count);
        if (j < 0) j += static_cast<int64_t>(count);
        auto first = stack_.end() - static_cast<ptrdiff_t>(count);
        // Positive j moves values toward the top, and those pushed off it come in at the bottom of
        // the group: a b c with j = 1 becomes c a b.
        std::rotate(first, stack_.end() - j, stack_.end());
        return {};
      }
      default: stack_.clear(); return {};
    }
  }

  // A reference, so the context must outlive the machine.
  const Type2Context& context_;
  uint32_t level_;
  std::vector<Call> calls_;
  std::vector<double> stack_;
  std::array<double, 32> transient_{};
  PathBuilder path_;
  uint32_t operators_ = 0;
  uint32_t hints_ = 0;
  // Stays 0 until a mask operator has hints to count, and is fixed from then on.
  uint32_t mask_bytes_ = 0;
  bool width_taken_ = false;
  uint32_t random_ = 1;
};

// One run of a Type 1 glyph program. Unlike in Type2, moves carry no width, subroutine numbers
// have no bias, and a drawing operator makes a single line or curve. Flex comes as othersubr calls
// around seven moves, which flexing_ turns into collected points.
class Type1 {
 public:
  Type1(const Type1Context& context, uint32_t level) : context_(context), level_(level) {}

  Result<GlyphOutline> run(ByteView charstring) {
    calls_.push_back(Call{charstring, 0});
    while (!calls_.empty()) {
      Call& call = calls_.back();
      if (call.pos >= call.code.size()) {
        calls_.pop_back();
        continue;
      }
      uint8_t b0 = call.code[call.pos++];
      if (b0 >= 32) {
        TARVIK_TRY(number(call, b0));
        continue;
      }
      if (++operators_ > kMaxGlyphOperators) return fail(kTooManyOperators);
      bool done = false;
      TARVIK_TRY(op(call, b0, done));
      if (done) break;
    }
    // Emits no Close: subpaths here are closed just by the program's own operator 9.
    path_.end_open();
    return std::move(path_.out);
  }

 private:
  Status push(double v) {
    // A flex needs 17 values plus the count and number of its othersubr, 19 in all, which fits.
    if (stack_.size() >= 24) return fail(kBadCharstring);
    stack_.push_back(v);
    return {};
  }
  double pop() {
    double v = stack_.empty() ? 0 : stack_.back();
    if (!stack_.empty()) stack_.pop_back();
    return v;
  }
  double arg(size_t i) const { return i < stack_.size() ? stack_[i] : 0; }

  Status number(Call& call, uint8_t b0) {
    ByteView d = call.code;
    size_t& p = call.pos;
    if (b0 <= 246) return push(static_cast<int>(b0) - 139);
    if (b0 <= 250) {
      if (p >= d.size()) return fail(kBadCharstring);
      return push((static_cast<int>(b0) - 247) * 256 + d[p++] + 108);
    }
    if (b0 <= 254) {
      if (p >= d.size()) return fail(kBadCharstring);
      return push(-(static_cast<int>(b0) - 251) * 256 - d[p++] - 108);
    }
    if (p + 4 > d.size()) return fail(kBadCharstring);
    int32_t v = static_cast<int32_t>(uint32_t{d[p]} << 24 | uint32_t{d[p + 1]} << 16 | uint32_t{d[p + 2]} << 8 |
                                     uint32_t{d[p + 3]});
    p += 4;
    // A whole number here, not 16.16 fixed point; fractions come from div, as in 15 10 div for
    // 1.5.
    return push(v);
  }

  Status op(Call& call, uint8_t b0, bool& done) {
    switch (b0) {
      case 1:
      case 3: stack_.clear(); return {};
      case 4:  // vmoveto
        // Inside a flex a move draws nothing and leaves an x, y pair on the stack for flex(), so a
        // 0 goes in under v.
        if (flexing_) {
          double v = pop();
          TARVIK_TRY(push(0));
          return push(v);
        }
        path_.end_open();
        path_.move(0, arg(0));
        stack_.clear();
        return {};
      case 22:  // hmoveto
        // The x is already on the stack, and the 0 on top completes the pair.
        if (flexing_) return push(0);
        path_.end_open();
        path_.move(arg(0), 0);
        stack_.clear();
        return {};
      case 21:  // rmoveto
        if (flexing_) return {};
        path_.end_open();
        path_.move(arg(0), arg(1));
        stack_.clear();
        return {};
      case 5:
        path_.line(arg(0), arg(1));
        stack_.clear();
        return {};
      case 6:
        path_.line(arg(0), 0);
        stack_.clear();
        return {};
      case 7:
        path_.line(0, arg(0));
        stack_.clear();
        return {};
      case 8:
        path_.curve(arg(0), arg(1), arg(2), arg(3), arg(4), arg(5));
        stack_.clear();
        return {};
      case 30:  // vhcurveto
        path_.curve(0, arg(0), arg(1), arg(2), arg(3), 0);
        stack_.clear();
        return {};
      case 31:  // hvcurveto
        path_.curve(arg(0), 0, arg(1), arg(2), 0, arg(3));
        stack_.clear();
        return {};
      case 9:
        path_.close();
        stack_.clear();
        return {};
      case 10: {  // callsubr
        double n = pop();
        const std::vector<Bytes>* subrs = context_.subrs;
        if (!subrs || !std::isfinite(n) || n < 0 || n >= static_cast<double>(subrs->size()))
          return fail(kBadCharstring);
        if (calls_.size() > kMaxSubroutineNesting) return fail(kSubrsTooDeep);
        calls_.push_back(Call{ByteView((*subrs)[static_cast<size_t>(n)]), 0});
        return {};
      }
      case 11: calls_.pop_back(); return {};
      case 13:  // hsbw
        // The side bearing sets the x where the glyph starts, and is kept because seac needs it to
        // place the accent. The width in arg(1) is not used.
        sbx_ = arg(0);
        path_.x = sbx_;
        stack_.clear();
        return {};
      case 14:  // endchar
        path_.end_open();
        stack_.clear();
        done = true;
        return {};
      case 12: {
        if (call.pos >= call.code.size()) return fail(kBadCharstring);
        return escape(call.code[call.pos++]);
      }
      default: stack_.clear(); return {};
    }
  }

  Status escape(uint8_t b1) {
    switch (b1) {
      case 6: {  // seac
        // Read out before the clear, since arg would give 0 afterwards.
        double asb = arg(0), adx = arg(1), ady = arg(2), bchar = arg(3), achar = arg(4);
        stack_.clear();
        if (!context_.accent) return {};
        auto base = context_.accent(static_cast<int>(bchar), level_ + 1);
        if (!base.ok()) return base.failure();
        auto accent = context_.accent(static_cast<int>(achar), level_ + 1);
        if (!accent.ok()) return accent.failure();
        append_outline(path_.out, *base, 0, 0);
        // adx is measured between side bearings, so the accent's own is taken off: adx = 100, sbx_
        // = 50 and asb = 30 move it by 120.
        append_outline(path_.out, *accent, adx + sbx_ - asb, ady);
        return {};
      }
      case 7:  // sbw
        sbx_ = arg(0);
        path_.x = arg(0);
        path_.y = arg(1);
        stack_.clear();
        return {};
      case 12: {  // div
        double b = pop(), a = pop();
        return push(b == 0 ? 0 : a / b);
      }
      case 16: {  // callothersubr
        // The number is on top with the argument count below it; taking both leaves the arguments
        // themselves on top.
        double index = pop(), count = pop();
        if (index == 0 && count == 3) return flex();
        if (index == 1 && count == 0) flexing_ = true;
        // Other subroutines (2 inside flex, 3 hint replacement, counters) leave their
        // arguments for the pops that follow.
        return {};
      }
      // With this, 5 1 3 callothersubr pop callsubr calls subroutine 5.
      case 17: return {};  // pop: the value stays for the next operator
      case 33:             // setcurrentpoint
        // After a flex these are the final_x and final_y that flex() pushed.
        path_.x = arg(stack_.size() >= 2 ? stack_.size() - 2 : 0);
        path_.y = stack_.empty() ? 0 : stack_.back();
        stack_.clear();
        return {};
      default: stack_.clear(); return {};
    }
  }

  // The end of a flex: seven points collected from the moves, drawn as two curves.
  Status flex() {
    flexing_ = false;
    if (stack_.size() < 17) return fail(kBadCharstring);
    double final_y = pop(), final_x = pop();
    // One value lies between the seven pairs and the end point; it is dropped.
    pop();
    // Counted from the top, so values below the 14 are left alone.
    size_t b = stack_.size() - 14;
    const double* v = stack_.data() + b;
    double rpx = v[0], rpy = v[1];
    // The first pair leads to a reference point that is not on the curve, and the second is
    // relative to it, so they are added: (10, 0) and (5, 3) put the first control point at (15, 3)
    // from the start.
    path_.curve(v[2] + rpx, v[3] + rpy, v[4], v[5], v[6], v[7]);
    path_.curve(v[8], v[9], v[10], v[11], v[12], v[13]);
    // v points into stack_, so the resize and the pushes must come after both curves.
    stack_.resize(b);
    TARVIK_TRY(push(final_x));
    return push(final_y);
  }

  const Type1Context& context_;
  uint32_t level_;
  std::vector<Call> calls_;
  std::vector<double> stack_;
  PathBuilder path_;
  uint32_t operators_ = 0;
  double sbx_ = 0;
  bool flexing_ = false;
};

}  // namespace

// coords holds x, y pairs whatever the op, so one loop shifts all points and ops are copied as
// they are. out and part must be different objects, because a vector cannot insert its own range
// into itself.
void append_outline(GlyphOutline& out, const GlyphOutline& part, double dx, double dy) {
  out.ops.insert(out.ops.end(), part.ops.begin(), part.ops.end());
  for (size_t i = 0; i < part.coords.size(); i += 2) {
    out.coords.push_back(part.coords[i] + dx);
    out.coords.push_back(part.coords[i + 1] + dy);
  }
}

Result<GlyphOutline> run_type2(ByteView charstring, const Type2Context& context, uint32_t level) {
  // Accents ask for level_ + 1, so a glyph that names itself as its accent ends here, as long as
  // the callback passes the level on.
  if (level > kMaxCompositeLevels) return fail(kSubrsTooDeep);
  Type2 machine(context, level);
  return machine.run(charstring);
}

Result<GlyphOutline> run_type1(ByteView charstring, const Type1Context& context, uint32_t level) {
  if (level > kMaxCompositeLevels) return fail(kSubrsTooDeep);
  Type1 machine(context, level);
  return machine.run(charstring);
}

}  // namespace tarvik::fontprog
