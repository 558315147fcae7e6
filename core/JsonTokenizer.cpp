/*
 * Implements the tokenizer as a state machine driven by Next, where expect_ says what may follow
 * the last token and stack_ holds one byte per open array or object. Peek and Get feed bytes from
 * the single buffer and refill it once it is used up. ReadString and ReadNumber read one scalar
 * and then call ValueDone to set the next state. Fail keeps the first reason and makes every later
 * Next return Error. A plain text read whole is shown in place in buf_, so Text() lasts only until
 * the next refill, that is, until the next Next.
 */
#include "core/JsonTokenizer.h"

#include <cstring>

namespace ambrel {

namespace {
// 262144 bytes per fread.
constexpr std::size_t kBufferSize = std::size_t{1} << 18;

bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether a byte ends a text's plain run: a quote, a backslash or a control byte.
bool EndsPlainRun(unsigned char b) { return b == '"' || b == '\\' || b < 0x20; }

// Whether any of the 8 bytes of v ends a plain run (exact for "any": the borrows of the
// subtractions only reach bytes above one that matched).
bool AnyEndsPlainRun(uint64_t v) {
  // A byte matching the quote or backslash turns to zero after the XOR, and anyZero sets its high
  // bit. below20 sets it for bytes under 0x20: 0x1F minus 0x20 borrows to 0xFF, and ~0x1F keeps
  // bit 7. Bytes of 0x80 and up are masked off by ~v.
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  auto anyZero = [](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const uint64_t below20 = (v - kOnes * 0x20) & ~v & kHighs;
  return (anyZero(v ^ (kOnes * '"')) | anyZero(v ^ (kOnes * '\\')) | below20) != 0;
}

// The end of the plain run of bytes from p (before end): 8 bytes at a time, then byte by byte.
const unsigned char* PlainRunEnd(const unsigned char* p, const unsigned char* end) {
  // memcpy avoids an unaligned load; byte order does not matter because only "any" is asked. The
  // word holding the stop byte is rescanned byte by byte below.
  while (end - p >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if (AnyEndsPlainRun(v)) break;
    p += 8;
  }
  while (p < end && !EndsPlainRun(*p)) ++p;
  return p;
}

// -1 for anything else, the end of the file (-1) included, so hex4 fails on a short escape.
int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Example: a tab shows as "byte 0x09", a space as "byte 0x20".
std::string Shown(int c) {
  if (c < 0) return "the end of the file";
  if (c >= 0x21 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  char b[16];
  std::snprintf(b, sizeof b, "byte 0x%02x", c);
  return b;
}
}  // namespace

// bufAt_ and fileAt_ both start at start, so every offset reported counts from the file's
// beginning.
JsonTokenizer::JsonTokenizer(std::FILE* file, uint64_t start, std::size_t textLimit)
    : file_(file), buf_(new char[kBufferSize]), bufAt_(start), fileAt_(start), textLimit_(textLimit) {}

// When the buffer is used up, bufAt_ moves past it and it is refilled. At the end of the file or
// on a read error len_ stays 0, so every later Peek tries the read again and returns -1.
int JsonTokenizer::Peek() {
  if (pos_ == len_) {
    bufAt_ += len_;
    pos_ = 0;
    len_ = std::fread(buf_.get(), 1, kBufferSize, file_);
    fileAt_ += len_;
    if (len_ == 0) return -1;
  }
  return static_cast<unsigned char>(buf_[pos_]);
}

// Advances only when a byte was there, so the end of the file keeps returning -1.
int JsonTokenizer::Get() {
  const int c = Peek();
  if (c >= 0) ++pos_;
  return c;
}

// The offset is bufAt_ + pos_; callers step pos_ back first so that it names the offending byte. A
// read error replaces the syntax reason, since a failed fread looks like the end of the file.
JsonTokenizer::Token JsonTokenizer::Fail(const std::string& why) {
  if (!failed_) {
    failed_ = true;
    reason_ = why + " at byte " + std::to_string(bufAt_ + pos_);
    if (std::ferror(file_)) reason_ = "the file cannot be read at byte " + std::to_string(bufAt_ + pos_);
  }
  return Token::Error;
}

void JsonTokenizer::ValueDone() { expect_ = stack_.empty() ? Expect::Nothing : Expect::Comma; }

JsonTokenizer::Token JsonTokenizer::Next() {
  if (failed_) return Token::Error;
  for (;;) {
    int c = Peek();
    while (IsSpace(c)) {
      ++pos_;
      c = Peek();
    }
    tokenAt_ = bufAt_ + pos_;
    // The end is fine only after the top value; an empty or all-space file gets its own reason.
    if (c < 0) {
      if (expect_ == Expect::Nothing) return Token::End;
      return Fail(stack_.empty() && expect_ == Expect::Value ? "the file holds no JSON value"
                                                             : "the file ends inside the JSON text");
    }
    switch (expect_) {
      case Expect::Nothing: return Fail("text follows the JSON value (" + Shown(c) + ")");
      case Expect::Comma:
        ++pos_;
        // A comma leads to Value or Key, not the ...OrClose states, so "[1,]" and "{"a":1,}" fail.
        if (c == ',') {
          expect_ = stack_.back() == '[' ? Expect::Value : Expect::Key;
          continue;
        }
        if (c == (stack_.back() == '[' ? ']' : '}')) {
          const bool array = stack_.back() == '[';
          stack_.pop_back();
          ValueDone();
          return array ? Token::ArrayEnd : Token::ObjectEnd;
        }
        // Steps back over the byte taken above, for Fail's offset.
        --pos_;
        return Fail("expected ',' or the end of the " + std::string(stack_.back() == '[' ? "array" : "object") +
                    ", found " + Shown(c));
      case Expect::Colon:
        if (c != ':') return Fail("expected ':' after a key, found " + Shown(c));
        ++pos_;
        expect_ = Expect::Value;
        continue;
      case Expect::Key:
      // KeyOrClose holds only right after '{', which lets "{}" close at once.
      case Expect::KeyOrClose:
        if (c == '}' && expect_ == Expect::KeyOrClose) {
          ++pos_;
          stack_.pop_back();
          ValueDone();
          return Token::ObjectEnd;
        }
        if (c != '"') return Fail("expected a key, found " + Shown(c));
        ++pos_;
        return ReadString(Token::Key);
      case Expect::Value:
      case Expect::ValueOrClose:
        if (c == ']' && expect_ == Expect::ValueOrClose) {
          ++pos_;
          stack_.pop_back();
          ValueDone();
          return Token::ArrayEnd;
        }
        ++pos_;
        if (c == '[') {
          stack_.push_back('[');
          expect_ = Expect::ValueOrClose;
          return Token::ArrayBegin;
        }
        if (c == '{') {
          stack_.push_back('{');
          expect_ = Expect::KeyOrClose;
          return Token::ObjectBegin;
        }
        if (c == '"') return ReadString(Token::String);
        // The sign or first digit is left for ReadNumber to read.
        if (c == '-' || (c >= '0' && c <= '9')) {
          --pos_;
          return ReadNumber();
        }
        if (c == 't') return ReadWord("rue", Token::True);
        if (c == 'f') return ReadWord("alse", Token::False);
        if (c == 'n') return ReadWord("ull", Token::Null);
        --pos_;
        return Fail("expected a value, found " + Shown(c));
    }
  }
}

JsonTokenizer::Token JsonTokenizer::ReadWord(const char* word, Token kind) {
  for (const char* w = word; *w; ++w)
    if (Get() != static_cast<unsigned char>(*w)) return Fail("a misspelt true, false or null");
  const int c = Peek();
  // Rejects words run on into letters or digits, such as "nullx" or "true1".
  if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return Fail("a misspelt true, false or null");
  ValueDone();
  return kind;
}

// Example: U+00E9 gives 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9. Bytes past textLimit_ are dropped one
// by one, so a cut can split a multi-byte character.
void JsonTokenizer::AppendUtf8(uint32_t code) {
  char b[4];
  std::size_t n;
  if (code < 0x80) {
    b[0] = static_cast<char>(code);
    n = 1;
  } else if (code < 0x800) {
    b[0] = static_cast<char>(0xC0 | (code >> 6));
    b[1] = static_cast<char>(0x80 | (code & 0x3F));
    n = 2;
  } else if (code < 0x10000) {
    b[0] = static_cast<char>(0xE0 | (code >> 12));
    b[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    b[2] = static_cast<char>(0x80 | (code & 0x3F));
    n = 3;
  } else {
    b[0] = static_cast<char>(0xF0 | (code >> 18));
    b[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    b[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    b[3] = static_cast<char>(0x80 | (code & 0x3F));
    n = 4;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (text_.size() < textLimit_)
      text_.push_back(b[i]);
    else
      truncated_ = true;
  }
}

JsonTokenizer::Token JsonTokenizer::ReadString(Token kind) {
  // Reset for each text, so Truncated() describes the last one only.
  truncated_ = false;
  // The usual text: plain bytes up to its quote, all in the buffer. Text() shows them there.
  if (pos_ < len_) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(buf_.get());
    const unsigned char* e = PlainRunEnd(bytes + pos_, bytes + len_);
    const std::size_t size = static_cast<std::size_t>(e - bytes) - pos_;
    // Needs the closing quote inside this buffer and a size within the limit. pos_ then steps past
    // the quote.
    if (e < bytes + len_ && *e == '"' && size <= textLimit_) {
      view_ = std::string_view(buf_.get() + pos_, size);
      pos_ += size + 1;
      if (kind == Token::Key)
        expect_ = Expect::Colon;
      else
        ValueDone();
      return kind;
    }
  }
  text_.clear();
  for (;;) {
    // The plain bytes up to the next quote, backslash or control byte, in one step.
    if (pos_ < len_) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(buf_.get());
      const std::size_t e = static_cast<std::size_t>(PlainRunEnd(bytes + pos_, bytes + len_) - bytes);
      // text_ never grows past textLimit_, so room cannot wrap.
      const std::size_t room = textLimit_ - text_.size();
      const std::size_t take = e - pos_ < room ? e - pos_ : room;
      text_.append(buf_.get() + pos_, take);
      if (take < e - pos_) truncated_ = true;
      pos_ = e;
    }
    const int c = Get();
    if (c < 0) return Fail("the file ends inside a text");
    if (c == '"') break;
    if (c < 0x20) {
      // Steps back so the error offset names the control byte.
      --pos_;
      return Fail("a control byte inside a text");
    }
    if (c != '\\') {
      --pos_;  // an empty stretch at the buffer's end: read on
      if (Peek() < 0) return Fail("the file ends inside a text");
      continue;
    }
    const int e = Get();
    uint32_t code = 0;
    switch (e) {
      case '"': code = '"'; break;
      case '\\': code = '\\'; break;
      case '/': code = '/'; break;
      case 'b': code = '\b'; break;
      case 'f': code = '\f'; break;
      case 'n': code = '\n'; break;
      case 'r': code = '\r'; break;
      case 't': code = '\t'; break;
      case 'u': {
        auto hex4 = [this](uint32_t& v) {
          v = 0;
          for (int i = 0; i < 4; ++i) {
            const int h = HexValue(Get());
            if (h < 0) return false;
            v = v * 16 + static_cast<uint32_t>(h);
          }
          return true;
        };
        if (!hex4(code)) return Fail("a \\u escape without four hex digits");
        if (code >= 0xD800 && code < 0xDC00) {
          // A high surrogate: a low one must follow, else the character is replaced.
          if (Peek() == '\\') {
            ++pos_;
            if (Get() != 'u') return Fail("a high surrogate followed by another escape");
            uint32_t low;
            if (!hex4(low)) return Fail("a \\u escape without four hex digits");
            if (low >= 0xDC00 && low < 0xE000) {
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else {
              // The unpaired high surrogate becomes U+FFFD. The second escape is kept unless it is
              // itself a surrogate, which also becomes U+FFFD.
              AppendUtf8(0xFFFD);
              code = low >= 0xD800 && low < 0xE000 ? 0xFFFD : low;
            }
          } else {
            code = 0xFFFD;
          }
        } else if (code >= 0xDC00 && code < 0xE000) {
          code = 0xFFFD;
        }
        break;
      }
      default: --pos_; return Fail("an unknown escape " + Shown(e) + " in a text");
    }
    AppendUtf8(code);
  }
  // The decoded text lives in text_, which stays valid until the next ReadString clears it.
  view_ = text_;
  if (kind == Token::Key)
    expect_ = Expect::Colon;
  else
    ValueDone();
  return kind;
}

// Only the integer part is built. A fraction or exponent is checked for digits, skipped, and
// clears whole_.
JsonTokenizer::Token JsonTokenizer::ReadNumber() {
  number_ = 0;
  saturated_ = negative_ = false;
  whole_ = true;
  if (Peek() == '-') {
    negative_ = true;
    ++pos_;
  }
  int c = Peek();
  if (c < '0' || c > '9') return Fail("a number without digits");
  const bool leadingZero = c == '0';
  int digits = 0;
  // The outer loop peeks again after each refill, so a number cut by the buffer's end goes on in
  // the next buffer.
  while (c >= '0' && c <= '9') {
    // The digits in the buffer in one run; 19 digits cannot overflow, more are checked.
    while (pos_ < len_) {
      const unsigned d = static_cast<unsigned char>(buf_[pos_]) - unsigned{'0'};
      if (d > 9) break;
      // 19 digits reach at most 9999999999999999999, under 2^64 - 1. Past that, a digit that would
      // overflow saturates, and saturated_ stops any later growth: "18446744073709551616" gives
      // UINT64_MAX.
      if (digits < 19) {
        number_ = number_ * 10 + d;
      } else if (number_ > (UINT64_MAX - d) / 10) {
        number_ = UINT64_MAX;
        saturated_ = true;
      } else if (!saturated_) {
        number_ = number_ * 10 + d;
      }
      ++digits;
      ++pos_;
    }
    c = Peek();
  }
  // digits counts the leading zero too, so "0" and "-0" pass and "01" fails.
  if (leadingZero && digits > 1) return Fail("a number with a leading zero");
  if (c == '.') {
    whole_ = false;
    ++pos_;
    c = Peek();
    if (c < '0' || c > '9') return Fail("a number without digits after its point");
    while (c >= '0' && c <= '9') {
      ++pos_;
      c = Peek();
    }
  }
  if (c == 'e' || c == 'E') {
    whole_ = false;
    ++pos_;
    c = Peek();
    if (c == '+' || c == '-') {
      ++pos_;
      c = Peek();
    }
    if (c < '0' || c > '9') return Fail("a number without digits in its exponent");
    while (c >= '0' && c <= '9') {
      ++pos_;
      c = Peek();
    }
  }
  ValueDone();
  return Token::Number;
}

bool JsonTokenizer::SkipValue(Token first) {
  // A scalar's token already consumed it. Error and End are not values.
  if (first != Token::ArrayBegin && first != Token::ObjectBegin) return first != Token::Error && first != Token::End;
  // The depth before the container opened; Next runs until the matching close pops back to it.
  // This must come right after the begin token, while stack_ holds it.
  const std::size_t depth = stack_.size() - 1;
  while (stack_.size() > depth) {
    const Token t = Next();
    if (t == Token::Error || t == Token::End) return false;
  }
  return true;
}

}  // namespace ambrel
