// Serves every file of the embedded page set through the host's request path (resolution,
// Brotli decoding, headers) and prints the decode throughput. With --dump DIR it also writes
// each entry's compressed bytes as DIR/<n>.br for a comparison with `brotli -d`.
#include "core/page_set.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

// Adds up the table's sizes, then requests each entry by key once per round and turns the bytes
// served and two clocks into rates. The optional dump runs before the clocks start, so its file
// writes don't count. A failed response ends the run with exit code 1 before any figures are
// printed.
int main(int argc, char** argv) {
  const auto& pages = tavrell::embedded_pages();
  int rounds = 200;
  std::string dump;
  // Arguments are read as flag and value pairs: a lone last argument is ignored, and an unknown
  // flag is skipped with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--dump") dump = argv[i + 1];
  }
  std::size_t raw = 0;
  std::size_t compressed = 0;
  for (const auto& e : pages.entries) {
    raw += e.original_size;
    compressed += e.size;
  }
  if (!dump.empty()) {
    std::filesystem::create_directories(dump);
    int n = 0;
    // Files are numbered from 0 in table order, so 0.br holds the first entry.
    for (const auto& e : pages.entries)
      std::ofstream(std::filesystem::path(dump) / (std::to_string(n++) + ".br"), std::ios::binary)
          .write(reinterpret_cast<const char*>(e.data), static_cast<std::streamsize>(e.size));
  }

  std::size_t served = 0;
  const auto start = std::chrono::steady_clock::now();
  const std::clock_t cpu_start = std::clock();
  for (int r = 0; r < rounds; ++r)
    for (const auto& e : pages.entries) {
      const auto response = tavrell::page_set::serve(pages, e.key);
      // Past this check, each body has its entry's original size, so served ends up as rounds
      // times raw.
      if (response.status != 200 || response.body.size() != e.original_size) {
        std::fprintf(stderr, "bad response for %.*s\n", static_cast<int>(e.key.size()),
                     e.key.data());
        return 1;
      }
      served += response.body.size();
    }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  const auto requests = static_cast<double>(rounds) * static_cast<double>(pages.entries.size());
  // 250 compressed bytes of 1000 print as 25.0 %; an empty set prints 0.0 instead of dividing by
  // zero.
  std::printf("page set: %zu files, %zu bytes, %zu compressed (%.1f %%)\n", pages.entries.size(),
              raw, compressed, raw ? 100.0 * static_cast<double>(compressed) / raw : 0.0);
  std::printf("host request path: %d rounds, %.1f MB/s decoded per CPU second (%.1f MB/s wall), "
              "%.1f µs CPU per request\n",
              rounds, static_cast<double>(served) / cpu / 1e6,
              static_cast<double>(served) / seconds / 1e6, cpu / requests * 1e6);
  std::printf("decoded_bytes_per_round %zu\n", raw);
  return 0;
}
