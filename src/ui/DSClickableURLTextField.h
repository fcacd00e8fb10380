#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QTextDocument>
#include <QUrl>
#include <QWidget>

#include "model/StyledText.h"

class QMenu;

namespace orvanta::ui {

// A read-only text whose links can be clicked. A link opens only when the mouse button goes down
// and comes up on that same link (pressing on one link and letting go elsewhere opens nothing);
// the pointer is a pointing hand over links only; with canCopyURLs a context menu copies the
// address of the link under the pointer. The text is laid out once, for drawing and hit-testing
// alike, so what is hit is what is seen.
class DSClickableURLTextField : public QWidget {
    Q_OBJECT
public:
    // Whether it has opened the link itself; false leaves it to the desktop's URL handler.
    using OpenURL = std::function<bool(const QUrl& url)>;

    explicit DSClickableURLTextField(QWidget* parent = nullptr);

    // Plain text, without links.
    void setStringValue(const QString& text);
    // Rich text; links are <a href="..."> anchors.
    void setAttributedStringValue(const QString& html);
    // Pieces of styled text in a row, apart by `separator`.
    void setStyledTexts(const std::vector<model::StyledText>& pieces, const QString& separator = QStringLiteral("   "));
    QString stringValue() const { return document_.toPlainText(); }

    bool canCopyURLs() const { return canCopyURLs_; }
    void setCanCopyURLs(bool can) { canCopyURLs_ = can; }
    void setTextFieldOpenURL(OpenURL openURL) { openURL_ = std::move(openURL); }

    // The link at a point of the field (empty: none).
    QUrl urlAtPoint(const QPointF& point) const;
    // The "Copy URL" menu for a point, or null when there is none to offer there.
    std::unique_ptr<QMenu> menuForPoint(const QPointF& point);
    // Puts the link on the clipboard, as a URL and as its address text.
    static void copyURL(const QUrl& url);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void textChanged();
    void layOut(int width) const;
    void updateCursor(const QPointF& point);
    QRect textArea() const { return contentsRect(); }

    mutable QTextDocument document_;
    QUrl clickedURL_;
    bool canCopyURLs_ = false;
    OpenURL openURL_;
};

// Rich text for a piece of styled text, in the colours of the palette.
QString styledTextHtml(const model::StyledText& piece, const QPalette& palette);

}  // namespace orvanta::ui
