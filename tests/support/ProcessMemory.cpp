/*
 * Finds where given byte strings occur in another process's memory. The target's maps text is
 * parsed into readable address ranges, and each range is then read through the mem file in
 * overlapping pieces and searched for every non-empty needle. A hit carries the needle's index,
 * the absolute address and the mapping's name and offset, which Describe turns into indented text
 * lines. An open failure throws, while a failed read only abandons the mapping it happened in.
 */
#include "tests/support/ProcessMemory.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace tesk::test {
namespace {

struct Mapping {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  std::string name;
};

// The readable mappings, from lines such as "7f12-7f34 rw-p 00000000 00:00 0   [heap]".
std::vector<Mapping> ReadableMappings(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  if (!maps) throw std::runtime_error("cannot read the maps of process " + std::to_string(pid));
  std::vector<Mapping> mappings;
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, name;
    fields >> range >> perms >> offset >> device >> inode;
    // An anonymous mapping has no name column, so name stays empty. Reading the rest of the line
    // keeps a path with spaces whole.
    std::getline(fields >> std::ws, name);
    // The kernel's own pages cannot be read through mem.
    if (perms.empty() || perms[0] != 'r' || name == "[vvar]" || name == "[vsyscall]") continue;
    const std::size_t dash = range.find('-');
    Mapping m;
    m.begin = std::stoull(range.substr(0, dash), nullptr, 16);
    m.end = std::stoull(range.substr(dash + 1), nullptr, 16);
    m.name = name;
    mappings.push_back(std::move(m));
  }
  return mappings;
}

}  // namespace

std::vector<MemoryHit> FindInMemory(pid_t pid, const std::vector<std::string>& needles) {
  const std::vector<Mapping> mappings = ReadableMappings(pid);
  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) throw std::runtime_error("cannot open the memory of process " + std::to_string(pid));
  // Starting at 1 keeps the overlap, longest - 1, from wrapping below zero when every needle is
  // empty.
  std::size_t longest = 1;
  for (const std::string& needle : needles) longest = std::max(longest, needle.size());
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::vector<MemoryHit> hits;
  std::string block;
  for (const Mapping& m : mappings) {
    // Pieces overlap by a needle's length less one, so that a text across two is found once.
    for (std::uintptr_t at = m.begin; at < m.end;) {
      // With a longest needle of 5 bytes a piece is 1048576 + 4 bytes, so a text starting at
      // offset 1048575 is still seen whole. Near the mapping's end the piece shrinks to what is
      // left.
      const std::size_t want = std::min<std::uintptr_t>(kPiece + longest - 1, m.end - at);
      block.resize(want);
      const ssize_t got = ::pread(mem, block.data(), want, static_cast<off_t>(at));
      if (got <= 0) break;  // a mapping that went or cannot be read
      const std::string_view bytes(block.data(), static_cast<std::size_t>(got));
      for (std::size_t n = 0; n < needles.size(); ++n) {
        if (needles[n].empty()) continue;
        // Resuming one byte after a hit also reports occurrences that overlap: "aa" is found twice
        // in "aaa".
        for (std::size_t found = bytes.find(needles[n]); found != std::string_view::npos;
             found = bytes.find(needles[n], found + 1)) {
          // A hit that starts in the overlap belongs to the next piece.
          if (found >= kPiece && at + kPiece < m.end) break;
          hits.push_back({n, at + found, m.name, at + found - m.begin});
        }
      }
      // The step leaves out the overlap, so the next piece begins exactly where this one stops
      // accepting hits.
      at += kPiece;
    }
  }
  ::close(mem);
  return hits;
}

std::string Describe(const std::vector<MemoryHit>& hits) {
  std::string text;
  for (const MemoryHit& hit : hits) {
    char offset[32];
    std::snprintf(offset, sizeof offset, "+0x%jx", static_cast<std::uintmax_t>(hit.offset));
    text += "  text " + std::to_string(hit.needle) + " in " + (hit.mapping.empty() ? "anonymous" : hit.mapping) +
            offset + "\n";
  }
  return text;
}

}  // namespace tesk::test
