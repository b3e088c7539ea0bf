#include "app/window/TMemo.h"

#include <string.h>  // memrchr

#include <algorithm>

namespace tesk {
namespace {

// Calls f for each line of the text: lines end at LF (a CR in front of it is dropped) and a
// final line break does not start another line.
template <typename F>
void ForEachLine(std::string_view text, F&& f) {
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
}

}  // namespace

// Blocks grow from a small first one to huge-page size and stay there: a short list costs
// little, and a long one is written into memory that is touched once (a single growing
// string would copy the whole text at every doubling).
constexpr std::size_t FirstBlockSize = 64 << 10;

std::size_t TMemo::TextSize() const {
  std::size_t size = 0;
  for (const std::string& line : top_) size += line.size() + 1;
  for (const TLargeBlock& block : body_) size += block.Size();
  return size + (textSource_ ? textSourceSize_ : 0);
}

void TMemo::ForEachTextPiece(const std::function<void(std::string_view)>& piece) const {
  for (const std::string& line : top_) {
    piece(line);
    piece("\n");
  }
  for (const TLargeBlock& block : body_) piece(block.View());
  if (textSource_) textSource_(piece);
}

std::string TMemo::Text() const {
  std::string text;
  text.reserve(TextSize());
  ForEachTextPiece([&text](std::string_view piece) { text += piece; });
  return text;
}

void TMemo::AddBlock(std::size_t atLeast, std::size_t coming) {
  // A large text coming at once goes straight into huge blocks, without the small ones of a
  // short list.
  const std::size_t grown =
      std::max(body_.empty() ? FirstBlockSize : std::min(body_.back().Capacity() * 2, TLargeBlock::HugeSize),
               std::min(coming, TLargeBlock::HugeSize));
  body_.emplace_back(std::max(grown, atLeast));
}

void TMemo::AppendLine(std::string_view line) {
  if (passLinesTo_) {
    passLinesTo_(line);
    passLinesTo_("\n");
    return;
  }
  if (body_.empty() || body_.back().Room() < line.size() + 1) AddBlock(line.size() + 1, 0);
  body_.back().Append(line);
  body_.back().Append('\n');
  ++bodyLines_;
}

void TMemo::AppendLines(std::string_view lines, std::size_t count) {
  if (passLinesTo_) {
    passLinesTo_(lines);
    return;
  }
  while (!lines.empty()) {
    // Whole lines into the last block as far as they fit: a block never ends inside a line.
    std::size_t take = 0;
    if (!body_.empty()) {
      const std::size_t room = body_.back().Room();
      if (lines.size() <= room) {
        take = lines.size();
      } else if (const void* lf = room > 0 ? ::memrchr(lines.data(), '\n', room) : nullptr) {
        take = static_cast<std::size_t>(static_cast<const char*>(lf) - lines.data()) + 1;
      }
    }
    if (take == 0) {
      AddBlock(std::min(lines.find('\n'), lines.size() - 1) + 1, lines.size());
      continue;
    }
    body_.back().Append(lines.substr(0, take));
    lines.remove_prefix(take);
  }
  bodyLines_ += count;
}

void TMemo::ClearLines() {
  top_.clear();
  body_.clear();
  bodyLines_ = 0;
  textSource_ = nullptr;
}

void TMemo::SetText(std::string_view text) {
  ClearLines();
  ForEachLine(text, [this](std::string_view line) { AppendLine(line); });
  Notify(TMemoChange::TKind::Reset, {});
}

std::vector<std::string> TMemo::Lines() const {
  std::vector<std::string> lines(top_.begin(), top_.end());
  lines.reserve(Count());
  for (const TLargeBlock& block : body_)
    ForEachLine(block.View(), [&lines](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

void TMemo::Clear() {
  ClearLines();
  Notify(TMemoChange::TKind::Reset, {});
}

void TMemo::Add(std::string_view line) {
  AppendLine(line);
  Notify(TMemoChange::TKind::Added, line);
}

void TMemo::AddLines(std::string_view lines, std::size_t count) {
  AppendLines(lines, count);
  Notify(TMemoChange::TKind::Reset, {});
}

void TMemo::InsertAtTop(std::string_view text, TStatusKind status) {
  std::vector<std::string_view> lines;
  ForEachLine(text, [&lines](std::string_view line) { lines.push_back(line); });
  if (lines.empty()) lines.emplace_back();
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) top_.emplace_front(*it);
  Notify(TMemoChange::TKind::InsertedAtTop, text, status);
}

void TMemo::EndUpdate() {
  if (updating_ > 0 && --updating_ == 0) Notify(TMemoChange::TKind::Reset, {});
}

void TMemo::Notify(TMemoChange::TKind kind, std::string_view text, TStatusKind status) {
  if (updating_ > 0) return;
  if (OnLinesChange) OnLinesChange(TMemoChange{kind, text, status});
  NotifyView();
}

}  // namespace tesk
