#include "gui/TMemoView.h"

#include <QTextCursor>
#include <QTextDocument>
#include <string_view>

#include "gui/ControlColor.h"
#include "gui/LocaleText.h"

namespace tesk {
namespace {

// Beyond this many notified changes a single rebuild is cheaper than replaying them.
constexpr std::size_t MaxReplayedChanges = 256;
// Bytes shown per slice of a long text: tens of milliseconds of layout work.
constexpr std::size_t SliceBytes = 256 * 1024;

// The lines of an inserted text, split as TMemo splits them (at LF, a CR before it dropped,
// a final line break starting no further line), joined by LF; also how many there are.
std::string JoinLines(std::string_view text, std::size_t& count) {
  std::string joined;
  count = 0;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (count++ > 0) joined += '\n';
    joined += line;
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  if (count == 0) count = 1;  // an empty text inserts one empty line
  return joined;
}

}  // namespace

TMemoView::TMemoView(TMemo& memo, QWidget* parent) : QPlainTextEdit(parent), memo_(memo) {
  setObjectName(QString::fromStdString(memo.Name));
  setLineWrapMode(memo.WordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  setVerticalScrollBarPolicy(memo.VerticalScrollBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  setTabChangesFocus(true);
  fillTimer_.setInterval(0);
  QObject::connect(&fillTimer_, &QTimer::timeout, this, [this] { FillNextSlice(); });
  QObject::connect(this, &QPlainTextEdit::textChanged, this, [this] {
    if (!changedByProgram_) typed_ = true;
  });
  memo_.OnLinesChange = [this](const TMemoChange& change) { ModelChanged(change); };
  memo_.OnViewChange = [this] { ApplyColor(); };
  ApplyColor();
  ShowWholeText();
}

void TMemoView::mousePressEvent(QMouseEvent* event) {
  QPlainTextEdit::mousePressEvent(event);
  if (OnUserClick) OnUserClick();
}

void TMemoView::ModelChanged(const TMemoChange& change) {
  if (flushing_) return;  // the model is taking the widget's own text
  if (change.Kind == TMemoChange::TKind::Reset || resetPending_ || changes_.size() >= MaxReplayedChanges) {
    resetPending_ = true;
    changes_.clear();
    return;
  }
  changes_.push_back({change.Kind, std::string(change.Text), memo_.Count()});
}

void TMemoView::Render() {
  if (resetPending_ || (Filling() && !changes_.empty())) {
    ShowWholeText();
  } else {
    for (const TChange& change : changes_) Apply(change);
  }
  changes_.clear();
  resetPending_ = false;
}

void TMemoView::Flush() {
  if (!typed_) return;
  FinishFill();
  flushing_ = true;
  memo_.SetText(ToModelText(toPlainText()));
  flushing_ = false;
  typed_ = false;
}

void TMemoView::Programmatic(const std::function<void()>& change) {
  changedByProgram_ = true;
  document()->setUndoRedoEnabled(false);  // also drops the history: undo reaches no model text
  change();
  document()->setUndoRedoEnabled(true);
  changedByProgram_ = false;
}

void TMemoView::ShowWholeText() {
  fillTimer_.stop();
  fillText_ = memo_.Text();
  if (!fillText_.empty()) fillText_.pop_back();  // every line ends in LF; the widget has no final break
  std::size_t first = fillText_.size();
  if (first > SliceBytes) first = std::min(fillText_.find('\n', SliceBytes), fillText_.size());
  Programmatic([&] { setPlainText(ToDisplayText(std::string_view(fillText_).substr(0, first))); });
  fillAt_ = first;
  if (fillAt_ < fillText_.size()) {
    fillTimer_.start();
  } else {
    fillText_ = std::string();
  }
}

// Each slice after the first starts with the LF that ends the line before it.
void TMemoView::FillNextSlice() {
  const std::size_t end = std::min(fillText_.find('\n', fillAt_ + SliceBytes), fillText_.size());
  const QString slice = ToDisplayText(std::string_view(fillText_).substr(fillAt_, end - fillAt_));
  Programmatic([&] {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(slice);
  });
  fillAt_ = end;
  if (fillAt_ >= fillText_.size()) {
    fillTimer_.stop();
    fillText_ = std::string();
  }
}

void TMemoView::FinishFill() {
  while (Filling()) FillNextSlice();
}

void TMemoView::Apply(const TChange& change) {
  std::size_t count = 1;
  const std::string lines =
      change.Kind == TMemoChange::TKind::InsertedAtTop ? JoinLines(change.Text, count) : change.Text;
  const QString text = ToDisplayText(lines);
  Programmatic([&] {
    if (change.CountAfter == count) {  // the memo had no line before
      setPlainText(text);
      return;
    }
    QTextCursor cursor(document());
    if (change.Kind == TMemoChange::TKind::InsertedAtTop) {
      cursor.insertText(text + QLatin1Char('\n'));
    } else {
      cursor.movePosition(QTextCursor::End);
      cursor.insertText(QLatin1Char('\n') + text);
    }
  });
}

void TMemoView::ApplyColor() { ApplyControlColor(*this, memo_.Color()); }

}  // namespace tesk
