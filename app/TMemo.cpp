/*
 * Keeps a text in two parts: top_ holds the lines put in front, one string each without LF, and
 * body_ holds the rest as one string in which every line ends with LF. Reading joins them, top_
 * first. Changes finish with Notify, which stays silent while updating_ is above zero; the
 * EndUpdate that brings it to zero sends one Reset for them all.
 */
#include "app/TMemo.h"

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

std::string TMemo::Text() const {
  std::string text;
  std::size_t size = body_.size();
  for (const std::string& line : top_) size += line.size() + 1;
  text.reserve(size);
  for (const std::string& line : top_) {
    text += line;
    text += '\n';
  }
  text += body_;
  return text;
}

void TMemo::SetText(std::string_view text) {
  top_.clear();
  body_.clear();
  bodyLines_ = 0;
  ForEachLine(text, [this](std::string_view line) {
    body_ += line;
    body_ += '\n';
    ++bodyLines_;
  });
  Notify(TMemoChange::TKind::Reset, {});
}

std::vector<std::string> TMemo::Lines() const {
  std::vector<std::string> lines(top_.begin(), top_.end());
  lines.reserve(Count());
  ForEachLine(body_, [&lines](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

void TMemo::Clear() {
  top_.clear();
  body_.clear();
  bodyLines_ = 0;
  Notify(TMemoChange::TKind::Reset, {});
}

void TMemo::Add(std::string_view line) {
  body_ += line;
  body_ += '\n';
  ++bodyLines_;
  Notify(TMemoChange::TKind::Added, line);
}

void TMemo::InsertAtTop(std::string_view text) {
  std::vector<std::string_view> lines;
  ForEachLine(text, [&lines](std::string_view line) { lines.push_back(line); });
  // An empty text still inserts one empty line.
  if (lines.empty()) lines.emplace_back();
  // Goes backwards because each line lands in front of the one before: for "a\nb", b goes in first
  // and then a, so a ends up on top.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) top_.emplace_front(*it);
  Notify(TMemoChange::TKind::InsertedAtTop, text);
}

void TMemo::EndUpdate() {
  // An EndUpdate without an open update does nothing, so the count does not fall below zero here.
  if (updating_ > 0 && --updating_ == 0) Notify(TMemoChange::TKind::Reset, {});
}

void TMemo::Notify(TMemoChange::TKind kind, std::string_view text) {
  if (updating_ > 0) return;
  if (OnLinesChange) OnLinesChange(TMemoChange{kind, text});
  NotifyView();
}

}  // namespace tesk
