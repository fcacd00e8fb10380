/*
 * Shows read-only rich text held in the widget's own QTextDocument and turns clicks on its anchors
 * into opened links. Each setter ends in textChanged, which drops any pending press, asks for new
 * geometry and a repaint, and refreshes the pointer. Painting, hit-testing and resizing all pass
 * through layOut at the contents width, so links are found in the same layout that is drawn. A
 * link opens on release only when the press found that same URL; the openURL_ callback gets the
 * first chance, then QDesktopServices.
 */
#include "ui/DSClickableURLTextField.h"

#include <cmath>
#include <utility>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

namespace orvanta::ui {

// The text is HTML-escaped, so characters such as < and & show as text. Default leaves the colour
// invalid, so no colour rule is written and the painted text colour applies. A Blue, underlined
// piece with a link becomes <a href="..."
// style="color:#rrggbb;text-decoration:underline;">text</a>.
QString styledTextHtml(const model::StyledText& piece, const QPalette& palette) {
    QString text = QString::fromStdString(piece.text).toHtmlEscaped();
    QColor color;
    switch (piece.color) {
    case model::StyledText::Color::Blue:
        color = palette.color(QPalette::Link);
        break;
    case model::StyledText::Color::Gray:
        color = palette.color(QPalette::Disabled, QPalette::WindowText);
        break;
    case model::StyledText::Color::Default:
        break;
    }
    QString style;
    if (color.isValid()) style += QStringLiteral("color:%1;").arg(color.name());
    // The decoration is written either way, so each piece states its own underline instead of
    // leaving it to an anchor's default.
    style += piece.underlined ? QStringLiteral("text-decoration:underline;") : QStringLiteral("text-decoration:none;");
    const QString span = QStringLiteral("<span style=\"%1\">%2</span>").arg(style, text);
    // With a link, the same style goes on the anchor itself, and the span built above is not used.
    if (piece.link.empty()) return span;
    const QString href = QString::fromStdString(piece.link).toHtmlEscaped();
    return QStringLiteral("<a href=\"%1\" style=\"%2\">%3</a>").arg(href, style, text);
}

DSClickableURLTextField::DSClickableURLTextField(QWidget* parent) : QWidget(parent) {
    // Tracking delivers moves with no button held, which updateCursor needs to show the hand over
    // links.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // A zero margin puts the document's origin at the text area's top left, which urlAtPoint
    // subtracts and paintEvent translates by.
    document_.setDocumentMargin(0);
    document_.setUndoRedoEnabled(false);
    document_.setDefaultFont(font());
}

void DSClickableURLTextField::setStringValue(const QString& text) {
    document_.setPlainText(text);
    textChanged();
}

void DSClickableURLTextField::setAttributedStringValue(const QString& html) {
    document_.setHtml(html);
    textChanged();
}

void DSClickableURLTextField::setStyledTexts(const std::vector<model::StyledText>& pieces, const QString& separator) {
    QStringList parts;
    for (const auto& piece : pieces) parts << styledTextHtml(piece, palette());
    // Spaces in the separator become &nbsp; because HTML would collapse them; the default "   "
    // keeps three spaces between pieces.
    setAttributedStringValue(parts.join(separator.toHtmlEscaped().replace(QLatin1Char(' '), QStringLiteral("&nbsp;"))));
}

void DSClickableURLTextField::textChanged() {
    // A press on the old text must not open a link that the new text has at the same place.
    clickedURL_.clear();
    updateGeometry();
    update();
    // The text under a pointer that has not moved may have become, or stopped being, a link.
    updateCursor(mapFromGlobal(QCursor::pos()));
}

void DSClickableURLTextField::layOut(int width) const {
    // Width is set only on a change, so repeated hit tests and paints do not relayout; document_
    // is mutable so this works from const methods.
    if (document_.textWidth() != width) document_.setTextWidth(width);
}

QUrl DSClickableURLTextField::urlAtPoint(const QPointF& point) const {
    const QRect area = textArea();
    // An empty document or a point outside the contents rect gives an empty URL without laying
    // anything out.
    if (document_.isEmpty() || !area.contains(point.toPoint())) return {};
    layOut(area.width());
    // An exact hit on the characters of a link, not the nearest character.
    const QString anchor = document_.documentLayout()->anchorAt(point - area.topLeft());
    if (anchor.isEmpty()) return {};
    return QUrl(anchor);
}

void DSClickableURLTextField::mousePressEvent(QMouseEvent* event) {
    // Records the link under the press, or an empty URL when there is none.
    if (event->button() == Qt::LeftButton) clickedURL_ = urlAtPoint(event->position());
    QWidget::mousePressEvent(event);
}

void DSClickableURLTextField::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QUrl url = urlAtPoint(event->position());
        // The pending press is cleared whatever happens next, so no later release can reuse it.
        const QUrl pressed = std::exchange(clickedURL_, QUrl());
        if (!url.isEmpty() && url == pressed) {
            // A callback returning true has handled the link; when it is unset or returns false,
            // the desktop opens it.
            if (!openURL_ || !openURL_(url)) QDesktopServices::openUrl(url);
        }
    }
    QWidget::mouseReleaseEvent(event);
}

void DSClickableURLTextField::mouseMoveEvent(QMouseEvent* event) {
    updateCursor(event->position());
    QWidget::mouseMoveEvent(event);
}

void DSClickableURLTextField::leaveEvent(QEvent* event) {
    // No move events arrive once the pointer is outside, so the hand must be reset here.
    unsetCursor();
    QWidget::leaveEvent(event);
}

void DSClickableURLTextField::updateCursor(const QPointF& point) {
    if (!urlAtPoint(point).isEmpty())
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

std::unique_ptr<QMenu> DSClickableURLTextField::menuForPoint(const QPointF& point) {
    // Returning null makes contextMenuEvent pass the event on to QWidget.
    if (!canCopyURLs_) return nullptr;
    const QUrl url = urlAtPoint(point);
    if (url.isEmpty()) return nullptr;
    auto menu = std::make_unique<QMenu>(tr("Copy URL"), this);
    // The URL is captured by value, so the action copies the link that was under the pointer when
    // the menu was built.
    menu->addAction(tr("Copy URL"), [url] { copyURL(url); });
    return menu;
}

void DSClickableURLTextField::copyURL(const QUrl& url) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls({url});
    data->setText(url.toString(QUrl::FullyEncoded));
    QApplication::clipboard()->setMimeData(data.release());  // the clipboard owns it
}

void DSClickableURLTextField::contextMenuEvent(QContextMenuEvent* event) {
    if (auto menu = menuForPoint(event->pos())) {
        menu->exec(event->globalPos());
        return;
    }
    QWidget::contextMenuEvent(event);
}

void DSClickableURLTextField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = textArea();
    layOut(area.width());
    painter.translate(area.topLeft());
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    // Text takes WindowText from the active or disabled group, so it greys out when the widget is
    // disabled.
    context.palette.setColor(QPalette::Text, palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                                             QPalette::WindowText));
    context.clip = QRectF(0, 0, area.width(), area.height());
    painter.setClipRect(context.clip);
    document_.documentLayout()->draw(&painter, context);
}

QSize DSClickableURLTextField::sizeHint() const {
    // The text on one line, as wide as it wants.
    std::unique_ptr<QTextDocument> probe(document_.clone());
    probe->setTextWidth(-1);
    const QSizeF ideal = probe->size();
    const QMargins margins = contentsMargins();
    // The height is at least one font line, so an empty text still asks for a line.
    return QSize(static_cast<int>(std::ceil(ideal.width())) + margins.left() + margins.right(),
                 std::max(fontMetrics().height(), static_cast<int>(std::ceil(ideal.height()))) + margins.top() +
                     margins.bottom());
}

// Zero width lets layouts narrow the field; the text then wraps and heightForWidth supplies the
// taller height.
QSize DSClickableURLTextField::minimumSizeHint() const { return {0, fontMetrics().height()}; }

int DSClickableURLTextField::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    // This lays out the real document at the width asked for; the next resizeEvent or paintEvent
    // sets it back to the actual width.
    layOut(width - margins.left() - margins.right());
    return std::max(fontMetrics().height(), static_cast<int>(std::ceil(document_.size().height()))) + margins.top() +
           margins.bottom();
}

void DSClickableURLTextField::resizeEvent(QResizeEvent* event) {
    layOut(textArea().width());
    QWidget::resizeEvent(event);
}

void DSClickableURLTextField::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        // The document keeps its own default font, so a font change must be copied in; size hints
        // depend on it, hence updateGeometry.
        document_.setDefaultFont(font());
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

}  // namespace orvanta::ui
