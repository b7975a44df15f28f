#include "bulk/cuid_block.h"

#include <new>
#include <string>

#include "support/panic.h"

namespace zavrik {
namespace {

std::unique_ptr<char[]> allocate_bytes(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  char* memory = new (std::nothrow) char[bytes];
  if (memory == nullptr) panic("memory allocation of " + std::to_string(bytes) + " bytes failed");
  return std::unique_ptr<char[]>(memory);
}

}  // namespace

cuid_block::cuid_block(std::uint64_t count, std::uint16_t len)
    : count_(count), len_(len), stride_(stride_for(len)), bytes_(allocate_bytes(count * stride_)) {}

cuid_block cuid_block::copy() const {
  cuid_block duplicate;
  duplicate.bytes_ = allocate_bytes(count_ * stride_);
  if (count_ != 0) std::memcpy(duplicate.bytes_.get(), bytes_.get(), count_ * stride_);
  duplicate.count_ = count_;
  duplicate.len_ = len_;
  duplicate.stride_ = stride_;
  return duplicate;
}

}  // namespace zavrik
