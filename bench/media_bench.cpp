// Media upload from plugin memory: what finding the readable extent costs,
// and a whole in-memory upload (measure, base64, CQ text, GBK pass) next to
// base64 encoding alone, for a small and a large picture.
//
//   build/linux/bench/media_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "api/api.h"
#include "foundation/log.h"
#include "foundation/util.h"
#include "sys/memory.h"

namespace {

// A PNG of about `bytes`: signature, one IDAT chunk, IEND; unrelated bytes after.
std::string png_of(std::size_t bytes) {
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  const std::size_t data = bytes > 32 ? bytes - 32 : 0;
  std::string s = std::string("\x89PNG\r\n\x1A\n", 8) + be32(static_cast<std::uint32_t>(data)) + "IDAT";
  for (std::size_t i = 0; i < data; ++i) s += static_cast<char>(i * 31);
  return s + be32(0) + be32(0) + "IEND" + be32(0) + std::string(64, 'j');
}

void BM_ReadableExtent(benchmark::State& state) {
  std::vector<char> heap(4096);
  for (auto _ : state) benchmark::DoNotOptimize(sys_readable_extent(heap.data(), HX_READ_MAX));
}
BENCHMARK(BM_ReadableExtent);

void BM_UploadFromMemory(benchmark::State& state) {
  const std::string image = png_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(api_upload_group_image(0, 10001, image.data()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_UploadFromMemory)->Arg(4 << 10)->Arg(1 << 20);

void BM_Base64Only(benchmark::State& state) {
  const std::string image = png_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(hx_base64_encode(image));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64Only)->Arg(4 << 10)->Arg(1 << 20);

}  // namespace

int main(int argc, char** argv) {
  hx_log_init(1000);
  hx_log_set_switch(HX_LOG_API, 0);  // the log line is not what is measured
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  hx_log_shutdown();
  return 0;
}
