/*
 * Each setter ignores an unchanged value; otherwise it stores it, notifies the view, then fires
 * OnChange or OnClick where one exists.
 */
#include "app/window/Controls.h"

namespace tesk {

void TControl::SetColor(TColor c) {
  if (c == color_) return;
  color_ = c;
  NotifyView();
}

void TEdit::SetText(std::string_view text) {
  if (text == text_) return;
  text_ = text;
  NotifyView();
  if (OnChange) OnChange();
}

void TCheckBox::SetChecked(bool checked) {
  if (checked == checked_) return;
  checked_ = checked;
  NotifyView();
  if (OnClick) OnClick();
}

}  // namespace tesk
