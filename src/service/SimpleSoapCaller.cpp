/*
 * Sends SOAP calls over HTTP with libcurl without blocking the caller. callSoapMethod builds the
 * envelope, as an MTOM multipart body when a value holds bytes, numbers the request and posts it
 * to the transfer run loop. There Impl::perform drives one reused easy handle through a multi
 * handle until the transfer is done, cancelled or idle. finish maps the HTTP status and parsed XML
 * to onSoapData or onSoapError, or to nothing for a status below 200 or from 300 to 399.
 * Cancellation is by number: cancel covers every call issued so far, and report drops results for
 * covered calls or once the callback is cleared.
 */
#include "service/SimpleSoapCaller.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <mutex>
#include <utility>

#include "core/Log.h"
#include "core/RunLoop.h"
#include "orvanta/BuildInfo.h"
#include "service/HTTPError.h"
#include "service/MTOMHelpers.h"
#include "service/SoapEnvelope.h"
#include "service/SoapXMLAccumulator.h"

namespace orvanta::service {

namespace {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// libcurl's global setup runs once per process, before Impl creates its first handle.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// Appends to a header list, keeping ownership in the RAII holder.
void appendHeader(SlistPtr& list, const std::string& header) {
    // curl_slist_append returns the grown list or null. On null the old list is kept and the
    // header is dropped. Releasing before reset stops the holder from freeing nodes that grown
    // still contains.
    curl_slist* grown = curl_slist_append(list.get(), header.c_str());
    if (grown) {
        (void)list.release();
        list.reset(grown);
    }
}

// How much of an abandoned oversized body is kept for the error.
constexpr size_t kKeptBodyPrefix = 64 * 1024;

constexpr long kURLErrorUnknown = -1;
constexpr long kURLErrorCancelled = -999;
constexpr long kURLErrorTimedOut = -1001;
constexpr long kURLErrorSecureConnectionFailed = -1200;

// Connection and name-resolution failures map to not-connected. Certificate failures get their own
// code and a fixed message, and unlisted codes keep kURLErrorUnknown. curl's error-buffer text is
// the description when it is not empty, otherwise curl_easy_strerror's. Every result carries the
// raw curl code under "curlcode".
core::Error transportError(CURLcode code, const char* text) {
    long mapped = kURLErrorUnknown;
    switch (code) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            mapped = core::kURLErrorNotConnectedToInternet;
            break;
        case CURLE_OPERATION_TIMEDOUT:
            mapped = kURLErrorTimedOut;
            break;
        case CURLE_ABORTED_BY_CALLBACK:
            mapped = kURLErrorCancelled;
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH: {
            core::Error error(core::kURLErrorDomain, core::kURLErrorServerCertificateUntrusted,
                              "The server's certificate could not be verified, so nothing was sent to it.",
                              (text && *text) ? text : curl_easy_strerror(code));
            error.with("curlcode", std::to_string(int(code)));
            return error;
        }
        case CURLE_SSL_CONNECT_ERROR:
            mapped = kURLErrorSecureConnectionFailed;
            break;
        default:
            break;
    }
    std::string description = (text && *text) ? text : curl_easy_strerror(code);
    core::Error error(core::kURLErrorDomain, mapped, description);
    error.with("curlcode", std::to_string(int(code)));
    return error;
}

// Gives, for example, Error Domain=X Code=-1001 "message"; it is used only in the
// connection-failure log line.
std::string describe(const core::Error& error) {
    return "Error Domain=" + error.domain + " Code=" + std::to_string(error.code) + " \"" +
           error.localizedDescription() + "\"";
}

// Renders user info as "{ key = value; ... }"; an empty map gives "{ }".
std::string describeUserInfo(const core::Error& error) {
    std::string out = "{";
    for (const auto& [key, value] : error.userInfo) out += " " + key + " = " + value + ";";
    return out + " }";
}

// One call: everything the transfer needs, built before it is queued.
struct Request {
    // Issue number from lastIssued; comparing it with cancelledThrough tells whether this call was
    // cancelled.
    uint64_t id = 0;
    std::string url;
    std::string method;
    std::string body;
    std::string contentType;
    std::string action;
    // An opaque value handed back unchanged to the callback with the outcome.
    std::any state;
};

}  // namespace

// Shared by the caller and every posted transfer task, so it stays alive until the last queued
// perform ends, even after the caller is destroyed.
struct SimpleSoapCaller::Impl {
    explicit Impl(core::RunLoop& loop_) : loop(loop_) {
        initCurlOnce();
        easy.reset(curl_easy_init());
        multi.reset(curl_multi_init());
    }

    ~Impl() {
        // The easy handle is never left in the multi handle between transfers; the connection cache
        // goes with the multi handle.
        multi.reset();
        easy.reset();
    }

    core::RunLoop& loop;

    mutable std::recursive_mutex callbackMutex;  // held while a callback runs
    // Both are cleared by the caller's destructor under callbackMutex, so a report that takes the
    // lock afterwards finds null and drops its result.
    ISoapCallback* callback = nullptr;
    SimpleSoapCaller* owner = nullptr;

    mutable std::mutex configMutex;
    std::string url;
    double transferSeconds = kDefaultTransferSeconds;
    // It is atomic because the transfer thread reads it while setLogSoap writes it without
    // configMutex.
    std::atomic<bool> logSoap{false};

    // Calls are numbered; every call numbered up to cancelledThrough is cancelled.
    std::atomic<uint64_t> lastIssued{0};
    std::atomic<uint64_t> cancelledThrough{0};

    // Used on the transfer thread only (curl_multi_wakeup excepted, which is safe from any thread).
    EasyPtr easy;
    MultiPtr multi;

    // For example, with calls 1 to 5 issued and cancel() run, cancelledThrough is 5: those five
    // drop their results, and a later call 6 proceeds.
    bool isCancelled(uint64_t id) const { return id <= cancelledThrough.load(); }

    // Raises cancelledThrough to the last issued number and never lowers it. The loop retries
    // while another thread moves it, and stops once it already covers through. The wakeup
    // interrupts a waiting curl_multi_poll so perform notices soon.
    void cancel() {
        const uint64_t through = lastIssued.load();
        uint64_t current = cancelledThrough.load();
        while (current < through && !cancelledThrough.compare_exchange_weak(current, through)) {
        }
        if (multi) curl_multi_wakeup(multi.get());
    }

    template <typename Fn>
    void report(const Request& request, Fn&& fn) {
        std::lock_guard lock(callbackMutex);
        if (!callback || isCancelled(request.id)) return;
        fn(*callback, owner);
    }

    void perform(Request& request);
    void finish(Request& request, std::string& body, long status, const std::optional<std::string>& contentType);
};

namespace {

// State for one transfer, shared by the write and progress callbacks; it lives on perform's stack
// while the transfer runs.
struct Receiver {
    using Clock = std::chrono::steady_clock;

    std::string* body = nullptr;
    bool tooLarge = false;
    const SimpleSoapCaller::Impl* impl = nullptr;
    uint64_t id = 0;
    // Idle tracking: when bytes last moved in either direction.
    curl_off_t downloaded = 0;
    curl_off_t uploaded = 0;
    Clock::time_point lastActivity = Clock::now();
};

// The check subtracts from the room left instead of adding n to the size, so it cannot overflow.
// When a response is too large, at most kKeptBodyPrefix bytes are kept in total: with 60 KiB held,
// 4 KiB more is appended. Returning 0 then stops the transfer.
size_t onBodyData(char* data, size_t size, size_t count, void* user) {
    auto& receiver = *static_cast<Receiver*>(user);
    const size_t n = size * count;
    if (n > SimpleSoapCaller::kMaxResponseBytes - receiver.body->size()) {
        receiver.tooLarge = true;
        const size_t room = kKeptBodyPrefix > receiver.body->size() ? kKeptBodyPrefix - receiver.body->size() : 0;
        receiver.body->append(data, std::min(room, n));
        return 0;  // makes the transfer fail with CURLE_WRITE_ERROR
    }
    receiver.body->append(data, n);
    return n;
}

// A change in either byte count resets the idle clock. Returning 1 makes curl abort with
// CURLE_ABORTED_BY_CALLBACK once the call is cancelled.
int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto& receiver = *static_cast<Receiver*>(user);
    if (downloaded != receiver.downloaded || uploaded != receiver.uploaded) {
        receiver.downloaded = downloaded;
        receiver.uploaded = uploaded;
        receiver.lastActivity = Receiver::Clock::now();
    }
    return receiver.impl->isCancelled(receiver.id) ? 1 : 0;
}

}  // namespace

void SimpleSoapCaller::Impl::perform(Request& request) {
    // A call cancelled while it waited in the queue is dropped before any network work.
    if (isCancelled(request.id)) return;
    // If either handle could not be created, an error is reported in place of a transfer.
    if (!easy || !multi) {
        report(request, [&](ISoapCallback& cb, SimpleSoapCaller* caller) {
            cb.onSoapError(core::Error(core::kURLErrorDomain, kURLErrorUnknown, "cannot create a transfer handle"),
                           caller, request.state);
        });
        return;
    }

    double seconds;
    {
        std::lock_guard lock(configMutex);
        seconds = transferSeconds;
    }
    // For example, a 2.5 s timeout gives a 2500 ms connect limit and a 3 s low-speed window; tiny
    // values are raised to 1 ms and 1 s.
    const long connectMillis = std::max(1L, std::lround(seconds * 1000));
    const long idleSeconds = std::max(1L, std::lround(std::ceil(seconds)));

    SlistPtr headers;
    appendHeader(headers, "Content-Type: " + request.contentType);
    appendHeader(headers, "SOAPAction: " + request.action);
    appendHeader(headers, "Expect:");  // send the body at once, no "100-continue" round trip

    // curl writes into body and errorText, both locals, through the options below, so the transfer
    // has to end before perform returns; the error buffer is unset afterwards for the same reason.
    std::string body;
    Receiver receiver{&body, false, this, request.id};
    char errorText[CURL_ERROR_SIZE] = {0};
    const std::string agent = userAgent();

    CURL* e = easy.get();
    curl_easy_reset(e);  // keeps the connection cache, which lives in the multi handle
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    // An https address is only ever spoken to over TLS with a verified certificate (curl's default),
    // checked against the system's trust store or the one OpenSSL's variables name.
    const bool secure = request.url.compare(0, 8, "https://") == 0;
    // Limits the protocols this transfer may use: https only for a secure address, either protocol
    // for a plain one.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) curl_easy_setopt(e, CURLOPT_CAINFO, file);
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(e, CURLOPT_CAPATH, dir);
    // Keeps curl from using signals, which a multithreaded program cannot allow.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // curl does not copy POSTFIELDS, so request.body must stay unchanged until the transfer ends,
    // and it does.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connectMillis);
    // This is the backstop: the transfer fails when it moves under 1 byte per second for
    // idleSeconds.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, idleSeconds);
    // curl rejects a response whose declared length is over the limit with
    // CURLE_FILESIZE_EXCEEDED, which is treated below like onBodyData's cut.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kMaxResponseBytes));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBodyData);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &receiver);
    // This must be 0, or curl never calls onProgress, and then neither cancellation nor idle
    // tracking works during the transfer.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &receiver);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);

    // The idle limit is watched here rather than left to curl's low-speed check alone, which averages
    // over several seconds and so fires late; that check stays as a backstop.
    const auto idleLimit = std::chrono::duration_cast<Receiver::Clock::duration>(std::chrono::duration<double>(seconds));
    bool idle = false;

    CURLM* m = multi.get();
    receiver.lastActivity = Receiver::Clock::now();
    // If adding fails, the loop is skipped and the !done branch reports curl_multi_strerror.
    CURLMcode multiCode = curl_multi_add_handle(m, e);
    bool cancelled = false;
    bool done = false;
    CURLcode result = CURLE_OK;
    while (multiCode == CURLM_OK) {
        int running = 0;
        multiCode = curl_multi_perform(m, &running);
        int queued = 0;
        // Drains every queued message; only the DONE message for this handle matters.
        while (CURLMsg* message = curl_multi_info_read(m, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == e) {
                done = true;
                result = message->data.result;
            }
        }
        // Completion is tested before cancellation, but a call cancelled in the meantime is still
        // dropped by the check after removal.
        if (done || multiCode != CURLM_OK) break;
        if (isCancelled(request.id)) {
            cancelled = true;
            break;
        }
        const auto idleFor = Receiver::Clock::now() - receiver.lastActivity;
        if (idleFor >= idleLimit) {
            idle = true;
            break;
        }
        // cancel() interrupts the wait through curl_multi_wakeup.
        const auto untilIdle = std::chrono::duration_cast<std::chrono::milliseconds>(idleLimit - idleFor).count() + 1;
        multiCode = curl_multi_poll(m, nullptr, 0, int(std::clamp<long long>(untilIdle, 1, 1000)), nullptr);
    }
    // Always removed, so the easy handle is never left in the multi handle between transfers.
    curl_multi_remove_handle(m, e);
    // A cancelled call reports nothing, even if its transfer completed.
    if (cancelled || isCancelled(request.id)) return;

    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    char* type = nullptr;
    curl_easy_getinfo(e, CURLINFO_CONTENT_TYPE, &type);
    const std::optional<std::string> contentType = type ? std::optional<std::string>(type) : std::nullopt;
    // errorText goes out of scope when perform returns, so curl must stop pointing at it.
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);

    const bool tooLarge = receiver.tooLarge || (done && result == CURLE_FILESIZE_EXCEEDED);
    if (tooLarge) {
        core::logf("%s response to %s is larger than %zu bytes; abandoned", ORV_FUNC, request.method.c_str(),
                   kMaxResponseBytes);
        if (body.size() > kKeptBodyPrefix) body.resize(kKeptBodyPrefix);
        // An HTTP error status takes precedence over a parse failure; either way the attached body
        // is at most kKeptBodyPrefix bytes.
        core::Error error = status >= 400 ? httpErrorWithCode(status, localizedStringForStatusCode(status), body)
                                          : parseFailure(request.method, body);
        report(request, [&](ISoapCallback& cb, SimpleSoapCaller* caller) { cb.onSoapError(error, caller, request.state); });
        return;
    }

    // An idle transfer becomes a timeout with its own message, which transportError maps to
    // kURLErrorTimedOut.
    if (idle) {
        done = true;
        result = CURLE_OPERATION_TIMEDOUT;
        snprintf(errorText, sizeof errorText, "The request timed out: no data moved for %.1f seconds", seconds);
    }
    if (!done || result != CURLE_OK) {
        // Not done means the multi interface itself failed, so its code describes the error.
        core::Error error = !done ? core::Error(core::kURLErrorDomain, kURLErrorUnknown, curl_multi_strerror(multiCode))
                                  : transportError(result, errorText);
        if (logSoap)
            core::logf("Connection Failed.  Error %s (%s) %s", describe(error).c_str(), describeUserInfo(error).c_str(),
                       ORV_FUNC);
        report(request, [&](ISoapCallback& cb, SimpleSoapCaller* caller) { cb.onSoapError(error, caller, request.state); });
        return;
    }

    if (logSoap) core::logf("Server response loaded %s", ORV_FUNC);
    finish(request, body, status, contentType);
}

void SimpleSoapCaller::Impl::finish(Request& request, std::string& body, long status,
                                    const std::optional<std::string>& contentType) {
    if (status >= 400) {
        if (logSoap) core::logf("HTTP %ld: %s ", status, body.c_str());
        // The body is moved into the error, since nothing else uses it after this.
        core::Error error = httpErrorWithCode(status, localizedStringForStatusCode(status), std::move(body));
        report(request, [&](ISoapCallback& cb, SimpleSoapCaller* caller) { cb.onSoapError(error, caller, request.state); });
        return;
    }
    if (status < 200 || status >= 300) {
        // Neither a result nor an HTTP error: nothing is reported (a blocking caller times out).
        if (logSoap) core::logf("%s HTTP %ld for %s: nothing reported", ORV_FUNC, status, request.method.c_str());
        return;
    }

    // When the content type yields an MTOM boundary, resultFromResponse first cuts the XML part
    // out of the multipart body.
    auto outcome = resultFromResponse(request.method, body, MTOMHelpers::MTOMBoundaryFromContentType(contentType),
                                      logSoap);
    if (auto* map = std::get_if<model::ResultMap>(&outcome)) {
        report(request, [&](ISoapCallback& cb, SimpleSoapCaller* caller) {
            // The map can be moved because outcome is local and is not used after the report.
            cb.onSoapData(std::move(*map), caller, request.state);
        });
    } else {
        const auto& error = std::get<core::Error>(outcome);
        report(request, [&](ISoapCallback& cb, SimpleSoapCaller* caller) { cb.onSoapError(error, caller, request.state); });
    }
}

// ---- SimpleSoapCaller ----------------------------------------------------------------------------

SimpleSoapCaller::SimpleSoapCaller(core::RunLoop& transferLoop, bool logSoap)
    : impl_(std::make_shared<Impl>(transferLoop)) {
    // Set so that every callback receives this caller as its source.
    impl_->owner = this;
    impl_->logSoap = logSoap;
}

// Cancels every issued call, then clears callback and owner under the callback lock. A transfer
// still running therefore ends without calling into this object, while Impl lives on in the queued
// tasks.
SimpleSoapCaller::~SimpleSoapCaller() {
    impl_->cancel();
    std::lock_guard lock(impl_->callbackMutex);
    impl_->callback = nullptr;
    impl_->owner = nullptr;
}

void SimpleSoapCaller::setCallback(ISoapCallback* callback) {
    // Clearing the callback also cancels the calls already issued, so their transfers stop early.
    if (!callback) impl_->cancel();
    std::lock_guard lock(impl_->callbackMutex);
    impl_->callback = callback;
}

ISoapCallback* SimpleSoapCaller::callback() const {
    std::lock_guard lock(impl_->callbackMutex);
    return impl_->callback;
}

void SimpleSoapCaller::setURL(std::string url) {
    std::lock_guard lock(impl_->configMutex);
    impl_->url = std::move(url);
}

std::string SimpleSoapCaller::url() const {
    std::lock_guard lock(impl_->configMutex);
    return impl_->url;
}

void SimpleSoapCaller::cancel() { impl_->cancel(); }

void SimpleSoapCaller::setTransferTimeout(double seconds) {
    if (!(seconds > 0)) seconds = kDefaultTransferSeconds;  // zero, negative or NaN: the default
    std::lock_guard lock(impl_->configMutex);
    impl_->transferSeconds = seconds;
}

double SimpleSoapCaller::transferTimeout() const {
    std::lock_guard lock(impl_->configMutex);
    return impl_->transferSeconds;
}

// It takes no lock because the flag is atomic.
void SimpleSoapCaller::setLogSoap(bool logSoap) { impl_->logSoap = logSoap; }
bool SimpleSoapCaller::logSoap() const { return impl_->logSoap; }

std::string SimpleSoapCaller::userAgent() {
    return std::string("Orvanta/") + build::kBundleVersion + " CFNetOSX/ Darwin/ Mac OS X";
}

// Returns at once; the outcome comes later through the callback on the transfer thread, tagged
// with state. url() is read now, so a later setURL affects only later calls.
void SimpleSoapCaller::callSoapMethod(const std::string& method, const std::string& ns, const std::string& extension,
                                      const std::vector<std::string>* names, const std::vector<SoapValue>* values,
                                      std::any state) {
    Request request;
    request.method = method;
    request.state = std::move(state);
    request.url = url();

    // Bytes among the values travel as an MTOM attachment; the part IDs derive from the namespace.
    const std::string partNamespace = combineNamespace(ns, "", "");
    // The start part and the attachment part are told apart by the suffixes "0" and "1" on the
    // same namespace.
    const std::string startID = partNamespace + "0";
    const std::string bufferID = partNamespace + "1";
    const SoapBinary* buffer = nullptr;
    int bufferIndex = -1;
    std::optional<std::vector<SoapValue>> substituted;
    // Without both names and values, no MTOM substitution is tried, and values, even if null, go
    // to the envelope builder as they are.
    if (names && values)
        substituted = MTOMHelpers::MTOMParametersWithIDForBuffer(bufferID, *values, &buffer, &bufferIndex);

    std::string envelope =
        createSOAPBodyFromMethod(method, ns, extension, names, substituted ? &*substituted : values, bufferIndex);
    if (impl_->logSoap) core::logf("Calling SOAP method with XML: %s", envelope.c_str());

    // The body is multipart only when substitution ran and found a buffer; otherwise the plain
    // envelope is sent as text/xml.
    if (substituted && buffer) {
        std::string boundary;
        request.body = MTOMHelpers::MTOMBodyFromEnvelope(envelope, *buffer, startID, bufferID, &boundary);
        request.contentType = MTOMHelpers::MTOMContentTypeWithBoundary(boundary, startID);
    } else {
        request.body = std::move(envelope);
        request.contentType = "text/xml; charset=utf-8";
    }
    // The SOAPAction header value is sent inside double quotes.
    request.action = "\"" + combineNamespace(ns, extension, method) + "\"";
    // Numbers start at 1, so the initial cancelledThrough of 0 cancels nothing; a cancel() that
    // runs before this line does not cover this call.
    request.id = ++impl_->lastIssued;

    // The task holds its own reference to impl_, so Impl survives even if the caller is destroyed
    // before the transfer runs.
    impl_->loop.post([impl = impl_, request = std::move(request)]() mutable { impl->perform(request); });
}

// ---- Response handling ---------------------------------------------------------------------------

core::Error SimpleSoapCaller::parseFailure(const std::string& method, std::string body) {
    // The full body is attached under kResponseBodyKey so the failed response can be inspected.
    core::Error error(core::kOrvantaErrorDomain, 87, "Webservice failure",
                      "Failed to parse server response for method " + method);
    error.with(core::kResponseBodyKey, std::move(body));
    return error;
}

std::variant<model::ResultMap, core::Error> SimpleSoapCaller::resultFromResponse(
    const std::string& method, std::string_view body, const std::optional<std::string>& boundary, bool logSoap) {
    std::string_view xml = body;
    // A multipart response must contain an XML part; otherwise the whole body goes into the parse
    // failure.
    if (boundary) {
        auto cut = MTOMHelpers::MTOMXMLFromMultipartBody(body, *boundary);
        if (!cut) {
            core::logf("%s multipart response to %s has no XML part", ORV_FUNC, method.c_str());
            return parseFailure(method, std::string(body));
        }
        xml = *cut;
    }
    // The length is clamped to fit the int that "%.*s" takes.
    if (logSoap) core::logf("%.*s", int(std::min<size_t>(xml.size(), INT32_MAX)), xml.data());

    SoapXMLAccumulator accumulator(method + "Response");
    std::string message;
    // A parse error is only logged: whatever the accumulator gathered is still used, and only a
    // missing value becomes a failure.
    if (!accumulator.parse(xml, &message)) {
        core::logf("%s XML parsing error occurred", ORV_FUNC);
        core::logf("%s %s (method %s)", ORV_FUNC, message.c_str(), method.c_str());
    }
    auto value = accumulator.takeValue();
    if (!value) return parseFailure(method, std::string(xml));

    // Unwraps response, then the method's Result element. For "AddSession", the value under
    // response.AddSessionResult becomes the new "response", and an empty map there becomes null.
    // Without that element the tree is returned as parsed.
    auto response = value->find("response");
    if (response != value->end() && response->second.isMap()) {
        auto& inner = response->second.map();
        auto result = inner.find(method + "Result");
        if (result != inner.end()) {
            model::ResultValue x = std::move(result->second);
            if (x.isMap() && x.map().empty()) x = model::ResultValue(model::ResultNull{});
            return model::ResultMap{{"response", std::move(x)}};
        }
    }
    return std::move(*value);
}

}  // namespace orvanta::service
