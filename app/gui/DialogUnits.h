// Placing controls from a dialog template: positions and sizes are given in
// dialog units, a quarter of the dialog font's average character width
// horizontally and an eighth of its height vertically.
#pragma once

#include <QFont>
#include <QRect>

namespace gui {

struct DialogUnits {
  int baseX = 6;   // average character width in pixels
  int baseY = 12;  // character height in pixels

  static DialogUnits ForFont(const QFont& font);
  QRect ToPixels(int x, int y, int w, int h) const;
  QSize ToPixels(int w, int h) const;
};

// The template's 9-point Ming face: AR PL UMing where installed (the same
// Ming style as the original face), else the platform's default.
QFont DialogFont();

}  // namespace gui
