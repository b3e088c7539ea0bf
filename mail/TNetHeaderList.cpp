#include "mail/TNetHeaderList.h"

#include "mail/MailText.h"

namespace tesk {

namespace {

bool IsContinuation(const std::string& line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

}  // namespace

std::string WrapHeaderText(std::string_view line, std::string_view breakText, std::string_view breakChars, int maxCol) {
  // Positions are 1-based as in the rule: at(p) is the p-th character.
  const std::size_t len = line.size();
  auto at = [&](std::size_t p) { return line[p - 1]; };
  auto isBreakChar = [&](char c) { return breakChars.find(c) != std::string_view::npos; };

  std::size_t col = 1, pos = 1, linePos = 1, breakPos = 0;
  bool inQuote = false, existingBreak = false;
  std::string result;
  while (pos <= len) {
    const char c = at(pos);
    if (c == '\r' && !inQuote) {
      existingBreak = pos + 2 <= len && at(pos + 1) == '\n' && (at(pos + 2) == ' ' || at(pos + 2) == '\t');
      if (existingBreak) {
        pos += 2;
        breakPos = pos;
      }
    } else if (isBreakChar(c) && !inQuote) {
      breakPos = pos;
    } else if (c == '"') {
      inQuote = !inQuote;
    }
    ++pos;
    ++col;
    if (!inQuote && (existingBreak || (col > static_cast<std::size_t>(maxCol) && breakPos > linePos))) {
      col = pos - breakPos;
      result.append(line.substr(linePos - 1, breakPos - linePos + 1));
      if (c != '"') {
        while (pos <= len && (isBreakChar(at(pos)) || at(pos) == '\r' || at(pos) == '\n')) ++pos;
      }
      if (!existingBreak && pos < len) result.append(breakText);
      ++breakPos;
      linePos = breakPos;
      existingBreak = false;
    }
  }
  if (linePos <= len) result.append(line.substr(linePos - 1));
  return result;
}

std::string TNetHeaderList::NameOfLine(int index) const {
  if (index < 0 || index >= Count()) return {};
  const std::string& line = Lines[static_cast<std::size_t>(index)];
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) return {};
  std::string name = line.substr(0, colon);
  return CaseSensitiveNames ? name : UpperCase(name);
}

int TNetHeaderList::FindHeader(std::string_view name) const {
  // A continuation line such as " at 10:30" yields a name with a leading blank, so it does not
  // match a plain name.
  for (int i = 0; i < Count(); ++i)
    if (SameText(NameOfLine(i), name)) return i;
  return -1;
}

std::string TNetHeaderList::ValueOfLine(int index) const {
  if (index < 0 || index >= Count()) return {};
  const std::string& line = Lines[static_cast<std::size_t>(index)];
  const std::size_t skip = NameOfLine(index).size() + 1;
  std::string value = skip < line.size() ? line.substr(skip) : std::string();
  if (UnfoldValues) {
    for (std::size_t next = static_cast<std::size_t>(index) + 1; next < Lines.size() && IsContinuation(Lines[next]);
         ++next) {
      value = Trim(value) + " " + Trim(Lines[next]);
    }
  }
  return Trim(value);
}

std::string TNetHeaderList::ValueOf(std::string_view name) const { return ValueOfLine(FindHeader(name)); }

void TNetHeaderList::DropContinuationLines(int index) {
  const auto next = Lines.begin() + index + 1;
  auto end = next;
  while (end != Lines.end() && IsContinuation(*end)) ++end;
  Lines.erase(next, end);
}

// Changes only the first header of that name; later duplicates stay.
void TNetHeaderList::SetHeader(std::string_view name, std::string_view value) {
  int i = FindHeader(name);
  if (!value.empty()) {
    if (i == -1) {
      Lines.emplace_back();
      i = Count() - 1;
    }
    std::string line = std::string(name) + Separator + std::string(value);
    if (FoldOnSet) {
      // Old continuation lines go first, or they would be read as part of the new value.
      DropContinuationLines(i);
      std::vector<std::string> physical = FoldHeaderLine(line);
      // The insert below starts at physical.begin() + 1 and so needs at least one entry.
      if (physical.empty()) physical.emplace_back();
      Lines[static_cast<std::size_t>(i)] = std::move(physical[0]);
      Lines.insert(Lines.begin() + i + 1, physical.begin() + 1, physical.end());
    } else {
      Lines[static_cast<std::size_t>(i)] = std::move(line);
    }
  } else if (i != -1) {
    if (FoldOnSet) DropContinuationLines(i);
    Lines.erase(Lines.begin() + i);
  }
}

std::vector<std::string> TNetHeaderList::FoldHeaderLine(std::string_view line) const {
  // The break text ends in a space, so a part after an inserted break begins as a continuation
  // line must. A blank left in front of the break is trimmed off below.
  const std::string wrapped = WrapHeaderText(line, "\r\n ", "\t ,", FoldWidth);
  std::vector<std::string> physical;
  std::string_view rest = wrapped;
  while (!rest.empty()) {
    const std::size_t cut = rest.find("\r\n");
    std::string part = TrimRight(rest.substr(0, cut));
    // A part of nothing but blanks and control characters trims to an empty line, which
    // would end the header block and turn the rest of the header into body text: it goes.
    // A folded line must hold more than white space (RFC 5322, 3.2.2).
    if (!part.empty() || physical.empty()) physical.push_back(std::move(part));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 2);
  }
  return physical;
}

}  // namespace tesk
