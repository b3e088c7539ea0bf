#pragma once

#include <string>

#include "app/common/MessageBox.h"

namespace tesk {

// What the window model needs from whatever shows it: the Qt view, the headless run, a test.
class TFormHost {
 public:
  virtual ~TFormHost() = default;
  // A modal message box with an OK button; returns when it has been dismissed.
  virtual void MessageBox(const std::string& text, const std::string& caption, TMsgIcon icon) = 0;
  // The standard error box for an error no handler caught: the error's text, ApplicationTitle
  // as caption, the error icon, an OK button.
  virtual void ShowException(const std::string& text) = 0;
  // A close went through (FormClose ran without error after the start-up sequence): the
  // window goes and the program ends once the call returns to the event loop.
  virtual void CloseWindow() = 0;
};

}  // namespace tesk
