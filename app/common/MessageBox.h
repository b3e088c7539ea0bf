#pragma once

namespace tesk {

// The icon of a message box. NoIcon rather than None: X11 headers define None as a macro.
enum class TMsgIcon { NoIcon, Exclamation, Error };

// The application title: task-bar text and caption of the standard error box.
inline constexpr const char* ApplicationTitle = "Tesk System Message Alert";

}  // namespace tesk
