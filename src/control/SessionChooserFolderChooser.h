/*
 * Adapts a SessionChooserController to the RecordingsFolderChooser interface. Each read returns
 * the current value of the matching chooser property, and each action is passed to the chooser
 * unchanged. observeChoice merges the chooser's three property observers into one callback. Only a
 * reference to the controller is held, so the controller must outlive this object.
 */
#pragma once

#include "control/RecordingsController.h"
#include "control/SessionChooserController.h"

namespace orvanta::control {

// The recordings list's folder chooser, on a session chooser of its own.
class SessionChooserFolderChooser final : public RecordingsFolderChooser {
public:
    explicit SessionChooserFolderChooser(SessionChooserController& chooser) : chooser_(chooser) {}

    model::ObjectPtr selectedSession() const override { return chooser_.selectedSession().get(); }
    std::shared_ptr<model::SimpleSessionGroup> selectedSessionGroup() const override {
        return chooser_.selectedSessionGroup().get();
    }
    std::string sessionName() const override { return chooser_.sessionName().get(); }
    void resetWithSessionGroupName(const std::string& group, const std::string& session) override {
        chooser_.resetWithSessionGroupName(group, session);
    }
    void selectSessionWithPublicID(const std::string& publicID) override {
        chooser_.selectSessionWithPublicID(publicID);
    }
    [[nodiscard]] core::Subscription observeChoice(std::function<void()> callback) override;

private:
    SessionChooserController& chooser_;
};

}  // namespace orvanta::control
