#include "gui/TShownReport.h"

#include <QCoreApplication>
#include <QEvent>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "gui/TMainWindow.h"

namespace tesk {
namespace {

void Report(const char* what) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(stderr, "%s %.3f\n", what,
               static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6);
  std::fflush(stderr);
}

}  // namespace

TShownReport* TShownReport::Attach(TMainWindow& window) {
  const char* value = std::getenv("TESK_REPORT_SHOWN");
  if (value == nullptr) return nullptr;
  const std::string_view mode = value;
  if (mode != "1" && mode != "quit") return nullptr;
  return new TShownReport(window, mode == "quit");  // owned by the window
}

TShownReport::TShownReport(TMainWindow& window, bool quit) : QObject(&window), quit_(quit) {
  window.installEventFilter(this);
  // A window that has already started is reported at once, without waiting for the callback.
  if (window.Started()) {
    Started();
  } else {
    window.OnStarted = [this] { Started(); };
  }
}

bool TShownReport::eventFilter(QObject* watched, QEvent* event) {
  // Paint events recur for as long as the window lives; the flag lets only the first be reported.
  if (event->type() == QEvent::Paint && !shown_) {
    shown_ = true;
    Report("shown");
    QuitWhenDone();
  }
  return QObject::eventFilter(watched, event);
}

void TShownReport::Started() {
  ready_ = true;
  Report("ready");
  QuitWhenDone();
}

void TShownReport::QuitWhenDone() {
  if (quit_ && shown_ && ready_) QCoreApplication::quit();
}

}  // namespace tesk
