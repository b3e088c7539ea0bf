#pragma once

#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/common/CmdLin.h"
#include "app/window/TForm1.h"
#include "app/window/TFormHost.h"

namespace tesk {

class TMemoView;

// The main window on the desktop: renders the TForm1 model and forwards what the user does
// to it. No rule of the application is decided here.
//
// Every control of the model becomes one widget named after it (QObject::objectName), laid
// out in the model's rows; Timer1 is a QTimer of the same name. Each forwarded action first
// gives the model what was typed into a memo, then runs, then brings the memos up to date.
class TMainWindow : public QWidget, private TFormHost {
 public:
  // Builds the window; the caller shows it. The start-up sequence (which reads the whole log)
  // runs from the event loop once the window has first been painted, so that the window
  // appears at once; its message boxes show over the window. Anything forwarded to the model
  // before then runs the start-up sequence first, and an activation waits for its end: the
  // model sees the same order of calls as if it had run before the window was shown.
  TMainWindow(const TCmdLin& commandLine, const std::string& settingsFileName);
  ~TMainWindow() override;
  TMainWindow(const TMainWindow&) = delete;
  TMainWindow& operator=(const TMainWindow&) = delete;

  TForm1& Form() { return *form_; }
  // True once the start-up sequence has run; OnStarted is called when it has.
  bool Started() const { return start_ == TStart::Done; }
  std::function<void()> OnStarted;

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // TFormHost
  void MessageBox(const std::string& text, const std::string& caption, TMsgIcon icon) override;
  void ShowException(const std::string& text) override;
  void CloseWindow() override;

  void ShowBox(QMessageBox::Icon icon, const std::string& caption, const std::string& text);
  void QueueStart();
  void Start();
  void Forward(const std::function<void()>& action);
  void RenderMemos();

  void MakeWidgets();
  QWidget* MakeWidget(TControl& control);
  void ArrangeWidgets();
  void ChainTabOrder();
  QWidget* Widget(const TControl& control) const { return widgets_.at(&control); }

  std::unique_ptr<TForm1> form_;
  std::map<const TControl*, QWidget*> widgets_;
  std::vector<TMemoView*> memos_;
  QTimer timer_;
  bool closing_ = false;
  enum class TStart { Pending, Queued, Running, Done } start_ = TStart::Pending;
  bool activatePending_ = false;  // activated before the start-up sequence had run
};

}  // namespace tesk
