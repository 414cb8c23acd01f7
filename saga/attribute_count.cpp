// The attributes of each start tag, counted on the document's bytes.
#include "saga/attribute_count.h"

#include <algorithm>
#include <cstring>

#include "text/text.h"

namespace brivasto::sagadoc {

namespace {

// Only this many ASCII bytes of a tag's name are kept, for the message that names the element.
constexpr std::size_t kElementNameKept = 64;

bool IsNameEnd(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>';
}

}  // namespace

bool AttributeCount::Feed(std::string_view bytes) {
  // Once a tag is over the limit, every later chunk is refused too.
  if (over_) return false;
  if (units_ == Units::kByte) return FeedBytes(bytes);
  // UTF-16: each unit of ASCII as its byte, every other unit as one byte
  // outside ASCII; the markup the count looks at is all ASCII.
  units8_.clear();
  std::size_t at = 0;
  const auto unit = [&](unsigned first, unsigned second) {
    const unsigned value = units_ == Units::kUtf16LE ? first | second << 8 : first << 8 | second;
    // Narrowing makes one char per unit, so offsets in units8_ count units. Little-endian bytes 3C
    // 00 become '<'. Any unit from 0x80 up becomes 0x80, which matches no markup byte the count
    // looks for.
    units8_.push_back(value < 0x80 ? static_cast<char>(value) : '\x80');
  };
  // A unit cut in two by the previous chunk is completed with this chunk's first byte.
  if (pending_ >= 0 && !bytes.empty()) {
    unit(static_cast<unsigned>(pending_), static_cast<unsigned char>(bytes[0]));
    pending_ = -1;
    at = 1;
  }
  for (; at + 1 < bytes.size(); at += 2) {
    unit(static_cast<unsigned char>(bytes[at]), static_cast<unsigned char>(bytes[at + 1]));
  }
  // An odd byte at the end is held until the next chunk.
  if (at < bytes.size()) pending_ = static_cast<unsigned char>(bytes[at]);
  return FeedBytes(units8_);
}

bool AttributeCount::FeedBytes(std::string_view bytes) {
  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  const char* at = begin;
  // Moves `at` just past the next `c`; false when the bytes end first.
  const auto pastNext = [&](char c) {
    const void* found = std::memchr(at, c, static_cast<std::size_t>(end - at));
    at = found != nullptr ? static_cast<const char*>(found) + 1 : end;
    return found != nullptr;
  };
  while (at < end) {
    // The states most bytes are read in skip ahead in loops of their own:
    // text, end tags, a start tag's name and attributes, an attribute's value.
    if (state_ == State::kText) {
      if (!pastNext('<')) break;
      state_ = State::kOpen;
      // `at` is already past the '<', hence the -1. With 100 units fed before and the '<' at
      // offset 5, tagUnit_ is 105.
      tagUnit_ = fed_ + static_cast<std::uint64_t>(at - 1 - begin);
    } else if (state_ == State::kEndTag) {
      if (pastNext('>')) state_ = State::kText;
    } else if (state_ == State::kTag) {
      // A quoted value left open at the end of the previous chunk is finished first.
      if (quote_ != 0) {
        if (!pastNext(quote_)) break;
        quote_ = 0;
      }
      for (; at < end; ++at) {
        const char c = *at;
        // After a quote opens, the loop breaks, and the next pass skips to the closing quote. An
        // '=' or '>' inside a value is therefore never counted.
        if (c == '"' || c == '\'') {
          quote_ = c;
          ++at;
          break;
        }
        // Each '=' outside quotes counts as one attribute, and count_ restarts with each start
        // tag's name. The 10,001st '=' stops the count before fed_ moves, so tagUnit_ still points
        // at this tag.
        if (c == '=' && ++count_ > kMaxAttributes) {
          over_ = true;
          return false;
        }
        if (c == '>') {
          state_ = State::kText;
          ++at;
          break;
        }
      }
    } else if (state_ == State::kName) {
      for (; at < end && !IsNameEnd(*at); ++at) {
        if (element_.size() < kElementNameKept && static_cast<unsigned char>(*at) < 0x80) {
          element_ += *at;
        }
      }
      // A name cut by the chunk's end continues in kName with the next chunk.
      if (at == end) break;
      state_ = State::kTag;
      quote_ = 0;
    } else {
      // Every other state reads one byte at a time.
      Step(*at++);
    }
  }
  fed_ += bytes.size();
  return true;
}

void AttributeCount::Step(char c) {
  switch (state_) {
    case State::kOpen:
      if (c == '!') {
        state_ = State::kBang;
      } else if (c == '?') {
        state_ = State::kInstruction;
        run_ = 0;
      } else if (c == '/') {
        state_ = State::kEndTag;
      } else {
        state_ = State::kName;
        count_ = 0;
        // Any other byte starts a start tag, and that byte is the first of its name.
        element_.assign(1, c);
      }
      break;
    case State::kBang:
      if (c == '-') {
        state_ = State::kBangDash;
      } else if (c == '[') {
        state_ = State::kCdataOpen;
        run_ = 0;
      } else {
        state_ = State::kDeclaration;
        depth_ = 0;
        quote_ = 0;
        // The byte is read again as part of the declaration, so a quote or '[' in that first
        // position still counts.
        Step(c);
      }
      break;
    case State::kBangDash:
      // The byte after "<!-" is taken as the second '-' without being checked.
      state_ = State::kComment;
      afterComment_ = State::kText;
      run_ = 0;
      break;
    case State::kComment:
      // run_ counts the dashes in a row, so "-->" ends the comment, and so do more dashes before
      // '>'.
      if (c == '>' && run_ >= 2) {
        state_ = afterComment_;
      } else {
        run_ = c == '-' ? run_ + 1 : 0;
      }
      break;
    case State::kCdataOpen:
      // "<![" then "CDATA[": whatever else follows is the parser's error.
      if (++run_ == 6) {
        state_ = State::kCdata;
        run_ = 0;
      }
      break;
    case State::kCdata:
      if (c == '>' && run_ >= 2) {
        state_ = State::kText;
      } else {
        run_ = c == ']' ? run_ + 1 : 0;
      }
      break;
    case State::kDeclaration:
      if (quote_ != 0) {
        if (c == quote_) quote_ = 0;
      } else if (c == '"' || c == '\'') {
        quote_ = c;
      } else if (c == '[') {
        ++depth_;
      } else if (c == ']') {
        // A '>' ends the declaration only when no internal subset bracket is open.
        if (depth_ > 0) --depth_;
      } else if (c == '<') {
        // Inside a declaration, only "<!--" comments are told apart; they return to the
        // declaration through afterComment_.
        state_ = State::kInnerOpen;
      } else if (c == '>' && depth_ == 0) {
        state_ = State::kText;
      }
      break;
    case State::kInnerOpen:
      state_ = State::kDeclaration;
      if (c == '!') {
        state_ = State::kInnerBang;
      } else {
        Step(c);
      }
      break;
    case State::kInnerBang:
      state_ = State::kDeclaration;
      if (c == '-') {
        state_ = State::kInnerBangDash;
      } else {
        Step(c);
      }
      break;
    case State::kInnerBangDash:
      state_ = State::kComment;
      afterComment_ = State::kDeclaration;
      run_ = 0;
      break;
    case State::kInstruction:
      // run_ is 1 only when the byte before was '?', so "?>" ends the instruction.
      if (c == '>' && run_ == 1) {
        state_ = State::kText;
      } else {
        run_ = c == '?' ? 1 : 0;
      }
      break;
    case State::kText:
    case State::kEndTag:
    case State::kName:
    case State::kTag:
      // FeedBytes never hands these states to Step.
      break;  // read in FeedBytes' own loops
  }
}

std::size_t AttributeCount::LinesBefore(std::string_view bytes, std::uint64_t units,
                                        std::uint64_t& unit) const {
  const std::size_t width = units_ == Units::kByte ? 1 : 2;
  std::size_t lines = 0;
  // The loop stops at unit number `units` or at the end of `bytes`. Because `unit` is advanced,
  // the caller can go on with the next chunk.
  for (std::size_t at = 0; unit < units && at + width <= bytes.size(); at += width, ++unit) {
    // In UTF-16 a line break is unit 0x000A, with its zero byte after or before it according to
    // byte order.
    const bool newline = width == 1                  ? bytes[at] == '\n'
                         : units_ == Units::kUtf16LE ? bytes[at] == '\n' && bytes[at + 1] == '\0'
                                                     : bytes[at] == '\0' && bytes[at + 1] == '\n';
    lines += newline;
  }
  return lines;
}

void AttributeCount::ThrowOverLimit(const std::string& name, std::size_t line) const {
  // The message gives the kept element name, the line and the limit, and says nothing was changed.
  throw TransferError("El archivo " + name + " no se admite: el elemento <" + element_ +
                      "> de la línea " + std::to_string(line) + " tiene más de " +
                      std::to_string(kMaxAttributes) +
                      " atributos, muchos más de los que tiene un elemento de un documento SAGA. " +
                      "No se ha cambiado nada.");
}

}  // namespace brivasto::sagadoc
