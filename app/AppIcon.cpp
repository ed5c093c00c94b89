/*
 * Paints the window icon with QPainter at several pixel sizes and gathers the pixmaps into one
 * QIcon.
 */
#include "AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

QPixmap DrawIcon(int ASize) {
  QPixmap pixmap(ASize, ASize);
  // The transparent fill leaves the corners outside the rounded shapes see-through.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // Drawn on a 64 x 64 grid, scaled to the size asked for.
  painter.scale(ASize / 64.0, ASize / 64.0);
  const QColor frame(0x2b, 0x4f, 0x7e);
  painter.setPen(Qt::NoPen);
  painter.setBrush(frame);
  // At size 16 the scale factor is 0.25, so this 56 by 40 frame covers 14 by 10 pixels.
  painter.drawRoundedRect(QRectF(4, 8, 56, 40), 5, 5);
  painter.setBrush(QColor(0xe8, 0xee, 0xf6));
  painter.drawRoundedRect(QRectF(9, 13, 46, 30), 2, 2);
  painter.setBrush(frame);
  painter.drawRect(QRectF(26, 48, 12, 6));
  painter.drawRoundedRect(QRectF(16, 54, 32, 4), 2, 2);
  QPainterPath curve(QPointF(12, 38));
  curve.lineTo(22, 28);
  curve.lineTo(30, 34);
  curve.lineTo(40, 20);
  curve.lineTo(52, 30);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(0xd0, 0x50, 0x2a), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(curve);
  return pixmap;
}

} // namespace

QIcon MakeAppIcon() {
  QIcon icon;
  // QIcon picks, from these five sizes, the pixmap that best fits each size asked for.
  for (const int size : {16, 24, 32, 48, 64})
    icon.addPixmap(DrawIcon(size));
  return icon;
}
