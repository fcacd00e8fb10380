/*
 * Paints each button icon into a transparent 32-by-32 pixmap with antialiasing and no outline;
 * recordIcon and stopIcon supply only the fill colour and the shape.
 */
#include "ui/ButtonIcons.h"

#include <QPainter>
#include <QPixmap>

namespace orvanta::ui {

namespace {
constexpr int kSize = 32;

template <typename Draw>
QIcon drawnIcon(Draw draw) {
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    draw(painter);
    painter.end();
    return QIcon(pixmap);
}
}  // namespace

QIcon recordIcon() {
    return drawnIcon([](QPainter& p) {
        p.setBrush(QColor(0xd0, 0x21, 0x1c));
        // A 4-pixel margin on each side leaves a 24-pixel dot.
        p.drawEllipse(QRectF(4, 4, kSize - 8, kSize - 8));
    });
}

QIcon stopIcon() {
    return drawnIcon([](QPainter& p) {
        p.setBrush(QColor(0x3c, 0x3c, 0x3c));
        p.drawRoundedRect(QRectF(6, 6, kSize - 12, kSize - 12), 2, 2);
    });
}

}  // namespace orvanta::ui
