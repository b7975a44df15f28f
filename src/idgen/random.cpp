#include "idgen/random.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <type_traits>

#include "base36/base36.h"
#include "crypto/bytes.h"
#include "support/panic.h"
#include "support/process_epoch.h"

// The C library's getrandom(), where it has one (glibc 2.25 and musl 1.1.20
// on), bound weakly: the module must also load on an older C library, where
// the address is null. A definition loaded before the C library's (a
// preloaded one, or the program's own) is the one called, as for any other
// function.
extern "C" ssize_t getrandom(void* buffer, std::size_t length, unsigned int flags)
    __attribute__((weak));

namespace zavrik::idgen {
namespace {

constexpr const char* kSourceFailed = "failed to read the operating system's random source: ";

static_assert(std::is_trivially_default_constructible_v<chacha_generator> &&
                  std::is_trivially_destructible_v<chacha_generator>,
              "a thread_local generator must need no construction guard and no destructor");

// Every key is used for one refill only, with block counters from 0, so the
// nonce can stay fixed.
constexpr crypto::chacha_nonce kNonce{};

std::atomic<os_random_source> replaced_source{nullptr};

std::string describe_error(const char* call, int error) {
  return std::string(call) + ": " + std::generic_category().message(error) + " (errno " +
         std::to_string(error) + ")";
}

// Zeroes bytes that held key material. The empty asm statement, which may
// read the memory, keeps the compiler from dropping stores to memory that is
// never read again (what explicit_bzero does, which glibc has only from 2.25).
void wipe(void* bytes, std::size_t count) {
  std::memset(bytes, 0, count);
  asm volatile("" : : "r"(bytes) : "memory");
}

// Through the C library when it has getrandom(), else by the system call's
// number. Kernels before 3.17 lack the call; both ways then fail with ENOSYS,
// and a seccomp filter that forbids it makes both fail alike.
ssize_t os_getrandom(std::uint8_t* out, std::size_t length) {
  if (getrandom != nullptr) return getrandom(out, length, 0);
  return syscall(SYS_getrandom, out, length, 0);
}

// Once the kernel's pool is initialised it stays so until the machine
// stops, so a child's copy of true holds for the child as well.
std::atomic<bool> kernel_pool_ready{false};

// /dev/urandom hands out bytes even before the kernel's pool is initialised
// (early in boot), where getrandom() would wait. /dev/random turns readable
// only once it is (on kernels before 5.6, once it holds some entropy, which
// is later still), so a poll on it waits as getrandom() would have. Where
// /dev/random cannot be opened or polled, the kernel gives no way to wait,
// and the bytes are read as they come.
void wait_for_kernel_pool() {
  if (kernel_pool_ready.load(std::memory_order_relaxed)) return;
  int fd;
  do {
    fd = open("/dev/random", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  pollfd readable{fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&readable, 1, -1);
  } while (ready < 0 && errno == EINTR);
  close(fd);
  if (ready == 1 && (readable.revents & POLLIN) != 0) {
    kernel_pool_ready.store(true, std::memory_order_relaxed);
  }
}

// The random source where getrandom() is missing or forbidden: the file
// CPython falls back to in the same cases. Reached only then, so a kernel
// that takes the call is never asked through a file descriptor. refused
// describes getrandom's refusal where it was not for want of the call, and
// goes in front of a failure here, which alone would not say why the file
// was read.
void fill_from_urandom(std::span<std::uint8_t> out, const std::string& refused) {
  const std::string failed = kSourceFailed + (refused.empty() ? "" : refused + ", and ");
  wait_for_kernel_pool();
  int fd;
  do {
    fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) support::panic(failed + describe_error("open /dev/urandom", errno));
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = read(fd, out.data() + done, out.size() - done);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      const int error = got < 0 ? errno : 0;
      close(fd);
      if (error == 0) support::panic(failed + "/dev/urandom gave no bytes");
      support::panic(failed + describe_error("read /dev/urandom", error));
    }
    done += static_cast<std::size_t>(got);
  }
  close(fd);
}

crypto::chacha_key key_from_bytes(const std::uint8_t* in) {
  crypto::chacha_key key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = crypto::load32_le(in + 4 * i);
  return key;
}

}  // namespace

void fill_from_os(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // getrandom(2) may give fewer bytes than asked for: a signal can cut a
    // request of more than 256 bytes short, and no call gives 32 MiB.
    const ssize_t got = os_getrandom(out.data() + done, out.size() - done);
    if (got < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      // A kernel without the call; or a seccomp filter or sandbox that
      // forbids it, where the file may still be there.
      if (error == ENOSYS) return fill_from_urandom(out.subspan(done), "");
      if (error == EPERM) {
        return fill_from_urandom(out.subspan(done), describe_error("getrandom", error));
      }
      support::panic(kSourceFailed + describe_error("getrandom", error));
    }
    if (got == 0) support::panic(std::string(kSourceFailed) + "getrandom returned no bytes");
    done += static_cast<std::size_t>(got);
  }
}

void set_os_random_source(os_random_source source) { replaced_source.store(source); }

// Out of line, so that the common case (random.h) needs no stack frame.
[[gnu::noinline]] void chacha_generator::refresh_slowly() {
  if (!worn() && support::still_in_process(process_epoch_)) return;
  rekey_from_os();
}

void chacha_generator::rekey_from_os() {
  // Taken before the OS is asked: a generator keyed in the middle of a
  // fork is keyed again in the child.
  const std::uint64_t epoch = support::process_epoch();
  std::array<std::uint8_t, crypto::kChachaKeyBytes> seed;
  const os_random_source source = replaced_source.load();
  // A failure leaves the generator as it was: still due for a key, so no
  // byte is handed out before a later refresh() succeeds.
  (source != nullptr ? source : fill_from_os)(seed);
  key_ = key_from_bytes(seed.data());
  wipe(seed.data(), seed.size());
  // The buffer was made under the old key; none of it is handed out now.
  wipe(buffer_.data(), buffer_.size());
  unread_ = 0;
  served_since_os_ = 0;
  process_epoch_ = epoch;
  seeded_ = true;
}

void chacha_generator::refill() {
  assert(seeded_ && "refresh() must come before the first draw");
  crypto::chacha20_blocks(key_, 0, kNonce, buffer_);
  key_ = key_from_bytes(buffer_.data());
  std::fill_n(buffer_.begin(), crypto::kChachaKeyBytes, std::uint8_t{0});
  unread_ = kServedBytes;
  served_since_os_ += kServedBytes;
}

std::uint64_t chacha_generator::next_u64_across_refill() {
  // The last few bytes of the buffer, then a refill.
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= std::uint64_t{next_byte()} << (8 * i);
  return value;
}

}  // namespace zavrik::idgen
