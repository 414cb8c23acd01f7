// saga/attribute_count.h (private to saga/): the attributes of each start
// tag counted as a document's bytes go to the parser. libxml2 compares each
// attribute of a tag with every one before it, so the time of one tag grows
// with the square of its attributes (100,000 take seconds, a million hours);
// no SAGA element has more than a handful, and a tag over the limit is
// refused before the parser reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "saga/prologue.h"

namespace brivasto::sagadoc {

class AttributeCount {
 public:
  static constexpr std::size_t kMaxAttributes = 10000;

  explicit AttributeCount(Units units) : units_(units) {}

  // Reads the next bytes of the document; false once a start tag holds
  // more than kMaxAttributes attributes (the bytes after it are not read).
  bool Feed(std::string_view bytes);

  // The tag over the limit: where its "<" is, counted in the document's
  // units of markup (bytes, or UTF-16 units, a byte order mark included).
  std::uint64_t TagUnit() const { return tagUnit_; }
  std::size_t UnitWidth() const { return units_ == Units::kByte ? 1 : 2; }
  // The line breaks in `bytes`, the document's next bytes whose first unit
  // is the document's unit number `unit`, before unit number `units`;
  // `unit` moves past the units read. The line of the tag is one more than
  // the breaks before TagUnit(): counted only once a tag is refused, so
  // that the bytes of every document read are not looked at twice.
  std::size_t LinesBefore(std::string_view bytes, std::uint64_t units, std::uint64_t& unit) const;

  // Throws the message for the tag over the limit, on line `line` of the
  // file `name`.
  [[noreturn]] void ThrowOverLimit(const std::string& name, std::size_t line) const;

 private:
  enum class State {
    kText,
    kOpen,           // after "<"
    kBang,           // after "<!"
    kBangDash,       // after "<!-"
    kComment,        // inside "<!--", until "-->"
    kCdataOpen,      // after "<![", reading "CDATA["
    kCdata,          // until "]]>"
    kDeclaration,    // "<!DOCTYPE" and the like, with its internal subset
    kInnerOpen,      // "<" inside a declaration
    kInnerBang,      // "<!" inside a declaration
    kInnerBangDash,  // "<!-" inside a declaration
    kInstruction,    // "<?", until "?>"
    kEndTag,         // "</", until ">"
    kName,           // a start tag's name
    kTag,            // a start tag, after its name
  };

  // The bytes as units of one byte each (UTF-16 already narrowed).
  bool FeedBytes(std::string_view bytes);
  // One byte in the states FeedBytes does not skip through itself.
  void Step(char c);

  Units units_;
  State state_ = State::kText;
  State afterComment_ = State::kText;
  char quote_ = 0;             // the quote a value or literal is open with
  std::size_t run_ = 0;        // "-" or "]" in a row; letters of "CDATA[" read
  std::size_t depth_ = 0;      // "[" open in a declaration
  std::size_t count_ = 0;      // attributes of the open start tag
  std::uint64_t fed_ = 0;      // units read before the current bytes
  std::uint64_t tagUnit_ = 0;  // where the open tag's "<" is
  std::string element_;
  bool over_ = false;
  int pending_ = -1;  // the first byte of a UTF-16 unit cut by a chunk's end
  std::string units8_;
};

}  // namespace brivasto::sagadoc
