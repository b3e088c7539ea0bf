#include "platform/PathWalk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <vector>

#include "platform/PathComponents.h"

namespace tesk {
namespace {

// The kernel's limit of links followed in one lookup (MAXSYMLINKS).
constexpr int kMaxLinks = 40;

// The names of a path; a trailing '/' adds ".", which makes a name that is not a directory
// fail to be found, as the kernel does with "file/".
std::deque<std::string> Names(const std::string& path) {
  std::deque<std::string> names = PathComponents(path);
  if (!path.empty() && path.back() == '/') names.emplace_back(".");
  return names;
}

std::string Join(const std::string& dir, const std::string& name) { return dir == "/" ? "/" + name : dir + "/" + name; }

// `dir` holds no links, so its parent is the text before the last '/'.
std::string Parent(const std::string& dir) {
  const auto slash = dir.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
}

bool ReadLink(const std::string& link, std::string& text) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      text.assign(buffer.data(), static_cast<std::size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string CurrentDirectory() {
  std::vector<char> buffer(256);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

TPathWalk Fail(TPathWalk walk, int error) {
  walk.outcome = TPathWalk::Outcome::Failed;
  walk.error = error;
  return walk;
}

}  // namespace

TPathWalk WalkPath(const std::string& path) {
  TPathWalk walk;
  if (path.empty()) return walk;
  std::string current = path.front() == '/' ? "/" : CurrentDirectory();
  if (current.empty()) return Fail(std::move(walk), errno);
  std::deque<std::string> names = Names(path);
  int linksFollowed = 0;
  while (!names.empty()) {
    const std::string name = std::move(names.front());
    names.pop_front();
    if (name == ".") {
      continue;
    }
    if (name == "..") {
      current = Parent(current);
      continue;
    }
    if (std::find(walk.directories.begin(), walk.directories.end(), current) == walk.directories.end())
      walk.directories.push_back(current);
    const std::string entry = Join(current, name);
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return walk;
      return Fail(std::move(walk), errno);
    }
    if (S_ISLNK(st.st_mode)) {
      if (++linksFollowed > kMaxLinks) return Fail(std::move(walk), ELOOP);
      std::string text;
      if (!ReadLink(entry, text)) return Fail(std::move(walk), errno);
      walk.links.push_back(entry);
      // The link's text takes its place; a relative one goes on from the link's directory.
      std::deque<std::string> inserted = Names(text);
      names.insert(names.begin(), inserted.begin(), inserted.end());
      if (!text.empty() && text.front() == '/') current = "/";
      continue;
    }
    if (!names.empty() && !S_ISDIR(st.st_mode)) return walk;  // ENOTDIR
    current = entry;
  }
  walk.outcome = TPathWalk::Outcome::Found;
  walk.target = current;
  return walk;
}

}  // namespace tesk
