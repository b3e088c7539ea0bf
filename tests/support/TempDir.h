#pragma once

#include <string>
#include <string_view>

namespace tesk::test {

// A fresh directory (mkdtemp under $TMPDIR or /tmp) that is removed with all its contents when
// the object goes away, so tests never leave files behind or see each other's files.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }                        // no trailing '/'
  std::string File(std::string_view name) const;                           // Path() + "/" + name
  std::string Write(std::string_view name, std::string_view bytes) const;  // returns the path

 private:
  std::string path_;
};

// Replaces the file's content with the bytes; throws std::runtime_error when it cannot.
void WriteFile(const std::string& path, std::string_view bytes);

// The whole file as bytes; throws std::runtime_error when it cannot be read.
std::string ReadFile(const std::string& path);

// The source tree's root: $TESK_SOURCE_DIR, or the directory this library was built from.
std::string SourceDir();

}  // namespace tesk::test
