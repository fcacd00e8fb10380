/*
 * Keeps child pages and the index of the shown one, and moves between them by animating two pages'
 * positions together: the incoming page starts one panel width to the side and both move by that
 * width. Starting another slide or resizing stops the running one, and its stop handler hides the
 * page that left and sets the shown page over the whole panel. Size hints are the largest over all
 * pages.
 */
#include "ui/SlidingPanel.h"

#include <QEasingCurve>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>

namespace orvanta::ui {

namespace {
constexpr int kSlideMilliseconds = 220;
}  // namespace

SlidingPanel::SlidingPanel(QWidget* parent) : QWidget(parent) {}

void SlidingPanel::addPage(QWidget* page) {
    page->setParent(this);
    pages_.push_back(page);
    // current_ is -1 until the first page arrives; that page is shown filling the panel, later
    // ones stay hidden until showPage.
    if (current_ < 0) {
        current_ = 0;
        page->setGeometry(rect());
        page->show();
    } else {
        page->hide();
    }
    updateGeometry();
}

void SlidingPanel::showPage(int index) {
    // Out-of-range indices and the page already shown are ignored.
    if (index == current_ || index < 0 || index >= static_cast<int>(pages_.size())) return;
    if (animation_) animation_->stop();  // ends the old slide where it should end (see finished below)
    QWidget* from = pages_[static_cast<std::size_t>(current_)];
    QWidget* to = pages_[static_cast<std::size_t>(index)];
    // Example, page 0 to page 2 in a 300-pixel panel: direction 1, the new page starts at x=300
    // and the old one ends at x=-300.
    const int direction = index > current_ ? 1 : -1;
    current_ = index;
    for (QWidget* page : pages_)
        if (page != from && page != to) page->hide();
    // A hidden panel switches at once, without animation.
    if (!isVisible()) {
        from->hide();
        to->setGeometry(rect());
        to->show();
        return;
    }
    const int width = this->width();
    to->setGeometry(rect().translated(direction * width, 0));
    to->show();
    // Raised so the incoming page slides over the outgoing one.
    to->raise();
    auto* group = new QParallelAnimationGroup(this);
    for (auto [page, end] : {std::pair{from, QPoint(-direction * width, 0)}, std::pair{to, QPoint(0, 0)}}) {
        auto* slide = new QPropertyAnimation(page, "pos", group);
        slide->setDuration(kSlideMilliseconds);
        slide->setEasingCurve(QEasingCurve::OutCubic);
        slide->setEndValue(end);
        group->addAnimation(slide);
    }
    // Stopped or finished, the pages end up where they belong.
    connect(group, &QAbstractAnimation::stateChanged, this, [this, from, to](QAbstractAnimation::State state) {
        if (state != QAbstractAnimation::Stopped) return;
        // current_ is read when the slide stops, so if a later showPage moved on meanwhile,
        // neither page is left showing or resized wrongly.
        if (pages_[static_cast<std::size_t>(current_)] != from) from->hide();
        if (pages_[static_cast<std::size_t>(current_)] == to) to->setGeometry(rect());
    });
    animation_ = group;
    // The group deletes itself once stopped; animation_, a QPointer, then reads null, which
    // isSliding reports.
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

QSize SlidingPanel::sizeHint() const {
    QSize size;
    for (const QWidget* page : pages_) size = size.expandedTo(page->sizeHint());
    return size;
}

QSize SlidingPanel::minimumSizeHint() const {
    QSize size;
    for (const QWidget* page : pages_) size = size.expandedTo(page->minimumSizeHint());
    return size;
}

void SlidingPanel::resizeEvent(QResizeEvent* event) {
    if (animation_) animation_->stop();
    if (current_ >= 0) pages_[static_cast<std::size_t>(current_)]->setGeometry(rect());
    QWidget::resizeEvent(event);
}

}  // namespace orvanta::ui
