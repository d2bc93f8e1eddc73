// SPDX-License-Identifier: MIT
// The common library's hot paths: the small transfers that every tool makes once per byte, entry
// or line, over real files in a temporary folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/binfile.h"
#include "common/console.h"
#include "common/numbers.h"
#include "common/packet.h"
#include "common/status.h"
#include "common/textinput.h"
#include "common/tool.h"

namespace {

// Prefers /dev/shm, which is held in memory, so that the timings depend less on a disk. The
// process id keeps two runs at once out of each other's files.
std::string scratch(const char* name) {
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(base) + "/boardtools-bench-" + std::to_string(getpid()) + "-" + name;
}

// Fills the file in blocks of 1 MiB, the last one cut to what is left: 16 MiB takes 16 writes, and
// a size of 0 leaves an empty file.
void makeFile(const std::string& path, std::size_t size, char fillByte) {
  BinaryFile f;
  createBinaryOutput(f, path);
  std::string block(1 << 20, fillByte);
  for (std::size_t left = size; left > 0;) {
    std::size_t n = std::min(left, block.size());
    writeBytes(f, block.data(), n);
    left -= n;
  }
  // The close writes out the bytes still buffered and gives the file its final name, so it must
  // come before a benchmark opens the path.
  closeFile(f);
}

void readNodeNumbers(benchmark::State& state) {
  std::string path = scratch("nodes");
  makeFile(path, 16 << 20, '\x07');
  for (auto _ : state) {
    BinaryFile f;
    openBinaryInput(f, path);
    // The sum may wrap, which is harmless for an unsigned type: it only gives the reads a result
    // that the compiler must keep.
    std::uint32_t sum = 0;
    while (!atFileEnd(f)) sum += readNodeNumber(f);
    benchmark::DoNotOptimize(sum);
    closeFile(f);
  }
  state.SetBytesProcessed(state.iterations() * (16 << 20));
  unlink(path.c_str());
}
BENCHMARK(readNodeNumbers)->Unit(benchmark::kMillisecond);

void writeNodeNumbers(benchmark::State& state) {
  std::string path = scratch("out");
  for (auto _ : state) {
    BinaryFile f;
    createBinaryOutput(f, path);
    // The cast keeps the low 16 bits, so 65536 is written as 0 again. 8 Mi numbers of two bytes
    // make the 16 MiB reported below.
    for (std::uint32_t i = 0; i < (8u << 20); ++i) writeNodeNumber(f, static_cast<std::uint16_t>(i));
    // The close is timed too, and with it the sync of the output and its rename over the previous
    // round's file.
    closeFile(f);
  }
  state.SetBytesProcessed(state.iterations() * (16 << 20));
  unlink(path.c_str());
}
BENCHMARK(writeNodeNumbers)->Unit(benchmark::kMillisecond);

void copyOneByteAtATime(benchmark::State& state) {
  std::string in = scratch("in"), out = scratch("copy");
  makeFile(in, 16 << 20, 'x');
  for (auto _ : state) {
    BinaryFile from, to;
    openBinaryInput(from, in);
    createBinaryOutput(to, out);
    unsigned char byte;
    for (std::size_t i = 0; i < (16u << 20); ++i) {
      readBytes(from, &byte, 1);
      writeBytes(to, &byte, 1);
    }
    closeFile(from);
    closeFile(to);
  }
  state.SetBytesProcessed(state.iterations() * (16 << 20));
  unlink(in.c_str());
  unlink(out.c_str());
}
BENCHMARK(copyOneByteAtATime)->Unit(benchmark::kMillisecond);

void copyInBlocks(benchmark::State& state) {
  // These names are shared with copyOneByteAtATime, which works because each benchmark unlinks its
  // files before the next one starts.
  std::string in = scratch("in"), out = scratch("copy");
  makeFile(in, 256 << 20, 'x');
  for (auto _ : state) {
    BinaryFile from, to;
    openBinaryInput(from, in);
    createBinaryOutput(to, out);
    // Nothing has been read ahead here, so copyBytes can hand the whole run to the kernel in steps
    // of at most 8 MiB, at least 32 for 256 MiB, and falls back to its buffers if the kernel
    // refuses.
    copyBytes(from, to, 256u << 20);
    closeFile(from);
    closeFile(to);
  }
  state.SetBytesProcessed(state.iterations() * (256 << 20));
  unlink(in.c_str());
  unlink(out.c_str());
}
BENCHMARK(copyInBlocks)->Unit(benchmark::kMillisecond);

void readLinesOfText(benchmark::State& state) {
  std::string path = scratch("text");
  {
    BinaryFile f;
    createBinaryOutput(f, path);
    // 31 counts the text with its CR and LF but not the closing 0 byte; it must change with the
    // text.
    for (int i = 0; i < 1'000'000; ++i) writeBytes(f, "N12345 a board of the network\r\n", 31);
    closeFile(f);
  }
  for (auto _ : state) {
    TextFile t;
    openTextInput(t, path);
    std::size_t total = 0;
    while (!atTextEnd(t)) {
      readTextChar(t);
      total += readLine(t, 5).size();
    }
    benchmark::DoNotOptimize(total);
    closeTextInput(t);
  }
  state.SetItemsProcessed(state.iterations() * 1'000'000);
  unlink(path.c_str());
}
BENCHMARK(readLinesOfText)->Unit(benchmark::kMillisecond);

void parseNumbers(benchmark::State& state) {
  const std::string texts[] = {"3101", "  42", "$FFFF", "-1", "2147483648", "12abc", "70000", ""};
  for (auto _ : state) {
    for (const auto& t : texts) benchmark::DoNotOptimize(parseNumber(t));
  }
  // The 8 is the number of strings in texts and must follow it.
  state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(parseNumbers);

}  // namespace

BENCHMARK_MAIN();
