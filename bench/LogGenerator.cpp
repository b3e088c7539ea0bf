// tesk-loggen: writes a message log in the host application's format, one record a line:
//   pri=<n>;src=<name>;time=<ms>;msg=<text>;end=<ms>;id=<n>
// Times grow through the file, as in a log that has been appended to for weeks. The last
// `--new-share` of the records lie after the LastMessageTime that the generator prints on
// standard output ("LastMessageTime=<seconds>"), so a run with that setting finds exactly
// those records new. The same seed gives the same file.
//
// `--dot-share` of the message texts carry line breaks (a CR, which the window shows as a new
// line) followed by a line that is a lone "." and one that begins with "..": in a mail's text
// these are the lines that SMTP must dot-stuff (RFC 5321, 4.5.2).
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

namespace {

struct Options {
  std::uint64_t Seed = 1;
  std::uint64_t Records = 1000;
  double NewShare = 0.01;
  double MatchShare = 0.001;
  double DotShare = 0.0;
  std::string Phrase = "disk full";
  std::size_t SrcBytes = 0;  // 0: a short source name; otherwise the src field padded to this size
  std::string Out;
};

constexpr std::int64_t kFirstSecond = 1700000000;  // 2023-11-14 22:13:20 UTC
constexpr std::int64_t kStep = 3;                  // seconds between records; > 2 keeps end times apart

constexpr std::string_view kWords[] = {
    "backup",  "completed", "started", "service", "queue",   "printer", "job",    "user",
    "login",   "failed",    "retry",   "network", "timeout", "report",  "export", "import",
    "archive", "warning",   "sync",    "mailbox", "cleanup", "index",   "cache",  "session",
};
constexpr std::string_view kSources[] = {"sched", "spool", "net", "db", "auth", "ui"};

[[noreturn]] void Usage(const char* problem) {
  std::fprintf(stderr,
               "tesk-loggen: %s\n"
               "usage: tesk-loggen --out=FILE [--seed=N] [--records=N] [--new-share=F] [--match-share=F]\n"
               "                   [--dot-share=F] [--phrase=TEXT] [--src-bytes=N]\n",
               problem);
  std::exit(2);
}

bool TakeValue(std::string_view arg, std::string_view name, std::string_view& value) {
  if (arg.size() <= name.size() + 3 || arg.substr(0, 2) != "--" || arg.substr(2, name.size()) != name ||
      arg[2 + name.size()] != '=')
    return false;
  value = arg.substr(name.size() + 3);
  return true;
}

std::uint64_t Unsigned(std::string_view text) {
  std::string s(text);
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(s.c_str(), &end, 10);
  if (errno != 0 || end == s.c_str() || *end != '\0') Usage("not a number");
  return v;
}

double Share(std::string_view text) {
  std::string s(text);
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || *end != '\0' || !(v >= 0.0 && v <= 1.0)) Usage("a share lies between 0 and 1");
  return v;
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string_view v;
    if (TakeValue(arg, "seed", v))
      o.Seed = Unsigned(v);
    else if (TakeValue(arg, "records", v))
      o.Records = Unsigned(v);
    else if (TakeValue(arg, "new-share", v))
      o.NewShare = Share(v);
    else if (TakeValue(arg, "match-share", v))
      o.MatchShare = Share(v);
    else if (TakeValue(arg, "dot-share", v))
      o.DotShare = Share(v);
    else if (TakeValue(arg, "phrase", v))
      o.Phrase = v;
    else if (TakeValue(arg, "src-bytes", v))
      o.SrcBytes = Unsigned(v);
    else if (TakeValue(arg, "out", v))
      o.Out = v;
    else
      Usage("unknown argument");
  }
  if (o.Out.empty()) Usage("--out=FILE is required");
  return o;
}

void AppendNumber(std::string& out, std::int64_t n) {
  char digits[24];
  const int len = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(n));
  out.append(digits, static_cast<std::size_t>(len));
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  std::FILE* out = std::fopen(o.Out.c_str(), "wb");
  if (out == nullptr) {
    std::perror(o.Out.c_str());
    return 1;
  }
  std::mt19937_64 random(o.Seed);
  std::uniform_int_distribution<int> priority(0, 5);
  std::uniform_int_distribution<int> millis(0, 999);
  std::uniform_int_distribution<std::size_t> word(0, std::size(kWords) - 1);
  std::uniform_int_distribution<std::size_t> source(0, std::size(kSources) - 1);
  std::uniform_int_distribution<int> wordCount(3, 7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);

  const std::uint64_t newRecords =
      static_cast<std::uint64_t>(std::llround(static_cast<double>(o.Records) * o.NewShare));
  const std::uint64_t firstNew = o.Records - newRecords;
  // Every field of record firstNew - 1 lies at most 2 s after its start; record firstNew lies
  // kStep s after it.
  const std::int64_t lastMessageTime = kFirstSecond + static_cast<std::int64_t>(firstNew) * kStep - 1;

  std::uint64_t dottedRecords = 0;
  std::string line;
  std::string block;
  block.reserve(1 << 20);
  for (std::uint64_t i = 0; i < o.Records; ++i) {
    const std::int64_t startMs = (kFirstSecond + static_cast<std::int64_t>(i) * kStep) * 1000 + millis(random);
    const std::int64_t endMs = startMs + 1000 + millis(random);
    line.clear();
    line += "pri=";
    AppendNumber(line, priority(random));
    line += ';';
    const std::size_t srcStart = line.size();
    line += "src=";
    line += kSources[source(random)];
    if (const std::size_t srcSize = line.size() - srcStart; o.SrcBytes > srcSize)
      line.append(o.SrcBytes - srcSize, 'x');
    line += ";time=";
    AppendNumber(line, startMs);
    line += ";msg=";
    const int words = wordCount(random);
    const bool match = unit(random) < o.MatchShare;
    const int matchAt = match ? words / 2 : -1;
    for (int w = 0; w < words; ++w) {
      if (w > 0) line += ' ';
      if (w == matchAt) {
        line += o.Phrase;
        line += ' ';
      }
      line += kWords[word(random)];
    }
    // Drawn only when asked for, so that files without dotted lines stay as they were.
    if (o.DotShare > 0.0 && unit(random) < o.DotShare) {
      line += "\r.\r..";
      line += kWords[word(random)];
      ++dottedRecords;
    }
    line += ";end=";
    AppendNumber(line, endMs);
    line += ";id=";
    AppendNumber(line, static_cast<std::int64_t>(i) + 1);
    line += '\n';
    block += line;
    if (block.size() >= (1 << 20) - 4096) {
      std::fwrite(block.data(), 1, block.size(), out);
      block.clear();
    }
  }
  std::fwrite(block.data(), 1, block.size(), out);
  if (std::fclose(out) != 0) {
    std::perror(o.Out.c_str());
    return 1;
  }
  std::printf("LastMessageTime=%lld\nNewRecords=%llu\nDottedRecords=%llu\n", static_cast<long long>(lastMessageTime),
              static_cast<unsigned long long>(newRecords), static_cast<unsigned long long>(dottedRecords));
  return 0;
}
