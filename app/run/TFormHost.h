#pragma once

#include <string>

namespace tesk {

// NoIcon rather than None: X11 headers define None as a macro.
enum class TMsgIcon { NoIcon, Exclamation, Error };

// The application title: task-bar text and caption of the standard error box.
inline constexpr const char* ApplicationTitle = "Tesk System Message Alert";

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
