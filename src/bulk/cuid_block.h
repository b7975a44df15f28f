// The bulk generator's store: identifiers made in place, held by value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "idgen/cuid.h"
#include "idgen/dispatch.h"

namespace zavrik {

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
    const char* text = bytes_.get() + index * stride_;
    return {text + 1, static_cast<unsigned char>(text[0])};
  }
  // Makes the identifiers of entries [first, last) on the calling thread,
  // in ascending order: four at a time while four are left where the
  // processor path hashes four at once (its row's ways), else one by one.
  void make(std::uint64_t first, std::uint64_t last) {
    std::uint64_t index = first;
    const bool in_fours = idgen::current_hash_ways() == idgen::kHashWays;
    for (; in_fours && last - index >= idgen::kHashWays; index += idgen::kHashWays) {
      std::array<char*, idgen::kHashWays> texts;
      for (std::size_t way = 0; way < idgen::kHashWays; ++way) texts[way] = entry(index + way) + 1;
      const auto sizes = idgen::cuid_x4_into(len_, texts);
      for (std::size_t way = 0; way < idgen::kHashWays; ++way) {
        entry(index + way)[0] = static_cast<char>(sizes[way]);
      }
    }
    for (; index < last; ++index)
      entry(index)[0] = static_cast<char>(idgen::cuid_into(len_, entry(index) + 1));
  }

  // Bytes one entry takes for len; the "capacity overflow" check of a call
  // uses it before anything is allocated.
  static constexpr std::size_t stride_for(std::uint16_t len) {
    return 1 + idgen::max_cuid_chars(len);
  }

 private:
  char* entry(std::uint64_t index) { return bytes_.get() + index * stride_; }

  std::uint64_t count_ = 0;
  std::uint16_t len_ = 0;
  std::size_t stride_ = 0;
  // From malloc or aligned_alloc (cuid_block.cpp), so freed with free.
  struct free_bytes {
    void operator()(char* bytes) const;
  };
  std::unique_ptr<char[], free_bytes> bytes_;
};

}  // namespace zavrik
