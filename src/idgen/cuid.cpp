#include "idgen/cuid.h"

#include <unistd.h>

#include <array>
#include <string_view>
#include <type_traits>

#include "crypto/dispatch.h"
#include "crypto/siphash.h"
#include "idgen/cuid_impl.h"
#include "idgen/kept_cuids.h"
#include "idgen/random.h"
#include "support/process_epoch.h"
#include "support/thread_identity.h"

namespace zavrik::idgen {
namespace {

// Per-thread state, in one thread_local so that a call reaches all of it
// through one lookup of the thread's storage: in a shared object each
// thread_local of its own costs a call to __tls_get_addr.
//
// Lifetime: made on the thread's first identifier, freed when the thread
// ends; no other thread ever sees it, so nothing locks it. It is initialized
// as a constant and trivially destructible, so it costs no guard on access
// and nothing at thread exit.
//
// After fork(): the child's thread carries a copy of it.
// - The cells: the child goes on with the parent's counter and fingerprint.
//   What keeps the two processes' identifiers apart is the generator.
// - The generator: refresh() sees that the process epoch it was keyed under
//   is not the child's and rekeys from the OS before the child's first draw
//   (random.h).
// - The identifiers made in a group of four and not yet handed out, with the
//   len and the process epoch they were made in (kept_cuids.h): the child's
//   copy is never handed out, however the child was made, since its epoch is
//   not the child's.
struct thread_state {
  chacha_generator generator;
  thread_cells cells;
  kept_cuids kept;
};
static_assert(std::is_trivially_destructible_v<thread_state>,
              "a thread_local state must need no destructor");

// constinit: made by the loader's zero fill, with no guard on access.
constinit thread_local thread_state state_of_this_thread{};

// Only mixes the thread's number into its fingerprint; it guards nothing and
// is the same in every process.
constexpr crypto::siphash_key kThreadIdKey{'z', 'a', 'v', 'r', 'i', 'k', ' ', 't',
                                           'h', 'r', 'e', 'a', 'd', ' ', 'i', 'd'};

thread_origin origin_of_this_thread() {
  return {static_cast<std::uint32_t>(getpid()), get_thread_id()};
}

}  // namespace

chacha_generator& thread_generator() { return state_of_this_thread.generator; }

const thread_cells& cells_of_this_thread() { return state_of_this_thread.cells; }

void cuids_into(std::uint16_t len, const cuid_batch& batch) {
  thread_state& state = state_of_this_thread;
  const std::size_t count = batch.sizes.size();
  const auto at = [&batch](std::size_t k) { return batch.text + k * batch.stride; };
  std::size_t k = 0;
  // SIMD width 4 pays only where the path's row says its kernels hash four
  // states side by side; elsewhere every identifier is hashed on its own.
  if (crypto::current_simd_width() != crypto::kX4Width) {
    for (; k < count; ++k) {
      batch.sizes[k] =
          static_cast<std::uint8_t>(make_cuids<1>(len, read_realtime_clock, state.generator,
                                                  state.cells, origin_of_this_thread, {at(k)})[0]);
    }
    return;
  }
  // A single identifier, the one call Python makes: from the kept groups.
  if (count == 1) [[likely]] {
    batch.sizes[0] = static_cast<std::uint8_t>(
        make_cuid_kept(len, read_realtime_clock, state.generator, state.cells,
                       origin_of_this_thread, state.kept, support::process_epoch(), batch.text));
    return;
  }
  for (; count - k >= crypto::kX4Width; k += crypto::kX4Width) {
    std::array<char*, crypto::kX4Width> out;
    for (std::size_t lane = 0; lane < crypto::kX4Width; ++lane) out[lane] = at(k + lane);
    const std::array<std::size_t, crypto::kX4Width> sizes = make_cuids<crypto::kX4Width>(
        len, read_realtime_clock, state.generator, state.cells, origin_of_this_thread, out);
    for (std::size_t lane = 0; lane < crypto::kX4Width; ++lane) {
      batch.sizes[k + lane] = static_cast<std::uint8_t>(sizes[lane]);
    }
  }
  for (; k < count; ++k) {
    batch.sizes[k] = static_cast<std::uint8_t>(
        make_cuid_kept(len, read_realtime_clock, state.generator, state.cells,
                       origin_of_this_thread, state.kept, support::process_epoch(), at(k)));
  }
}

std::string cuid(std::uint16_t len) {
  std::array<char, kMaxCuidChars> text;
  std::uint8_t size;
  cuids_into(len, {text.data(), text.size(), {&size, 1}});
  return std::string(text.data(), size);
}

std::uint64_t get_thread_id() {
  std::array<std::uint8_t, 8> message{};
  std::uint64_t number = support::thread_identity_number();
  for (auto& byte : message) {
    byte = static_cast<std::uint8_t>(number);
    number >>= 8;
  }
  return crypto::siphash_1_3(kThreadIdKey, message);
}

}  // namespace zavrik::idgen
