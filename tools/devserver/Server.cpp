/*
 * Runs the HTTP side of the devserver. The constructor builds the httplib server (TLS when a
 * certificate is given) and the fault injector. bind() must precede run(), because it picks the
 * port and then builds State with a base URL holding that port, the recorder and receiver
 * operations, and every route. Each SOAP request passes through serveSoap, which applies drop,
 * silence, delay and injected failure in that order. Only then does answerSoap parse the message
 * and hand it to the receiver or the recorder. stop() releases silent requests, stops httplib and
 * cuts the open connections.
 */
#include "devserver/Server.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "core/Log.h"
#include "devserver/Connections.h"
#include "devserver/Mtom.h"
#include "devserver/Pages.h"
#include "devserver/SoapRequest.h"
#include "devserver/SoapWriter.h"
#include "service/ServiceConstants.h"

namespace orvanta::devserver {

namespace {

// The method name the SOAPAction header ends with, for the request log.
std::string actionMethod(const httplib::Request& req) {
    std::string action = req.get_header_value("SOAPAction");
    while (!action.empty() && (action.back() == '"' || action.back() == '/')) action.pop_back();
    if (!action.empty() && action.front() == '"') action.erase(0, 1);
    size_t slash = action.find_last_of('/');
    return slash == std::string::npos ? action : action.substr(slash + 1);
}

// Sets the size of the thread pool that bind() hands to httplib.
constexpr size_t kWorkers = 16;

// Marks an answer that is never sent, for the request log.
constexpr const char* kDroppedHeader = "X-Devserver-Dropped";

std::unique_ptr<httplib::Server> makeHttpServer(const Options& options) {
    // parseOptions sets a certificate only together with a key, which is why tlsKey is
    // dereferenced without a check.
    if (!options.tlsCertificate) return std::make_unique<httplib::Server>();
    auto server = std::make_unique<httplib::SSLServer>(options.tlsCertificate->c_str(), options.tlsKey->c_str());
    if (!server->is_valid())
        throw std::runtime_error("cannot use the certificate " + options.tlsCertificate->string() + " with the key " +
                                 options.tlsKey->string());
    return server;
}

}  // namespace

// Members are initialised in declaration order: options_, data_, http_, faults_, store_. If the
// certificate is unusable, the throw from makeHttpServer aborts construction.
Server::Server(const Options& options, std::filesystem::path storage, nlohmann::json data)
    : options_(options), data_(std::move(data)), http_(makeHttpServer(options)), faults_(options),
      store_(std::move(storage)) {}

int Server::bind() {
    // Small answers go out at once instead of waiting for the client's delayed acknowledgement.
    http_->set_tcp_nodelay(true);
    int port = options_.port;
    if (port == 0) {
        // With port 0, httplib picks a free port and returns it, or -1 when binding fails.
        port = http_->bind_to_any_port("127.0.0.1");
        if (port < 0) throw std::runtime_error("cannot listen on 127.0.0.1");
    } else if (!http_->bind_to_port("127.0.0.1", port)) {
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }

    port_ = port;
    // State is built only now, because its base URL needs the scheme and the port actually bound.
    // load() may throw for an unusable data document.
    state_ = std::make_unique<State>((secure() ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port));
    if (data_.is_null())
        state_->loadDefaults();
    else
        state_->load(data_);
    recorder_ = std::make_unique<RecorderOperations>(*state_, store_, options_.minRecorderVersion);
    receiver_ = std::make_unique<UploadReceiver>(*state_, store_, faults_, options_.chunkSize, options_.uploadingCount);

    // The chunks of an upload travel over one or two kept-open connections; let each carry many
    // requests.
    http_->set_keep_alive_max_count(1000);
    // A connection kept open between requests holds a worker; leave room for several clients.
    // The library takes ownership of the queue it is handed.
    http_->new_task_queue = [] { return std::make_unique<httplib::ThreadPool>(kWorkers).release(); };
    // The recorder service passes an empty extension, and the receiver passes a non-empty one;
    // answerSoap routes on that difference.
    http_->Post(service::kRecorderServicePath,
               [this](const httplib::Request& req, httplib::Response& res) { serveSoap(req, req.body, res, ""); });
    http_->Post(kDataReceiverPath, [this](const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader& content) {
        // Takes a buffer from bodies_ for the announced Content-Length, then appends the streamed
        // body to it.
        auto body = bodies_.take(static_cast<size_t>(req.get_header_value<uint64_t>("Content-Length")));
        if (!content([&](const char* data, size_t length) {
                body.buffer().append(data, length);
                return true;
            }))
            return;  // the connection failed; nothing can be answered
        serveSoap(req, body.buffer(), res, service::kUploadExtension);
    });
    addPages(*http_, *state_);
    addAdminRoutes(*http_, *state_, store_);
    http_->set_logger([](const httplib::Request& req, const httplib::Response& res) {
        const std::string method = actionMethod(req);
        // Requests that serveSoap dropped or left silent are logged as "dropped" rather than with
        // a status.
        const std::string outcome = res.has_header(kDroppedHeader) ? "dropped" : std::to_string(res.status);
        core::logf("%s %s%s%s -> %s", req.method.c_str(), req.path.c_str(), method.empty() ? "" : " ",
                   method.c_str(), outcome.c_str());
    });
    // Logs the fault seed, including one picked without --seed, so a run can be repeated with
    // --seed.
    core::logf("storage %s, chunk size %d, fault seed %llu", store_.root().c_str(), options_.chunkSize,
               static_cast<unsigned long long>(faults_.seed()));
    return port;
}

bool Server::run() {
    // A stop() that arrived before serving began makes run() return at once; main repeats stop()
    // for the same reason.
    if (stopRequested_) return true;
    return http_->listen_after_bind();
}

void Server::stop() {
    {
        // The flag is set under silentMutex_, so a silent request that checks the predicate cannot
        // miss the notify_all that follows.
        std::lock_guard lock(silentMutex_);
        stopRequested_ = true;
    }
    silentStop_.notify_all();
    http_->stop();
    // Only a bound port has connections to cut. Cutting them also ends the keep-alive connections
    // still held by workers.
    if (port_ > 0) dropAllConnections(port_);
}

void Server::serveSoap(const httplib::Request& req, std::string_view body, httplib::Response& res,
                       const char* extension) {
    // When dropConnection finds no matching connection, the request gets a 500 fault instead, so
    // the client still sees an error.
    if (faults_.dropThisRequest()) {
        core::logf("%s %s: dropping the connection", req.path.c_str(), actionMethod(req).c_str());
        res.set_header("Connection", "close");
        res.set_header(kDroppedHeader, "1");
        if (dropConnection(req.remote_addr, req.remote_port, req.local_port)) return;
        core::logf("the connection to drop was not found; answering 500 instead");
        res.status = 500;
        res.set_content(soapFault(SoapFault("connection dropped", false)), kXmlContentType);
        return;
    }
    const std::string method = actionMethod(req);
    // The match is exact and case-sensitive against the SOAPAction method name.
    if (std::find(options_.silentMethods.begin(), options_.silentMethods.end(), method) !=
        options_.silentMethods.end()) {
        core::logf("%s %s: received, never answered", req.path.c_str(), method.c_str());
        std::unique_lock lock(silentMutex_);
        // Holds a worker until stop(). The connection is then cut without an answer.
        silentStop_.wait(lock, [this] { return stopRequested_.load(); });
        res.set_header("Connection", "close");
        res.set_header(kDroppedHeader, "1");
        dropConnection(req.remote_addr, req.remote_port, req.local_port);
        return;
    }
    // The delay applies to every request that is neither dropped nor silent, injected failures
    // included.
    faults_.delay();
    if (faults_.failThisRequest()) {
        core::logf("%s %s: failing on purpose", req.path.c_str(), actionMethod(req).c_str());
        res.status = 500;
        res.set_content(soapFault(SoapFault("Server was unable to process request: injected failure", false)),
                        kXmlContentType);
        return;
    }
    // A SoapFault answers with its own status, and any other exception answers 500; both are
    // wrapped as a SOAP fault.
    try {
        res.set_content(answerSoap(req, body, extension), kXmlContentType);
        res.status = 200;
    } catch (const SoapFault& fault) {
        core::logf("%s %s: fault: %s", req.path.c_str(), actionMethod(req).c_str(), fault.what());
        res.status = fault.status();
        res.set_content(soapFault(fault), kXmlContentType);
    } catch (const std::exception& e) {
        core::logf("%s %s: failed: %s", req.path.c_str(), actionMethod(req).c_str(), e.what());
        res.status = 500;
        res.set_content(soapFault(SoapFault(e.what(), false)), kXmlContentType);
    }
}

std::string Server::answerSoap(const httplib::Request& req, std::string_view body, const char* extension) {
    const SoapMessage message = readSoapMessage(body, req.get_header_value("Content-Type"));
    const SoapCall call = SoapCall::parse(message.envelope, req.get_header_value("SOAPAction"), extension);
    // A non-empty extension marks the data receiver, which also receives the parsed message and
    // not just the call.
    if (*extension) return receiver_->answer(call, message);
    return recorder_->answer(call);
}

}  // namespace orvanta::devserver
