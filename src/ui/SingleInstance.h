#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace orvanta::ui {

// What a launch of the program asks of the instance that runs.
struct InstanceRequest {
    enum class Kind {
        Activate,         // no argument: bring the window to the front
        OpenUrl,          // an orvanta-recorder: URL (the end of a web login)
        ToggleRecording,  // --toggle-recording: as Ctrl+Alt+R
        TogglePause,      // --toggle-pause: as Ctrl+Alt+P
    };
    Kind kind = Kind::Activate;
    std::string url;

    bool operator==(const InstanceRequest&) const = default;
};

// The request of a command line (the program's arguments after Qt took its own, without the
// program name); none, with *error set, for arguments the program does not take.
std::optional<InstanceRequest> requestFromArguments(const QStringList& arguments, QString* error);
// The one-line message a request travels as, and back.
QByteArray encodeRequest(const InstanceRequest& request);
std::optional<InstanceRequest> decodeRequest(const QByteArray& line);

// One running program per user. The first launch listens on a local socket that only this user
// may use; a later launch connects to it, hands over its request, waits for the answer and ends.
// A socket file left by a program that died is removed. Launches at the same moment are put in
// order by a lock file beside the socket, so exactly one of them becomes the running instance.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Running,     // this process is the running instance now and receives requests
        HandedOver,  // another instance runs and has taken the request: end this process
        Alone,       // no safe place for the socket, or it cannot listen (see errorText): run
                     // without taking requests
        NoAnswer,    // an instance runs but did not take the request (see errorText): end this
                     // process with a failure rather than run a second program on the same store
    };

    // The socket: $XDG_RUNTIME_DIR/orvanta-recorder-<uid>.sock, or, without a runtime folder, the
    // same name in a folder of this user's own in the temporary folder ($TMPDIR or /tmp), which must
    // belong to this user and be closed to others. Empty when no safe place exists.
    static QString defaultSocketPath();

    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Decides this process's role, handing `request` over when another instance runs.
    Role start(const InstanceRequest& request, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    QString errorText() const { return error_; }
    QString socketPath() const { return path_; }

    // Called on the Qt event loop for every request another launch hands over.
    void setHandler(std::function<void(const InstanceRequest&)> handler) { handler_ = std::move(handler); }

private:
    // True when an instance took the request; false when none listens, or (*failed set) when one
    // listens and does not answer.
    bool handOver(const InstanceRequest& request, std::chrono::milliseconds timeout, bool* failed);
    void takeConnection();

    QString path_;
    QString error_;
    QLocalServer server_;
    std::function<void(const InstanceRequest&)> handler_;
};

}  // namespace orvanta::ui
