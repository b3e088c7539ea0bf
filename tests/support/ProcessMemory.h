#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tesk::test {

// One occurrence of a searched text in another process's memory.
struct MemoryHit {
  std::size_t needle = 0;      // which of the texts searched for
  std::uintptr_t address = 0;  // where it starts
  std::string mapping;         // the mapping's name: "[heap]", "[stack]", a file, "" when anonymous
  std::uintptr_t offset = 0;   // from the mapping's start
};

// Every occurrence of each of `needles` in the readable mappings of process `pid`, read through
// /proc/<pid>/mem: as root, or with the right to trace it. The process should be waiting (on a
// peer that holds it, say) while it is read. Throws std::runtime_error when its maps cannot be
// read.
std::vector<MemoryHit> FindInMemory(pid_t pid, const std::vector<std::string>& needles);

// "mapping+0xoffset" for each hit, for a failure message that says where a copy is.
std::string Describe(const std::vector<MemoryHit>& hits);

}  // namespace tesk::test
