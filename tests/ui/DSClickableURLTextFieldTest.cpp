#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTest>

#include "ui/DSClickableURLTextField.h"
#include "ui/UrlCatcher.h"

namespace orvanta::ui::test {
namespace {

const QUrl kA("https://a.example/view?id=1");
const QUrl kB("https://b.example/share?id=2");

// A shown field with two links side by side and plain text after them, and the opener it was given.
struct LinkField {
    DSClickableURLTextField field;
    std::vector<QUrl> opened;
    bool openerAnswer = true;

    LinkField() {
        field.setAttributedStringValue(QStringLiteral("<a href=\"%1\">View Online</a>&nbsp;&nbsp;&nbsp;"
                                                      "<a href=\"%2\">Share</a>&nbsp;&nbsp;plain words")
                                           .arg(kA.toString(), kB.toString()));
        field.setTextFieldOpenURL([this](const QUrl& url) {
            opened.push_back(url);
            return openerAnswer;
        });
        field.resize(field.sizeHint() + QSize(20, 10));
        field.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&field));
    }

    // A point on the line of text where the field finds `url` (an empty URL: where it finds none,
    // right of the first link).
    QPoint pointOn(const QUrl& url) const {
        const int y = field.fontMetrics().height() / 2;
        bool pastLink = false;
        for (int x = 0; x < field.width(); ++x) {
            const QUrl here = field.urlAtPoint(QPointF(x, y));
            if (!url.isEmpty() && here == url) return {x + 2, y};
            if (!here.isEmpty()) pastLink = true;
            if (url.isEmpty() && pastLink && here.isEmpty()) return {x + 2, y};
        }
        ADD_FAILURE() << "no point found for " << url.toString().toStdString();
        return {};
    }

    void click(const QPoint& press, const QPoint& release) {
        QTest::mousePress(&field, Qt::LeftButton, {}, press);
        QTest::mouseMove(&field, release);
        QTest::mouseRelease(&field, Qt::LeftButton, {}, release);
    }
};

// A link opens only when the button goes down and comes up on that same link, once per click.
TEST(DSClickableURLTextFieldTest, OpensOnlyTheLinkPressedAndReleasedOn) {
    LinkField f;
    const QPoint a = f.pointOn(kA), b = f.pointOn(kB), between = f.pointOn(QUrl());
    struct Case {
        const char* what;
        QPoint press, release;
        std::vector<QUrl> opens;
    };
    const std::vector<Case> cases{
        {"pressed on A, released on B", a, b, {}},
        {"pressed on B, released on A", b, a, {}},
        {"pressed on A, released beside it", a, between, {}},
        {"pressed beside A, released on A", between, a, {}},
        {"A", a, a, {kA}},
        {"B", b, b, {kB}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        f.opened.clear();
        f.click(c.press, c.release);
        EXPECT_EQ(f.opened, c.opens);
    }
}

// An opener that does not open the link leaves it to the desktop's URL handler.
TEST(DSClickableURLTextFieldTest, AnOpenerThatDeclinesLeavesTheLinkToTheDesktop) {
    LinkField f;
    UrlCatcher desktop;
    QDesktopServices::setUrlHandler("https", &desktop, "openUrl");
    const QPoint a = f.pointOn(kA);
    f.click(a, a);
    EXPECT_TRUE(desktop.urls.isEmpty());
    f.openerAnswer = false;
    f.click(a, a);
    QDesktopServices::unsetUrlHandler("https");
    EXPECT_EQ(desktop.urls, QList<QUrl>{kA});
    EXPECT_EQ(f.opened.size(), 2u);
}

// The pointer is a pointing hand over links only; plain text keeps the normal pointer.
TEST(DSClickableURLTextFieldTest, PointingHandOverLinksOnly) {
    LinkField f;
    auto moveTo = [&](const QPoint& p) {
        QMouseEvent move(QEvent::MouseMove, p, f.field.mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&f.field, &move);
        return f.field.testAttribute(Qt::WA_SetCursor) ? f.field.cursor().shape() : Qt::ArrowCursor;
    };
    EXPECT_EQ(moveTo(f.pointOn(kA)), Qt::PointingHandCursor);
    EXPECT_EQ(moveTo(f.pointOn(QUrl())), Qt::ArrowCursor);
    EXPECT_EQ(moveTo(f.pointOn(kB)), Qt::PointingHandCursor);
    EXPECT_EQ(moveTo(QPoint(f.field.width() - 2, f.field.fontMetrics().height() / 2)), Qt::ArrowCursor);

    f.field.setStringValue(QStringLiteral("https://not.a.link.example"));
    EXPECT_EQ(moveTo(QPoint(5, f.field.fontMetrics().height() / 2)), Qt::ArrowCursor);
    f.opened.clear();
    f.click(QPoint(5, 5), QPoint(5, 5));
    EXPECT_TRUE(f.opened.empty());
}

// "Copy URL" is offered over a link only, and only once copying is allowed; it puts the link's
// address on the clipboard as a URL and as text.
TEST(DSClickableURLTextFieldTest, CopyURLMenuOverLinks) {
    LinkField f;
    EXPECT_EQ(f.field.menuForPoint(f.pointOn(kB)), nullptr);  // made in code: off
    f.field.setCanCopyURLs(true);
    EXPECT_EQ(f.field.menuForPoint(f.pointOn(QUrl())), nullptr);
    auto menu = f.field.menuForPoint(f.pointOn(kB));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title().toStdString(), "Copy URL");
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().front()->text().toStdString(), "Copy URL");
    menu->actions().front()->trigger();
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->text(), kB.toString());
    EXPECT_EQ(copied->urls(), QList<QUrl>{kB});
}

}  // namespace
}  // namespace orvanta::ui::test
