/*
 * Converts dialog-template units into pixels from the dialog font's metrics, and picks the dialog
 * font. A quarter of baseX is one horizontal unit and an eighth of baseY one vertical unit. Each
 * value is converted on its own, with integer division.
 */
#include "app/gui/DialogUnits.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QStringList>

namespace gui {

DialogUnits DialogUnits::ForFont(const QFont& font) {
  // The same measure Windows uses for dialog base units: the average width of
  // the 52 Latin letters, rounded, and the font's height.
  static const QString kLetters =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  QFontMetrics fm(font);
  DialogUnits u;
  // The width of the 52 letters is divided by 26, then halved rounding up. For a width of 312
  // pixels: 312/26 = 12, and (12+1)/2 = 6.
  u.baseX = (fm.horizontalAdvance(kLetters) / 26 + 1) / 2;
  u.baseY = fm.height();
  // A font that reports zero falls back to 6×12, the same as the struct's defaults.
  if (u.baseX <= 0) u.baseX = 6;
  if (u.baseY <= 0) u.baseY = 12;
  return u;
}

QRect DialogUnits::ToPixels(int x, int y, int w, int h) const {
  // Each value truncates on its own. With baseX 6, x = 15 gives 90/4 = 22 pixels.
  return QRect(x * baseX / 4, y * baseY / 8, w * baseX / 4, h * baseY / 8);
}

QSize DialogUnits::ToPixels(int w, int h) const { return QSize(w * baseX / 4, h * baseY / 8); }

QFont DialogFont() {
  QFont font;
  const QStringList families = QFontDatabase::families();
  // The first of these families that is installed wins, in this order. If none is installed, the
  // default QFont is kept.
  for (const QString& want : {QStringLiteral("AR PL UMing TW"), QStringLiteral("AR PL UMing TW MBE"),
                              QStringLiteral("AR PL UMing HK"), QStringLiteral("AR PL UMing CN")}) {
    if (families.contains(want)) {
      font = QFont(want);
      break;
    }
  }
  // The size is set after the family is chosen, so the fallback face is also 9 points.
  font.setPointSize(9);
  return font;
}

}  // namespace gui
