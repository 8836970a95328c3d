/*
 * Paints the program icon with QPainter at run time: a dark film frame with sprocket holes and a
 * blue lens with a red centre. The icon is painted onto transparent squares of 16, 32 and 48
 * pixels, and AppIcon gathers all three in one QIcon.
 */
#include "app/gui/AppIcon.h"

#include <QPainter>
#include <QPixmap>

namespace gui {

namespace {
// A film frame with a camera lens: a recording turned into a video.
QPixmap Draw(int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // Every coordinate is drawn on a 32-unit grid and scaled by s. At 16 pixels s is 0.5, so the
  // 28×22 frame becomes 14×11.
  const qreal s = size / 32.0;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(40, 44, 52));
  p.drawRoundedRect(QRectF(2 * s, 5 * s, 28 * s, 22 * s), 3 * s, 3 * s);
  p.setBrush(QColor(230, 230, 230));
  for (int i = 0; i < 5; ++i) {
    // Five holes 5.5 units apart run along the top edge and five along the bottom edge, from x = 4
    // to x = 26.
    p.drawRect(QRectF((4 + i * 5.5) * s, 6.5 * s, 3 * s, 2 * s));
    p.drawRect(QRectF((4 + i * 5.5) * s, 23.5 * s, 3 * s, 2 * s));
  }
  p.setBrush(QColor(30, 120, 200));
  p.drawEllipse(QPointF(16 * s, 16 * s), 6 * s, 6 * s);
  p.setBrush(QColor(200, 30, 30));
  p.drawEllipse(QPointF(16 * s, 16 * s), 2.5 * s, 2.5 * s);
  return pm;
}
}  // namespace

QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 32, 48}) icon.addPixmap(Draw(size));
  return icon;
}

}  // namespace gui
