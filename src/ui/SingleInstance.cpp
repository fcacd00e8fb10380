/*
 * Turns a launch's command line into a request and either sends it as one text line over a local
 * socket to the instance already running, or makes this process that instance. start tries
 * handOver first; when nobody listens it takes a lock file beside the socket, tries once more,
 * then removes any stale socket file and listens. The running instance reads one line per
 * connection in takeConnection, writes back a fixed acknowledgement, closes the connection and
 * only then passes the decoded request to the handler. decodeRequest reads back what encodeRequest
 * writes, given a non-empty URL.
 */
#include "ui/SingleInstance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>

#include "core/Log.h"

namespace orvanta::ui {

namespace {

// The longest request line the running instance reads. requestFromArguments keeps URLs 16 bytes
// below it, which leaves room for the "URL " prefix and the line break.
constexpr qint64 kMaxLine = 64 * 1024;
// How long handOver waits to reach a listener before deciding that nobody listens.
constexpr int kConnectMilliseconds = 1000;
// How long a connection may stay silent before the running instance drops it.
constexpr int kIdleMilliseconds = 10000;
// handOver counts only this exact reply as a handover.
const QByteArray kAnswer = "OK\n";
// Matched without regard to case, so an argument beginning with ORVANTA-RECORDER: is taken as a
// URL too.
const QString kUrlScheme = QStringLiteral("orvanta-recorder:");

}  // namespace

// Accepts no argument or exactly one: either flag, or a URL under kMaxLine - 16 bytes in UTF-8
// with no line break. Two or more arguments, an unknown flag or an over-long URL all give the
// usage text.
std::optional<InstanceRequest> requestFromArguments(const QStringList& arguments, QString* error) {
    const QString usage =
        QStringLiteral("usage: orvanta-recorder [orvanta-recorder:URL | --toggle-recording | --toggle-pause]");
    // An empty list gives the default request: Activate with no URL.
    if (arguments.isEmpty()) return InstanceRequest{};
    if (arguments.size() == 1) {
        const QString& argument = arguments.front();
        if (argument == QLatin1String("--toggle-recording")) return InstanceRequest{InstanceRequest::Kind::ToggleRecording, {}};
        if (argument == QLatin1String("--toggle-pause")) return InstanceRequest{InstanceRequest::Kind::TogglePause, {}};
        // A URL never holds a line break; one here would end the message early.
        if (argument.startsWith(kUrlScheme, Qt::CaseInsensitive) && !argument.contains(QLatin1Char('\n')) &&
            !argument.contains(QLatin1Char('\r')) && argument.toUtf8().size() < kMaxLine - 16)
            return InstanceRequest{InstanceRequest::Kind::OpenUrl, argument.toStdString()};
    }
    // error may be null; the caller then sees only the empty result.
    if (error) *error = usage;
    return std::nullopt;
}

QByteArray encodeRequest(const InstanceRequest& request) {
    switch (request.kind) {
        case InstanceRequest::Kind::Activate:
            return "ACTIVATE\n";
        case InstanceRequest::Kind::OpenUrl:
            return "URL " + QByteArray::fromStdString(request.url) + "\n";
        case InstanceRequest::Kind::ToggleRecording:
            return "TOGGLE-RECORDING\n";
        case InstanceRequest::Kind::TogglePause:
            return "TOGGLE-PAUSE\n";
    }
    // Reached only for a kind outside the enum; the empty message it returns decodes to nothing.
    return {};
}

// Takes a line with or without its trailing break. Example: "URL orvanta-recorder:x\n" loses the
// break, then the four-byte prefix, leaving the URL; "URL " alone is refused because nothing
// follows the prefix.
std::optional<InstanceRequest> decodeRequest(const QByteArray& line) {
    QByteArray text = line;
    if (text.endsWith('\n')) text.chop(1);
    if (text == "ACTIVATE") return InstanceRequest{};
    if (text == "TOGGLE-RECORDING") return InstanceRequest{InstanceRequest::Kind::ToggleRecording, {}};
    if (text == "TOGGLE-PAUSE") return InstanceRequest{InstanceRequest::Kind::TogglePause, {}};
    if (text.startsWith("URL ") && text.size() > 4 && !text.contains('\n'))
        return InstanceRequest{InstanceRequest::Kind::OpenUrl, text.mid(4).toStdString()};
    return std::nullopt;
}

// The user id in the name gives each user on the machine a socket of their own.
QString SingleInstance::defaultSocketPath() {
    const uid_t uid = ::getuid();
    const QString name = QStringLiteral("orvanta-recorder-%1.sock").arg(uid);
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return QDir(runtime).filePath(name);
    // Elsewhere anyone may have made the folder first: it is used only when it is this user's and
    // closed to everybody else, since whoever listens on the socket receives the login URLs.
    const QString folder = QDir(QDir::tempPath()).filePath(QStringLiteral("orvanta-recorder-%1").arg(uid));
    const QByteArray native = QFile::encodeName(folder);
    ::mkdir(native.constData(), 0700);
    struct stat info {};
    // lstat rather than stat, so a symbolic link in the folder's place fails the S_ISDIR test
    // instead of being followed. Example: mode 0755 gives 0755 & 077 = 055, not zero, so the
    // folder is refused.
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid ||
        (info.st_mode & 077) != 0)
        return {};
    return QDir(folder).filePath(name);
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent) : QObject(parent), path_(std::move(socketPath)) {
    connect(&server_, &QLocalServer::newConnection, this, [this] { takeConnection(); });
}

SingleInstance::~SingleInstance() { server_.close(); }

SingleInstance::Role SingleInstance::start(const InstanceRequest& request, std::chrono::milliseconds timeout) {
    if (path_.isEmpty()) {
        error_ = QStringLiteral("no folder of this user's own for the instance socket");
        return Role::Alone;
    }
    bool failed = false;
    // failed tells a listener that never answered apart from no listener at all, which alone lets
    // this process go on to listen.
    if (handOver(request, timeout, &failed)) return Role::HandedOver;
    if (failed) return Role::NoAnswer;

    // No instance answered. Of launches at the same moment the first to hold the lock listens; the
    // others find it listening once they hold the lock in turn.
    QLockFile lock(path_ + QStringLiteral(".lock"));
    // tryLock waits up to the whole timeout for a launch that holds the lock.
    if (!lock.tryLock(static_cast<int>(timeout.count()))) {
        error_ = QStringLiteral("the lock file %1.lock stayed locked").arg(path_);
        return Role::NoAnswer;
    }
    // Another launch may have started listening while this one waited for the lock.
    if (handOver(request, timeout, &failed)) return Role::HandedOver;
    if (failed) return Role::NoAnswer;
    // A socket file nobody listens on is left by a program that ended without removing it.
    QLocalServer::removeServer(path_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(path_)) {
        error_ = QStringLiteral("cannot listen on %1: %2").arg(path_, server_.errorString());
        return Role::Alone;
    }
    return Role::Running;
}

bool SingleInstance::handOver(const InstanceRequest& request, std::chrono::milliseconds timeout, bool* failed) {
    QLocalSocket socket;
    socket.connectToServer(path_);
    // Nobody listens: false with *failed left as the caller set it.
    if (!socket.waitForConnected(kConnectMilliseconds)) return false;
    // The deadline starts after connecting and covers both the write and the wait for the answer.
    const QDeadlineTimer deadline(timeout.count());
    socket.write(encodeRequest(request));
    QByteArray answer;
    // Reads at most 16 bytes, stopping at a line break. Example: receiving "OK\n" gives three
    // bytes ending in a break, the loop ends, and the comparison below succeeds.
    while (!answer.endsWith('\n') && answer.size() < 16) {
        if (socket.bytesToWrite() > 0) socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()));
        // Ends when nothing is buffered and either the deadline has passed or no data arrives
        // before it; a partial answer then fails the comparison.
        if (socket.bytesAvailable() == 0 &&
            (deadline.hasExpired() || !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))))
            break;
        answer += socket.read(16 - answer.size());
    }
    if (answer == kAnswer) return true;
    *failed = true;
    error_ = QStringLiteral("the running Orvanta Recorder (%1) did not answer").arg(path_);
    return false;
}

void SingleInstance::takeConnection() {
    // Drains every pending connection, since one newConnection signal may stand for several.
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The timer has the socket as its context, so it is dropped if the socket is deleted
        // first; otherwise a client that never sends a line is cut off.
        QTimer::singleShot(kIdleMilliseconds, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // A partial line waits for more data; more than kMaxLine bytes buffered without a line
            // break drops the sender.
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxLine) socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(kMaxLine);
            const auto request = decodeRequest(line);
            if (!request) {
                // Only the first 80 characters are logged.
                core::logf("%s a request that is not understood: %.80s", ORV_FUNC, line.constData());
                socket->abort();
                return;
            }
            // The launch that sent it may end now, before the request is carried out.
            socket->write(kAnswer);
            socket->flush();
            socket->disconnectFromServer();
            if (handler_) handler_(*request);
        });
    }
}

}  // namespace orvanta::ui
