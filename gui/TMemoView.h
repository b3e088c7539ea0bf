#pragma once

#include <QPlainTextEdit>
#include <QTimer>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "app/window/TMemo.h"

namespace tesk {

// Shows one TMemo and takes the user's typing back to it.
//
// Model changes are collected as they are notified and shown by Render(), which the window
// calls once a handler has returned: a burst of status lines costs one update. A long text
// (a log of a million records) is shown in slices from the event loop, the first at once, so
// that the window stays responsive while the rest fills in; building the whole document in
// one call would hold the window for seconds.
//
// What the user types stays in the widget until Flush(), which the window calls before it
// forwards any action to the model, so a huge memo is not copied back at every keystroke.
class TMemoView : public QPlainTextEdit {
 public:
  TMemoView(TMemo& memo, QWidget* parent);
  TMemoView(const TMemoView&) = delete;
  TMemoView& operator=(const TMemoView&) = delete;

  // A mouse button pressed inside the text.
  std::function<void()> OnUserClick;

  // Brings the widget up to date with the model's changes since the last call.
  void Render();
  // Gives the model what the user typed since the last call (nothing when nothing was typed).
  void Flush();
  // True while a long text is still being filled in.
  bool Filling() const { return fillTimer_.isActive(); }

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  struct TChange {
    TMemoChange::TKind Kind;
    std::string Text;
    std::size_t CountAfter;  // the model's line count once this change was made
  };

  void ModelChanged(const TMemoChange& change);
  void ShowWholeText();
  void FillNextSlice();
  void FinishFill();
  void Apply(const TChange& change);
  void ApplyColor();
  // Runs a change of the widget that is not the user's, without undo history.
  void Programmatic(const std::function<void()>& change);

  TMemo& memo_;
  std::vector<TChange> changes_;
  bool resetPending_ = false;
  bool changedByProgram_ = false;
  bool typed_ = false;
  bool flushing_ = false;
  std::string fillText_;  // the model's text being filled in
  std::size_t fillAt_ = 0;
  QTimer fillTimer_;
};

}  // namespace tesk
