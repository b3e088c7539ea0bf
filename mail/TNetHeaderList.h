#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tesk {

// Breaks `line` after the last break character before column `maxCol` is passed, inserting
// `breakText`; nothing inside double quotes is broken, and a CR LF followed by a space or tab
// already in the line stays a break (RFC 5322, 2.2.3).
std::string WrapHeaderText(std::string_view line, std::string_view breakText, std::string_view breakChars, int maxCol);

// A header block: one entry per physical line, either "Name: value" or a continuation line
// beginning with a space or a tab.
class TNetHeaderList {
 public:
  std::vector<std::string> Lines;

  std::string Separator = ": ";
  bool CaseSensitiveNames = false;
  bool UnfoldValues = true;
  bool FoldOnSet = true;
  int FoldWidth = 78;

  int Count() const { return static_cast<int>(Lines.size()); }
  bool Empty() const { return Lines.empty(); }
  void Clear() { Lines.clear(); }
  void Add(std::string line) { Lines.push_back(std::move(line)); }
  void AddLines(const std::vector<std::string>& lines) { Lines.insert(Lines.end(), lines.begin(), lines.end()); }

  // The text before the first ':' of line `index` (upper-cased unless CaseSensitiveNames);
  // empty without a ':'.
  std::string NameOfLine(int index) const;
  // Index of the first line whose name equals `name` ignoring case, or -1.
  int FindHeader(std::string_view name) const;
  // The value of line `index`, its continuation lines joined when UnfoldValues; empty for an
  // index outside the list.
  std::string ValueOfLine(int index) const;
  std::string ValueOf(std::string_view name) const;
  // Sets `name` to `value` in place (appending a new header at the end); an empty value
  // removes the header with its continuation lines.
  void SetHeader(std::string_view name, std::string_view value);
  // The physical lines of one logical header line folded at FoldWidth.
  std::vector<std::string> FoldHeaderLine(std::string_view line) const;

 private:
  void DropContinuationLines(int index);
};

}  // namespace tesk
