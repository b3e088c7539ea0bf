#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace tesk {

// The window's controls as plain objects: what the handlers read and write, what a view
// renders, and the events the handlers are bound to. A view renders a control from its
// properties and re-renders it when OnViewChange fires; it forwards the user's actions
// through SetText, SetChecked and Click, which fire the bound events.

enum class TColor { clWindow, clYellow, clBtnFace, clWindowText };

enum class TControlKind { Label, Button, Edit, Memo, CheckBox };

class TControl {
 public:
  TControl(TControlKind kind, std::string name) : Kind(kind), Name(std::move(name)) {}
  virtual ~TControl() = default;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  const TControlKind Kind;
  const std::string Name;
  // Top-left corner inside the client area and size, in pixels at 96 pixels per inch.
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  int TabOrder = -1;    // -1: takes no focus
  std::string Hint;     // tool tip; none when empty
  int FontHeight = 11;  // pixels

  TColor Color() const { return color_; }
  void SetColor(TColor c);

  // Fires after every change of what the view shows (text, lines, colour, ticked state).
  std::function<void()> OnViewChange;

 protected:
  void NotifyView() const {
    if (OnViewChange) OnViewChange();
  }

 private:
  TColor color_ = TColor::clWindow;
};

class TLabel : public TControl {
 public:
  explicit TLabel(std::string name) : TControl(TControlKind::Label, std::move(name)) {}
  std::string Caption;
};

class TButton : public TControl {
 public:
  explicit TButton(std::string name) : TControl(TControlKind::Button, std::move(name)) {}
  std::string Caption;
  std::function<void()> OnClick;
  void Click() const {
    if (OnClick) OnClick();
  }
};

// A one-line text box. OnChange fires on every change of the text (each keystroke, each paste,
// each assignment by the program), not when the same text is set again.
class TEdit : public TControl {
 public:
  explicit TEdit(std::string name) : TControl(TControlKind::Edit, std::move(name)) {}
  const std::string& Text() const { return text_; }
  void SetText(std::string_view text);
  std::function<void()> OnChange;

 private:
  std::string text_;
};

// Setting Checked to a new value fires OnClick, as a click that toggles the box does.
class TCheckBox : public TControl {
 public:
  explicit TCheckBox(std::string name) : TControl(TControlKind::CheckBox, std::move(name)) {}
  std::string Caption;
  bool Checked() const { return checked_; }
  void SetChecked(bool checked);
  void Click() { SetChecked(!checked_); }
  std::function<void()> OnClick;

 private:
  bool checked_ = false;
};

// The window's timer: the view (or a test) calls Fire() every Interval ms while Enabled.
class TTimer {
 public:
  int Interval = 5000;
  bool Enabled = true;
  std::function<void()> OnTimer;
  void Fire() const {
    if (Enabled && OnTimer) OnTimer();
  }
};

}  // namespace tesk
