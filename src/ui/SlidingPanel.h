#pragma once

#include <vector>

#include <QPointer>
#include <QWidget>

class QAbstractAnimation;

namespace orvanta::ui {

// Pages in one place, one shown at a time; a new page slides in from the side (from the right when
// it comes after the shown one, from the left when before), pushing the old one out.
class SlidingPanel : public QWidget {
public:
    explicit SlidingPanel(QWidget* parent = nullptr);

    // The panel takes the page as its child; the first page added is shown.
    void addPage(QWidget* page);
    void showPage(int index);
    int currentPage() const { return current_; }
    // Whether a slide is under way.
    bool isSliding() const { return !animation_.isNull(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<QWidget*> pages_;
    int current_ = -1;
    QPointer<QAbstractAnimation> animation_;
};

}  // namespace orvanta::ui
