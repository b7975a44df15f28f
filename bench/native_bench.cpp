// Native figures, read by bench/native.py from --benchmark_format=json:
//
//   single/cuids_into        one batch of one cuid(24) after another on one thread
//   sha3_512/openssl         one SHA3-512 of a 70-byte message, OpenSSL EVP
//   sha3_512/zavrik          the same with the project's own sha3_512_of, on
//                            the processor path dispatch chose
//   keccak_x4/<path>         one 4-way Keccak-f[1600] of each path's kernels
//                            (cycles: time-stamp counter ticks a call)
//   keccak/<path>            one single Keccak-f[1600] of each path's kernels
//   chacha20/<path>          one keystream refill of each path's ChaCha20
//                            kernel, as many blocks as a generator makes at
//                            once
//   after_kernel/<path>      a chain of dependent scalar adds run right after
//                            each 4-way call of the path's kernel (ticks_per_add:
//                            time-stamp counter ticks an add), and after none
//                            (after_kernel/none): on a CPU that lowers its
//                            clock for 512-bit registers, a kernel that uses
//                            them shows here as slower adds
//   alone/threads:T          the same on T plain threads with equal slices,
//                            no pool: what the machine itself allows
//   part/<part>              one part of a bulk identifier on its own, on the
//                            processor path in use, kPartIds ids' worth an
//                            iteration (id_parts.h)
//   fill/threads:T           fill_ids identifiers of len 24 into a fixed-stride
//                            buffer on a pool of T workers (T = 1 is the
//                            one-worker bulk path)
//
// Options of its own, before Google Benchmark's:
//   --threads=1,2,4   the worker counts of the fill benchmarks
//   --fill_ids=N      identifiers per fill iteration
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "bulk/cuid_block.h"
#include "crypto/dispatch.h"
#include "crypto/sha3.h"
#include "id_parts.h"
#include "idgen/cuid.h"
#include "idgen/random.h"
#include "pool/pool.h"

namespace {

constexpr std::uint16_t kLen = 24;
// An entry as the module lays out a bulk result: a length byte, then room
// for the longest text len 24 can give.

// What one identifier of len 24 hashes: a timestamp of about 8 digits, 24
// digits of entropy, a counter of a few digits and a 32-character
// fingerprint come to about 70 bytes, one block of the 72-byte rate. A hash
// of that size is the work no identifier can avoid.
constexpr std::size_t kMessageBytes = 70;

std::array<std::uint8_t, kMessageBytes> sample_message() {
  std::array<std::uint8_t, kMessageBytes> message{};
  for (std::size_t i = 0; i < message.size(); ++i)
    message[i] = static_cast<std::uint8_t>('a' + i % 26);
  return message;
}

void single_cuid(benchmark::State& state) {
  std::array<char, zavrik::idgen::kMaxCuidChars> text;
  std::uint8_t size;
  const zavrik::idgen::cuid_batch one{text.data(), text.size(), {&size, 1}};
  // The thread's counter, fingerprint and generator are made on its first
  // identifier; that once-per-thread cost is not what is measured here.
  zavrik::idgen::cuids_into(kLen, one);
  for (auto _ : state) {
    zavrik::idgen::cuids_into(kLen, one);
    benchmark::DoNotOptimize(size);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// Ids' worth of one part an iteration: a multiple of four, so that a
// group's share is whole.
constexpr std::uint64_t kPartIds = 64;

void id_part(benchmark::State& state, std::string_view part) {
  for (auto _ : state) zavrik::bench::run_id_part(part, kPartIds);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kPartIds));
}

void sha3_openssl(benchmark::State& state) {
  EVP_MD* sha3 = EVP_MD_fetch(nullptr, "SHA3-512", nullptr);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (sha3 == nullptr || context == nullptr) {
    state.SkipWithError("OpenSSL has no SHA3-512");
    EVP_MD_CTX_free(context);
    EVP_MD_free(sha3);
    return;
  }
  auto message = sample_message();
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int digest_size = 0;
  for (auto _ : state) {
    // A different message each time, as every identifier hashes one.
    ++message[0];
    EVP_DigestInit_ex2(context, sha3, nullptr);
    EVP_DigestUpdate(context, message.data(), message.size());
    EVP_DigestFinal_ex(context, digest.data(), &digest_size);
    benchmark::DoNotOptimize(digest.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  EVP_MD_CTX_free(context);
  EVP_MD_free(sha3);
}

void sha3_zavrik(benchmark::State& state) {
  auto message = sample_message();
  for (auto _ : state) {
    ++message[0];
    auto digest = zavrik::crypto::sha3_512_of(std::span<const std::uint8_t>(message));
    benchmark::DoNotOptimize(digest.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

std::uint64_t ticks() {
#if defined(__x86_64__)
  return __rdtsc();
#else
  return 0;
#endif
}

// One kernel called on its own output over and over: the latency of one
// permutation, as a hash of one block pays it.
template <class Lanes>
void permutation(benchmark::State& state, void (*kernel)(Lanes&)) {
  zavrik::crypto::keccak_lanes seed;
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = 0x9e3779b97f4a7c15u * (i + 1);
  Lanes lanes;
  if constexpr (std::is_same_v<Lanes, zavrik::crypto::keccak_lanes>) {
    lanes = seed;
  } else {
    zavrik::crypto::keccak_x4_set_lanes(lanes, {seed.data(), seed.data(), seed.data(), seed.data()},
                                        seed.size());
  }
  const std::uint64_t start = ticks();
  for (auto _ : state) {
    kernel(lanes);
    benchmark::DoNotOptimize(&lanes);
    benchmark::ClobberMemory();
  }
  const std::uint64_t spent = ticks() - start;
  state.counters["cycles"] = static_cast<double>(spent) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
}

// One refill after another, each keyed by the one before it as a generator
// rekeys: the latency of a refill.
void keystream(benchmark::State& state,
               void (*kernel)(const zavrik::crypto::chacha_key&, std::uint32_t,
                              const zavrik::crypto::chacha_nonce&, std::span<std::uint8_t>)) {
  constexpr std::size_t kBlocks = zavrik::idgen::chacha_generator::kRefillBlocks;
  std::array<std::uint8_t, kBlocks * zavrik::crypto::kChachaBlockBytes> buffer{};
  zavrik::crypto::chacha_key key{};
  for (auto _ : state) {
    kernel(key, 0, {}, buffer);
    std::memcpy(key.data(), buffer.data(), sizeof key);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// The clock probe. The ticks of the time-stamp counter run at a fixed rate
// whatever the core's clock does, so an add costs more ticks when the core
// has slowed down. The chain is timed on its own, after the kernel has run,
// which is how the rest of a process meets a kernel: Python's next bytecode,
// the next identifier's base 36.
constexpr int kChainAdds = 2000;

std::uint64_t add_chain(std::uint64_t x) {
#if defined(__x86_64__)
  // Each add waits for the one before it: one add a core cycle.
  asm volatile(".rept 2000\n\taddq $1, %0\n\t.endr" : "+r"(x));
#endif
  return x;
}

void after_kernel(benchmark::State& state, void (*kernel)(zavrik::crypto::keccak_lanes_x4&)) {
  zavrik::crypto::keccak_lanes_x4 lanes{};
  std::uint64_t x = 0;
  std::uint64_t chain_ticks = 0;
  for (auto _ : state) {
    if (kernel != nullptr) kernel(lanes);
    benchmark::DoNotOptimize(&lanes);
    const std::uint64_t start = ticks();
    x = add_chain(x);
    chain_ticks += ticks() - start;
  }
  benchmark::DoNotOptimize(x);
  state.counters["ticks_per_add"] =
      static_cast<double>(chain_ticks) / (static_cast<double>(state.iterations()) * kChainAdds);
  state.SetItemsProcessed(state.iterations());
}

// Pools and the output buffer live for the whole run: starting threads and
// faulting in pages are not part of making identifiers.
std::map<std::size_t, std::unique_ptr<zavrik::pool::thread_pool>> pools;
std::unique_ptr<zavrik::bulk::cuid_block> fill_block;

zavrik::pool::thread_pool& pool_of(std::size_t threads) {
  auto& slot = pools[threads];
  if (!slot) slot = std::make_unique<zavrik::pool::thread_pool>(threads);
  return *slot;
}

void make_chunk(void* block, std::uint64_t first, std::uint64_t last) {
  static_cast<zavrik::bulk::cuid_block*>(block)->make(first, last);
}

void fill(benchmark::State& state, std::size_t threads, std::uint64_t ids) {
  zavrik::pool::thread_pool& workers = pool_of(threads);
  // Enough chunks for every worker to get one, so that each makes its
  // per-thread state before the clock starts.
  const std::uint64_t warm_ids = 64 * threads;
  const std::uint64_t entries = std::max(ids, warm_ids);
  if (!fill_block || fill_block->size() < entries) {
    fill_block = std::make_unique<zavrik::bulk::cuid_block>(entries, kLen);
    workers.run(0, entries, make_chunk, fill_block.get());  // faults the pages in
  }
  // The very loop that a bulk call runs, on a pool of this size.
  workers.run(0, warm_ids, make_chunk, fill_block.get());
  for (auto _ : state) {
    workers.run(0, ids, make_chunk, fill_block.get());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ids));
}

// The machine's own ceiling for the pool: the same work on plain threads,
// each given an equal slice up front, with nothing shared but the block.
// Where these do not scale either (shared hosts, clocks that drop as more
// cores wake), the pool cannot.
void alone(benchmark::State& state, std::size_t threads, std::uint64_t ids) {
  const std::uint64_t entries = std::max<std::uint64_t>(ids, 64 * threads);
  if (!fill_block || fill_block->size() < entries) {
    fill_block = std::make_unique<zavrik::bulk::cuid_block>(entries, kLen);
    pool_of(1).run(0, entries, make_chunk, fill_block.get());
  }
  auto run_slices = [&](std::uint64_t count) {
    std::vector<std::thread> slices;
    for (std::size_t k = 0; k < threads; ++k) {
      slices.emplace_back([k, count, threads] {
        make_chunk(fill_block.get(), count * k / threads, count * (k + 1) / threads);
      });
    }
    for (std::thread& slice : slices) slice.join();
  };
  run_slices(64 * threads);
  for (auto _ : state) {
    run_slices(ids);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ids));
}

// Takes "--name=value" out of argv, so that Google Benchmark does not see it.
bool take_option(int& argc, char** argv, std::string_view name, std::string& value) {
  const std::string prefix = "--" + std::string(name) + "=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
      value = argv[i] + prefix.size();
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      return true;
    }
  }
  return false;
}

std::vector<std::size_t> parse_counts(const std::string& text) {
  std::vector<std::size_t> counts;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const unsigned long count = std::strtoul(text.substr(start, end - start).c_str(), nullptr, 10);
    if (count > 0) counts.push_back(count);
    start = end + 1;
  }
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  std::string value;
  std::vector<std::size_t> thread_counts{1};
  std::uint64_t fill_ids = 2'000'000;
  if (take_option(argc, argv, "threads", value)) thread_counts = parse_counts(value);
  if (take_option(argc, argv, "fill_ids", value))
    fill_ids = std::strtoull(value.c_str(), nullptr, 10);
  if (thread_counts.empty() || fill_ids == 0) {
    std::fprintf(
        stderr, "native_bench: --threads needs positive counts and --fill_ids a positive number\n");
    return 2;
  }

  benchmark::RegisterBenchmark("single/cuids_into", single_cuid);
  benchmark::RegisterBenchmark("sha3_512/openssl", sha3_openssl);
  benchmark::RegisterBenchmark("sha3_512/zavrik", sha3_zavrik);
  for (const zavrik::crypto::cpu_path path : zavrik::crypto::all_cpu_paths()) {
    // A path this processor lacks would be an illegal instruction.
    if (!zavrik::crypto::cpu_path_supported(path)) continue;
    const auto& kernels = *zavrik::crypto::kernels_of(path);
    const std::string name(zavrik::crypto::cpu_path_name(path));
    benchmark::RegisterBenchmark(("keccak_x4/" + name).c_str(),
                                 permutation<zavrik::crypto::keccak_lanes_x4>, kernels.f1600_x4);
    benchmark::RegisterBenchmark(("keccak/" + name).c_str(),
                                 permutation<zavrik::crypto::keccak_lanes>, kernels.f1600);
    benchmark::RegisterBenchmark(("chacha20/" + name).c_str(), keystream, kernels.chacha20_blocks);
    benchmark::RegisterBenchmark(("after_kernel/" + name).c_str(), after_kernel, kernels.f1600_x4);
  }
  benchmark::RegisterBenchmark("after_kernel/none", after_kernel, nullptr);
  for (const std::string_view part : zavrik::bench::kIdParts) {
    benchmark::RegisterBenchmark(("part/" + std::string(part)).c_str(), id_part, part);
  }
  for (std::size_t threads : thread_counts) {
    const std::string name = "fill/threads:" + std::to_string(threads);
    benchmark::RegisterBenchmark(name.c_str(), fill, threads, fill_ids)
        // The calling thread sleeps while the workers run: only wall time
        // says how fast identifiers come out.
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    const std::string alone_name = "alone/threads:" + std::to_string(threads);
    benchmark::RegisterBenchmark(alone_name.c_str(), alone, threads, fill_ids)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
