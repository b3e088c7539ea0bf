#pragma once

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include "app/window/Controls.h"

namespace tesk {

// A text box's background: the model's yellow, or the desktop's usual colour for clWindow.
inline void ApplyControlColor(QWidget& widget, TColor color) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::Base, color == TColor::clYellow ? QColor(Qt::yellow)
                                                             : QApplication::palette(&widget).color(QPalette::Base));
  widget.setPalette(palette);
}

}  // namespace tesk
