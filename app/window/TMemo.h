#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/StatusLine.h"
#include "app/window/Controls.h"
#include "platform/TLargeBlock.h"

namespace tesk {

// What changed in a memo's lines, for views that render incrementally and for the headless
// run, which echoes status lines as they are written.
struct TMemoChange {
  enum class TKind {
    Added,          // Text: one line appended at the bottom
    InsertedAtTop,  // Text: the inserted text, possibly several lines joined by CR LF
    Reset,          // the content changed otherwise (cleared, replaced, lines added in a block,
                    // or the end of an update)
  };
  TKind Kind;
  std::string_view Text;
  TStatusKind Status = TStatusKind::Information;  // of a line inserted at the top
};

// A multi-line text box. Lines are added at the bottom (the message list) or inserted at the
// top (the status list, newest first). Appended lines are packed into large text blocks, so a
// log of a million records costs no allocation per line and no copying as the text grows;
// lines inserted at the top are kept apart so that inserting stays cheap however long the
// list grows.
class TMemo : public TControl {
 public:
  explicit TMemo(std::string name) : TControl(TControlKind::Memo, std::move(name)) {}

  bool WordWrap = false;
  bool VerticalScrollBar = false;

  // Every line followed by LF.
  std::string Text() const;
  // The same text in consecutive pieces, without copying it: for writing out a long list.
  void ForEachTextPiece(const std::function<void(std::string_view)>& piece) const;
  // Replaces the content; lines end at LF, a CR before the LF is dropped, and a final line
  // break does not start another line.
  void SetText(std::string_view text);
  std::vector<std::string> Lines() const;
  std::size_t Count() const { return top_.size() + bodyLines_; }
  std::size_t TextSize() const;
  void Clear();
  // Appends one line at the bottom.
  void Add(std::string_view line);
  // Appends `count` lines at the bottom, each ended by LF in `lines`.
  void AddLines(std::string_view lines, std::size_t count);
  // Inserts the text at the top; a text holding CR LF (or LF) becomes several lines, in order.
  // `status` says what the text reports (the status list's lines).
  void InsertAtTop(std::string_view text, TStatusKind status = TStatusKind::Information);
  // From now on the lines added at the bottom go to `out` as they come, each ended by LF, and
  // are not kept: for a list that nothing reads back, however long it grows.
  void PassLinesTo(std::function<void(std::string_view)> out) { passLinesTo_ = std::move(out); }
  // Where the text of lines that were passed on comes from when it is asked for (the whole
  // message list read again from the log, for a mail): below the lines inserted at the top.
  // `size` stands for their size in TextSize. Clearing the memo forgets it.
  using TTextSource = std::function<void(const std::function<void(std::string_view)>&)>;
  void SetTextSource(TTextSource source, std::size_t size) {
    textSource_ = std::move(source);
    textSourceSize_ = size;
  }

  // Between BeginUpdate and EndUpdate no notifications fire; EndUpdate fires one Reset.
  void BeginUpdate() { ++updating_; }
  void EndUpdate();

  std::function<void()> OnClick;
  void Click() const {
    if (OnClick) OnClick();
  }
  std::function<void(const TMemoChange&)> OnLinesChange;

 private:
  void Notify(TMemoChange::TKind kind, std::string_view text, TStatusKind status = TStatusKind::Information);
  // A new last block of at least `atLeast` bytes, sized for `coming` bytes of text.
  void AddBlock(std::size_t atLeast, std::size_t coming);
  void AppendLine(std::string_view line);
  void AppendLines(std::string_view lines, std::size_t count);
  void ClearLines();

  std::deque<std::string> top_;    // lines inserted at the top, topmost first
  std::vector<TLargeBlock> body_;  // the lines below them, each ended by LF, in blocks
  std::size_t bodyLines_ = 0;
  std::function<void(std::string_view)> passLinesTo_;
  TTextSource textSource_;
  std::size_t textSourceSize_ = 0;
  int updating_ = 0;
};

}  // namespace tesk
