// A pull tokenizer of JSON text read from a file a piece at a time, for the exchange
// format of the command-line disk analysers (core/NcduImport.h).
//
// Bounded: it never recurses; the nesting it checks is one byte per open array or object
// (so memory follows what was read), a text keeps at most the limit given (the rest is
// read and dropped, with Truncated() set), and the file is read through one buffer. Names
// may be any bytes: escapes are decoded (\uXXXX to UTF-8, a lone surrogate to U+FFFD) and
// bytes that are no valid UTF-8 are kept as they are. The structure is checked as the
// tokens come (commas, colons, keys, nesting, one value at the top); the first fault ends
// the reading with one reason that names its byte offset.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel {

class JsonTokenizer {
 public:
  enum class Token : uint8_t {
    ArrayBegin,
    ArrayEnd,
    ObjectBegin,
    ObjectEnd,
    Key,     // an object's key: Text()
    String,  // Text()
    Number,  // Number(), Negative(), Whole()
    True,
    False,
    Null,
    End,    // the top value ended and only white space followed
    Error,  // Reason()
  };

  // Reads file (left open; the caller closes it) from its current position, which is
  // taken to be byte offset `start` of the file. textLimit bounds each text kept.
  JsonTokenizer(std::FILE* file, uint64_t start, std::size_t textLimit);

  Token Next();

  // The last key's or text's bytes, valid until the next call of Next or SkipValue.
  std::string_view Text() const { return view_; }
  // A text longer than the limit: Text() holds its first textLimit bytes.
  bool Truncated() const { return truncated_; }
  // A number's integer part, saturating at 2^64 - 1 (Saturated() then).
  uint64_t Number() const { return number_; }
  bool Saturated() const { return saturated_; }
  bool Negative() const { return negative_; }
  // No fraction and no exponent.
  bool Whole() const { return whole_; }
  // The byte offset of the last token's first byte.
  uint64_t TokenOffset() const { return tokenAt_; }
  // The bytes read from the file so far.
  uint64_t BytesRead() const { return fileAt_; }
  // How deep the last token lies (0 at the top; an array's begin is at its parent's depth).
  std::size_t Depth() const { return stack_.size(); }
  const std::string& Reason() const { return reason_; }

  // Skips the value whose first token was just read (nothing for a scalar), iteratively.
  // False on an error.
  bool SkipValue(Token first);

 private:
  enum class Expect : uint8_t { Value, ValueOrClose, Comma, Key, KeyOrClose, Colon, Nothing };
  int Peek();
  int Get();
  Token Fail(const std::string& why);
  Token ReadString(Token kind);
  Token ReadNumber();
  Token ReadWord(const char* word, Token kind);
  // After a value: what may follow.
  void ValueDone();
  void AppendUtf8(uint32_t code);

  std::FILE* file_;
  std::unique_ptr<char[]> buf_;
  std::size_t len_ = 0, pos_ = 0;
  uint64_t bufAt_;  // file offset of buf_[0]
  uint64_t fileAt_;
  std::size_t textLimit_;
  std::vector<uint8_t> stack_;  // '[' or '{' per open container
  Expect expect_ = Expect::Value;
  bool failed_ = false;
  std::string text_;       // a text with escapes or cut by the buffer's end, decoded
  std::string_view view_;  // Text(): in buf_ for a plain text read whole, else text_
  bool truncated_ = false;
  uint64_t number_ = 0;
  bool saturated_ = false, negative_ = false, whole_ = true;
  uint64_t tokenAt_ = 0;
  std::string reason_;
};

}  // namespace ambrel
