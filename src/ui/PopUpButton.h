#pragma once

#include <functional>

#include <QComboBox>

namespace orvanta::ui {

// A pop-up menu button that can rebuild its menu just before the menu opens.
class PopUpButton : public QComboBox {
public:
    using QComboBox::QComboBox;
    void setWillPopUp(std::function<void()> handler) { willPopUp_ = std::move(handler); }
    void showPopup() override {
        if (willPopUp_) willPopUp_();
        QComboBox::showPopup();
    }

private:
    std::function<void()> willPopUp_;
};

}  // namespace orvanta::ui
