#include "gui/RunWindow.h"

#include <QApplication>
#include <QIcon>
#include <cstdio>

#include "app/window/TFormHost.h"
#include "gui/TMainWindow.h"
#include "gui/TShownReport.h"
#include "platform/DisplayAvailable.h"
#include "platform/Version.h"

namespace tesk {

int RunWindow(const char* programPath, const TCmdLin& commandLine, const std::string& settingsFileName) {
  if (!DisplayAvailable()) {
    std::fprintf(stderr, "%s: %s\n", TESK_PROGRAM_NAME, NoDisplayText);
    return 2;
  }
  // The toolkit gets no arguments of ours: they were read already, and options such as
  // "-session" or "-style" must not be taken from the log file's place.
  int argc = 1;
  char* argv[] = {const_cast<char*>(programPath), nullptr};
  QApplication application(argc, argv);
  QApplication::setApplicationName(ApplicationTitle);
  // Ties the running window to its menu entry and icon (Wayland matches them by this name).
  QGuiApplication::setDesktopFileName(TESK_PROGRAM_NAME);
  QApplication::setWindowIcon(QIcon::fromTheme(TESK_PROGRAM_NAME));
  TMainWindow window(commandLine, settingsFileName);
  TShownReport::Attach(window);
  window.show();
  return QApplication::exec();
}

}  // namespace tesk
