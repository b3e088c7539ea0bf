// The settings-file reader and writer: any bytes as a settings file. Reading never fails; a
// value written and saved reads back as written (within the profile format's rules), and the
// other keys keep their values.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "platform/TIniFile.h"

using namespace tesk;
using tesk::fuzz::Check;
using tesk::fuzz::Escaped;

namespace {

std::string gPath;

const char* const kKeys[] = {"LogFile", "Password", "MatchText", "Autosend", "k", "LastMessageTime"};
const char* const kSections[] = {"Settings", "s", "Other"};

void WriteFile(const std::string& bytes) {
  std::FILE* f = std::fopen(gPath.c_str(), "wb");
  Check(f != nullptr, "cannot write the test file");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// What reading gives for a value that was written: line breaks become blanks, blanks at both
// ends go, one pair of surrounding double quotes goes; the rest is read whole.
std::string AsRead(std::string value) {
  for (char& c : value)
    if (c == '\r' || c == '\n') c = ' ';
  std::string_view v = value;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Memory-backed when possible: every save ends with fsync, which is slow on a disk.
  char shm[] = "/dev/shm/tesk-fuzz-ini-XXXXXX";
  char tmp[] = "/tmp/tesk-fuzz-ini-XXXXXX";
  const char* dir = ::mkdtemp(shm);
  if (dir == nullptr) dir = ::mkdtemp(tmp);
  Check(dir != nullptr, "mkdtemp");
  gPath = std::string(dir) + "/TeskSysMessage.INI";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const char* section = kSections[provider.ConsumeIntegralInRange<std::size_t>(0, 2)];
  const char* key = kKeys[provider.ConsumeIntegralInRange<std::size_t>(0, 5)];
  const std::string value = provider.ConsumeRandomLengthString(3000);
  WriteFile(provider.ConsumeRemainingBytesAsString());

  std::string before[3][6];
  {
    const TIniFile ini(gPath);
    for (int s = 0; s < 3; ++s)
      for (int k = 0; k < 6; ++k) {
        before[s][k] = ini.ReadString(kSections[s], kKeys[k], "\x01missing");
        ini.ReadInteger(kSections[s], kKeys[k], 7);
      }
  }
  {
    TIniFile ini(gPath);
    ini.WriteString(section, key, value);
    ini.UpdateFile();
  }
  const TIniFile after(gPath);
  for (int s = 0; s < 3; ++s)
    for (int k = 0; k < 6; ++k) {
      const std::string now = after.ReadString(kSections[s], kKeys[k], "\x01missing");
      if (std::string_view(kSections[s]) == section && std::string_view(kKeys[k]) == key) {
        Check(now == AsRead(value), "written value reads back as [" + Escaped(now) + "]");
      } else {
        Check(now == before[s][k], std::string("write of ") + section + "/" + key + " changed " + kSections[s] + "/" +
                                       kKeys[k] + " from [" + Escaped(before[s][k]) + "] to [" + Escaped(now) + "]");
      }
    }
  return 0;
}
