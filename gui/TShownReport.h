#pragma once

#include <QObject>

namespace tesk {

class TMainWindow;

// For the window benchmark, which must see when the window appears. Set by the environment
// variable TESK_REPORT_SHOWN, read only here:
//   "1"     write "shown <ms>" to stderr at the window's first paint and "ready <ms>" once its
//           start-up sequence has run; <ms> is CLOCK_MONOTONIC in milliseconds, the clock of
//           Python's time.monotonic();
//   "quit"  the same, then end the event loop once both are written, without the closing
//           sequence, so the benchmark needs to kill nothing.
// Anything else (or unset): nothing is reported.
class TShownReport : public QObject {
 public:
  // Null when the environment asks for no report.
  static TShownReport* Attach(TMainWindow& window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TShownReport(TMainWindow& window, bool quit);
  void Started();
  void QuitWhenDone();

  bool quit_;
  bool shown_ = false;
  bool ready_ = false;
};

}  // namespace tesk
