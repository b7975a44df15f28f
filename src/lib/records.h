// What the result objects hold: identifier texts, by value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "idgen/cuid.h"
#include "idgen/sizes.h"

namespace zavrik {

// One identifier, held inline: a SingleResult costs one allocation, the
// Python object's own.
struct cuid_text {
  std::uint8_t size = 0;
  std::array<char, idgen::kMaxCuidChars> chars;

  std::string_view view() const { return {chars.data(), size}; }
};

// The record of a SingleResult.
struct single_result {
  cuid_text result;
};

// Identifiers of one length side by side in one block: entry i is a length
// byte and then room for the longest text that len can give. No allocation
// per identifier, and a worker writes only its own entries.
class cuid_block {
 public:
  cuid_block() = default;
  // Fails (panic) when the memory cannot be had; count entries are then
  // not reserved and nothing else is kept.
  cuid_block(std::uint64_t count, std::uint16_t len);

  cuid_block(cuid_block&&) noexcept = default;
  cuid_block& operator=(cuid_block&&) noexcept = default;
  cuid_block copy() const;

  std::uint64_t size() const { return count_; }
  std::string_view operator[](std::uint64_t index) const {
    const char* entry = bytes_.get() + index * stride_;
    return {entry + 1, static_cast<unsigned char>(entry[0])};
  }
  // Makes the identifier for entry index on the calling thread.
  void make(std::uint64_t index) {
    char* entry = bytes_.get() + index * stride_;
    entry[0] = static_cast<char>(idgen::cuid_into(len_, entry + 1));
  }

  // Bytes one entry takes for len; the "capacity overflow" check of a call
  // uses it before anything is allocated.
  static constexpr std::size_t stride_for(std::uint16_t len) { return 1 + idgen::max_cuid_chars(len); }

 private:
  std::uint64_t count_ = 0;
  std::uint16_t len_ = 0;
  std::size_t stride_ = 0;
  std::unique_ptr<char[]> bytes_;
};

// The record of a MultipleResult.
struct multiple_result {
  cuid_block result;
};

}  // namespace zavrik
