/*
 * Tests the synchronous SOAP caller against a local HTTP server, or a raw one-shot server when the
 * reply must be malformed. They cover the request it sends (headers, envelope, MTOM multipart),
 * how response XML becomes a result tree, and the error built for faults, HTTP statuses, transport
 * failures, timeouts and oversized bodies. The helpers below build a canned response, a caller
 * with short limits, and a call wrapper that times each call and seeds a stale error. Further
 * tests drive the asynchronous caller through a callback on a worker thread, its cancellation on
 * destruction, logging and HTTP reason phrases.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "core/Util.h"
#include "orvanta/BuildInfo.h"
#include "service/HTTPError.h"
#include "service/LocalHttpServer.h"
#include "service/MTOMHelpers.h"
#include "service/ServiceConstants.h"
#include "service/SoapEnvelope.h"
#include "service/SynchronousSoapCaller.h"
#include "support/Latch.h"
#include "support/LogCapture.h"

namespace orvanta::service {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using model::ResultMap;
using model::ResultNull;
using test::LocalHttpServer;
using test::RawOneShotServer;

// Wraps content in a <method>Response element in the recorder namespace inside a SOAP envelope;
// e.g. ("M", "<MResult>x</MResult>") is what the tests below expect the caller to turn into
// {"response": "x"}.
std::string soapResponse(const std::string& method, const std::string& content) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><" +
           method + "Response xmlns=\"http://services.orvanta.com/recorder/2011/\">" + content + "</" + method +
           "Response></soap:Body></soap:Envelope>";
}

// A SOAP fault envelope: served under status 200 it must end as error 87, served under 500 as an
// HTTP error whose reason is this whole text.
const std::string kFault =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<soap:Body><soap:Fault><faultcode>soap:Server</faultcode><faultstring>Server was unable to process request."
    "</faultstring></soap:Fault></soap:Body></soap:Envelope>";

// A caller with test-sized limits.
std::unique_ptr<SynchronousSoapCaller> makeCaller(const std::string& url, double transfer = 2, double wait = 5) {
    auto caller = std::make_unique<SynchronousSoapCaller>(url);
    // Transfer limit first, overall wait second: a silent server trips the transfer limit (-1001
    // below), a call that gets no outcome trips the wait (88 below).
    caller->setTimeouts(transfer, wait);
    // Logging stays off except where LogSoapWritesTheConversation turns it on.
    caller->setLogSoap(false);
    return caller;
}

// One call's outcome: the returned tree, the out-error and the time callSoapMethod took.
struct Call {
    std::optional<ResultMap> result;
    core::Error error;
    Clock::duration took{};
};

Call call(SynchronousSoapCaller& caller, const std::string& method, std::vector<std::string> names = {},
          std::vector<SoapValue> values = {}, const std::string& ns = kServiceNamespace,
          const std::string& extension = "") {
    Call out;
    // A stale error is set first so the tests can see the caller clears it on success and replaces
    // it on failure.
    out.error = core::Error("stale", 1);
    // The clock brackets only callSoapMethod, so the time limits checked below measure the caller
    // alone.
    const auto started = Clock::now();
    out.result = caller.callSoapMethod(method, ns, extension, &names, &values, &out.error);
    out.took = Clock::now() - started;
    return out;
}

// A missing header reads as "(absent)", which lets a test assert that a header was not sent.
std::string header(const LocalHttpServer::Seen& seen, const std::string& name) {
    auto it = seen.headers.find(name);
    return it == seen.headers.end() ? std::string("(absent)") : it->second;
}

// The Result wrapper element drops out: its children become the value under "response", and leaf
// text stays a string ("7", not a number).
TEST(SoapCallerTest, PlainCallSendsTheRequestAndReturnsTheTree) {
    LocalHttpServer server([](const httplib::Request&, httplib::Response& res) {
        res.set_content(soapResponse("GetSessionGroups",
                                     "<GetSessionGroupsResult><SimpleSessionGroup><Id>7</Id></SimpleSessionGroup>"
                                     "</GetSessionGroupsResult>"),
                        "text/xml; charset=utf-8");
    });
    auto caller = makeCaller(server.url());
    std::vector<std::string> names = {"user"};
    std::vector<SoapValue> values = {"a<b"};
    auto c = call(*caller, "GetSessionGroups", names, values);
    ASSERT_TRUE(c.result) << c.error.localizedDescription();
    EXPECT_EQ(*c.result, (ResultMap{{"response", ResultMap{{"SimpleSessionGroup", ResultMap{{"Id", "7"}}}}}}));
    EXPECT_TRUE(c.error.domain.empty()) << "the out-error is cleared on success";

    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/service");
    // The User-Agent is the bundle version followed by a fixed platform suffix.
    EXPECT_EQ(header(seen[0], "User-Agent"),
              std::string("Orvanta/") + build::kBundleVersion + " CFNetOSX/ Darwin/ Mac OS X");
    EXPECT_EQ(header(seen[0], "Content-Type"), "text/xml; charset=utf-8");
    // SOAPAction is the quoted namespace followed by the method name.
    EXPECT_EQ(header(seen[0], "SOAPAction"), "\"http://services.orvanta.com/recorder/2011/GetSessionGroups\"");
    EXPECT_EQ(header(seen[0], "Expect"), "(absent)");
    // The body must match the envelope builder's output byte for byte, so this test holds for
    // whatever escaping the builder gives "a<b".
    EXPECT_EQ(seen[0].body, createSOAPBodyFromMethod("GetSessionGroups", kServiceNamespace, "", &names, &values, -1));
}

// A self-closing Result maps to ResultNull, a Response with no Result to an empty map, and a fault
// or truncated XML under status 200 to error 87 that keeps the raw body.
TEST(SoapCallerTest, ResultRuleAndMissingResponseThroughTheWire) {
    struct Case {
        const char* what;
        std::string method;
        std::string body;
        std::optional<ResultMap> expected;  // none: error 87
    } cases[] = {
        {"empty result", "GetSessions", soapResponse("GetSessions", "<GetSessionsResult/>"),
         ResultMap{{"response", ResultNull{}}}},
        {"empty response", "StartRecording", soapResponse("StartRecording", ""), ResultMap{{"response", ResultMap{}}}},
        {"fault under 200", "StartRecording", kFault, std::nullopt},
        {"truncated XML", "ChunkSize", soapResponse("ChunkSize", "<ChunkSizeResult>1</ChunkSizeResult>").substr(0, 150),
         std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case gets its own server; the handler captures c by reference, which holds because
        // the server ends with the iteration.
        LocalHttpServer server([&](const httplib::Request&, httplib::Response& res) { res.set_content(c.body, "text/xml"); });
        auto caller = makeCaller(server.url());
        auto r = call(*caller, c.method);
        EXPECT_EQ(r.result, c.expected) << c.what;
        if (!c.expected) {
            EXPECT_EQ(r.error.code, 87) << c.what;
            EXPECT_EQ(r.error.userInfo[core::kResponseBodyKey], c.body) << c.what;
        }
    }
}

// The caller must find the root part through the boundary in the multipart Content-Type and parse
// its XML; the base64-looking text comes back undecoded.
TEST(SoapCallerTest, MultipartResponse) {
    const std::string xml = soapResponse("UploadChunk", "<UploadChunkResult>abc==</UploadChunkResult>");
    LocalHttpServer server([&](const httplib::Request&, httplib::Response& res) {
        res.set_content("--uuid:b1\r\nContent-ID: <root>\r\nContent-Type: application/xop+xml;type=\"text/xml\"\r\n\r\n" +
                            xml + "\r\n--uuid:b1--\r\n",
                        "multipart/related; type=\"application/xop+xml\"; boundary=\"uuid:b1\"; start=\"<root>\"");
    });
    auto caller = makeCaller(server.url());
    auto r = call(*caller, "UploadChunk");
    ASSERT_TRUE(r.result) << r.error.failureReason;
    EXPECT_EQ(*r.result, (ResultMap{{"response", "abc=="}}));
}

TEST(SoapCallerTest, MTOMRequestOnTheWire) {
    LocalHttpServer server([](const httplib::Request&, httplib::Response& res) {
        res.set_content(soapResponse("UploadChunk", "<UploadChunkResult>h</UploadChunkResult>"), "text/xml");
    });
    // Longer limits, because the request carries about 2 MiB.
    auto caller = makeCaller(server.url(), 10, 20);
    // 2 MiB plus 3 bytes, and bytes i*7 truncated to 8 bits, so the binary part has an odd length
    // and varied content.
    SoapBinary chunk(2 * 1024 * 1024 + 3);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = uint8_t(i * 7);
    std::vector<std::string> names = {"sessionID", "fileName", "buffer", "offset"};
    // A non-ASCII file name and an offset beyond 32 bits, both sent as text.
    std::vector<SoapValue> values = {"s-1", "dir/ä.mov", chunk, "5368709120"};
    // The namespace with a trailing slash and the upload extension yield the IWCFReceiver
    // SOAPAction checked below.
    auto r = call(*caller, "UploadChunk", names, values, kServiceNamespaceWithSlash, kUploadExtension);
    ASSERT_TRUE(r.result) << r.error.localizedDescription();
    EXPECT_EQ(*r.result, (ResultMap{{"response", "h"}}));

    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    const std::string contentType = header(seen[0], "Content-Type");
    // The boundary is taken from what the caller actually sent; the Content-Type is then rebuilt
    // from it and the root part ID ".../0" and must match exactly.
    auto boundary = MTOMHelpers::MTOMBoundaryFromContentType(contentType);
    ASSERT_TRUE(boundary) << contentType;
    const std::string startID = "http://services.orvanta.com/recorder/2011/0";
    EXPECT_EQ(contentType, MTOMHelpers::MTOMContentTypeWithBoundary(*boundary, startID));
    EXPECT_EQ(header(seen[0], "SOAPAction"), "\"http://services.orvanta.com/recorder/2011/IWCFReceiver/UploadChunk\"");
    EXPECT_EQ(header(seen[0], "Expect"), "(absent)");

    // The expected envelope swaps the buffer value for an xop:Include pointing at part ".../1";
    // the multipart body built from it, the chunk and the sent boundary must equal the body
    // received.
    auto substituted = MTOMHelpers::MTOMParametersWithIDForBuffer("http://services.orvanta.com/recorder/2011/1", values,
                                                                  nullptr, nullptr);
    const std::string envelope =
        createSOAPBodyFromMethod("UploadChunk", kServiceNamespaceWithSlash, kUploadExtension, &names, &*substituted, 2);
    EXPECT_NE(envelope.find("<buffer><xop:Include "), std::string::npos);
    EXPECT_NE(envelope.find("<offset>5368709120</offset>"), std::string::npos);
    // A plain comparison inside EXPECT_TRUE, so a failure does not print two 2 MiB bodies.
    EXPECT_TRUE(seen[0].body == MTOMHelpers::MTOMBodyWithBoundary(envelope, chunk, startID,
                                                                  "http://services.orvanta.com/recorder/2011/1", *boundary))
        << "the multipart body differs from the expected layout";
}

// Every non-2xx status gives domain "Orvanta", the status as code, "HTTP Error <status> <phrase>"
// as description and the body as failure reason.
TEST(SoapCallerTest, HTTPErrorsCarryStatusTextAndBody) {
    struct Case {
        int status;
        std::string body;
        std::string description;
    } cases[] = {
        {500, kFault, "HTTP Error 500 internal server error"},
        {404, "no such service", "HTTP Error 404 not found"},
        {503, "", "HTTP Error 503 service unavailable"},
        {418, "teapot", "HTTP Error 418 client error"},
    };
    for (const auto& c : cases) {
        LocalHttpServer server([&](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, "text/xml");
        });
        auto caller = makeCaller(server.url());
        auto r = call(*caller, "GetSessions");
        EXPECT_FALSE(r.result);
        EXPECT_EQ(r.error.domain, "Orvanta");
        EXPECT_EQ(r.error.code, c.status);
        EXPECT_EQ(r.error.description, c.description);
        EXPECT_EQ(r.error.failureReason, c.body);
        EXPECT_TRUE(isHTTPError(r.error));
        // What a service raises carries the whole body as its reason.
        try {
            // An HTTP error turns into an exception whose what() is the body; with an empty body,
            // what() is left unchecked.
            core::throwWithSoapError(&r.error);
            ADD_FAILURE() << "no exception";
        } catch (const core::OrvantaSoapException& e) {
            EXPECT_EQ(e.error().code, c.status);
            if (!c.body.empty()) {
                EXPECT_EQ(std::string(e.what()), c.body);
            }
        }
    }
    // isHTTPError must reject the caller's own timeout and parse-failure errors, not just check a
    // domain.
    EXPECT_FALSE(isHTTPError(SynchronousSoapCaller::timeoutError()));
    EXPECT_FALSE(isHTTPError(SimpleSoapCaller::parseFailure("M", "")));
}

TEST(SoapCallerTest, TransportFailures) {
    struct Case {
        const char* what;
        std::optional<std::string> answer;  // a raw reply; none: nothing listens
        long code;
    } cases[] = {
        {"connection refused", std::nullopt, -1009},
        {"connection closed without a reply", "", -1},
        {"garbage instead of HTTP", "SMTP ready\r\n\r\n", -1},
        {"body shorter than announced", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nContent-Type: text/xml\r\n\r\n<a>", -1},
    };
    for (const auto& c : cases) {
        std::unique_ptr<RawOneShotServer> raw;
        // The closed port is the default; a case with a raw answer replaces it with that one-shot
        // server's URL.
        std::string url = "http://127.0.0.1:" + std::to_string(RawOneShotServer::closedPort()) + "/service";
        if (c.answer) {
            raw = std::make_unique<RawOneShotServer>(*c.answer);
            url = raw->url();
        }
        auto caller = makeCaller(url);
        auto r = call(*caller, "GetSessions");
        EXPECT_FALSE(r.result) << c.what;
        EXPECT_EQ(r.error.domain, core::kURLErrorDomain) << c.what;
        EXPECT_EQ(r.error.code, c.code) << c.what;
        EXPECT_FALSE(r.error.description.empty()) << c.what;
        // Each failure must surface within 3 s, not by waiting out the limits.
        EXPECT_LT(r.took, 3s) << c.what;
    }
    auto caller = makeCaller("http://127.0.0.1:" + std::to_string(RawOneShotServer::closedPort()) + "/");
    auto r = call(*caller, "GetSessions");
    EXPECT_EQ(core::messageFromError(&r.error), "You appear to be offline");
}

TEST(SoapCallerTest, IdleServerTimesOutAtTheTransport) {
    // The handler blocks until the server lets it go, so no byte ever arrives.
    LocalHttpServer server([&](const httplib::Request&, httplib::Response& res) {
        server.holdUntilReleased();
        res.set_content("late", "text/xml");
    });
    // A 1 s transfer limit against a 10 s wait: the idle transfer must fail first, as URL error
    // -1001, not as 88.
    auto caller = makeCaller(server.url(), 1, 10);
    auto r = call(*caller, "GetSessions");
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.error.domain, core::kURLErrorDomain);
    EXPECT_EQ(r.error.code, -1001);
    EXPECT_LT(r.took, 5s);
}

TEST(SoapCallerTest, SlowButMovingResponseIsNotCutOff) {
    // 2.5 s of trickling data against a 1 s idle limit.
    LocalHttpServer server([](const httplib::Request&, httplib::Response& res) {
        const std::string body = soapResponse("M", "<MResult>slow</MResult>");
        // Four bytes every 50 ms, so no silence reaches the 1 s limit while the whole reply still
        // takes longer than it.
        res.set_chunked_content_provider("text/xml", [body](size_t offset, httplib::DataSink& sink) {
            if (offset >= body.size()) {
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(50ms);
            const size_t n = std::min<size_t>(4, body.size() - offset);
            return sink.write(body.data() + offset, n);
        });
    });
    auto caller = makeCaller(server.url(), 1, 20);
    auto r = call(*caller, "M");
    ASSERT_TRUE(r.result) << r.error.localizedDescription();
    EXPECT_EQ(*r.result, (ResultMap{{"response", "slow"}}));
    // More than 1.5 s shows the data really trickled, so the limit was restarted by incoming data
    // rather than applied to the whole call.
    EXPECT_GT(r.took, 1500ms);
}

TEST(SoapCallerTest, NoOutcomeEndsWithError88) {
    std::atomic<bool> hang{true};
    LocalHttpServer server([&](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/redirect") {
            res.status = 302;
            res.set_header("Location", "/elsewhere");
            return;
        }
        if (req.path == "/hang") server.holdUntilReleased();
        res.set_content(soapResponse("M", "<MResult>ok</MResult>"), "text/xml");
    });
    for (const std::string path : {"/redirect", "/hang"}) {
        // A 30 s transfer limit against a 0.3 s wait, so only the wait can end these calls: a
        // redirect and a held request both end as error 88.
        auto caller = makeCaller(server.url(path), 30, 0.3);
        auto r = call(*caller, "M");
        EXPECT_FALSE(r.result) << path;
        EXPECT_EQ(r.error.domain, "Orvanta") << path;
        EXPECT_EQ(r.error.code, 88) << path;
        EXPECT_EQ(r.error.description, "Webservice Failure") << path;
        EXPECT_EQ(r.error.failureReason, "Timeout waiting on SOAP call") << path;
        EXPECT_LT(r.took, 2s) << path;

        // The abandoned call neither blocks nor answers the next one.
        caller->caller().setURL(server.url("/ok"));
        auto next = call(*caller, "M");
        ASSERT_TRUE(next.result) << path << ": " << next.error.localizedDescription();
        EXPECT_EQ(*next.result, (ResultMap{{"response", "ok"}}));
        EXPECT_LT(next.took, 2s) << path;
    }
}

// Three calls on one caller must arrive from one client port (one kept-alive connection); a second
// caller must use another.
TEST(SoapCallerTest, CallsOfOneCallerShareOneConnection) {
    LocalHttpServer server([](const httplib::Request&, httplib::Response& res) {
        res.set_content(soapResponse("M", "<MResult>x</MResult>"), "text/xml");
    });
    auto caller = makeCaller(server.url());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(call(*caller, "M").result);
    auto other = makeCaller(server.url());
    ASSERT_TRUE(call(*other, "M").result);

    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].remotePort, seen[1].remotePort);
    EXPECT_EQ(seen[1].remotePort, seen[2].remotePort);
    EXPECT_NE(seen[2].remotePort, seen[3].remotePort) << "each caller has its own connection";
}

TEST(SoapCallerTest, OversizedResponsesAreAbandoned) {
    // 100 MiB, far beyond what the caller keeps of a body.
    constexpr size_t kHuge = size_t(100) * 1024 * 1024;
    std::atomic<size_t> sent{0};
    LocalHttpServer server([&](const httplib::Request& req, httplib::Response& res) {
        // Writes at most 1 MiB per call and counts what went out, so the test can tell whether the
        // client read everything.
        auto provide = [&](size_t offset, size_t length, httplib::DataSink& sink) {
            static const std::string block(1024 * 1024, 'x');
            const size_t n = std::min(block.size(), length);
            if (!sink.write(block.data(), n)) return false;
            sent += n;
            (void)offset;
            return true;
        };
        // /announced gives a Content-Length, /chunked none, and /error the same chunked body under
        // status 500.
        if (req.path == "/announced") {
            res.set_content_provider(kHuge, "text/xml", provide);
        } else {
            res.status = req.path == "/error" ? 500 : 200;
            res.set_chunked_content_provider("text/xml", [&, provide](size_t offset, httplib::DataSink& sink) {
                if (offset >= kHuge) {
                    sink.done();
                    return true;
                }
                return provide(offset, kHuge - offset, sink);
            });
        }
    });
    for (const std::string path : {"/announced", "/chunked", "/error"}) {
        sent = 0;
        auto caller = makeCaller(server.url(path), 5, 30);
        auto r = call(*caller, "M");
        EXPECT_FALSE(r.result) << path;
        // The 200 bodies are not valid XML and end as 87; the 500 ends as an HTTP error.
        EXPECT_EQ(r.error.code, path == "/error" ? 500 : 87) << path;
        // Body kept under kResponseBodyKey and failure reason together stay within 64 KiB plus a
        // small margin.
        EXPECT_LE(r.error.userInfo[core::kResponseBodyKey].size() + r.error.failureReason.size(), 64u * 1024 + 64)
            << path << ": the error keeps only the start of the body";
        // The caller is destroyed before reading the counter, so its connection is closed and the
        // server stops sending.
        caller.reset();
        EXPECT_LT(sent.load(), kHuge) << path << ": the transfer was not read to its end";
    }
}

// Counts callbacks of either kind, keeps the last data and state, and opens the latch so a test
// can wait for the first one.
struct RecordingCallback : ISoapCallback {
    std::atomic<int> calls{0};
    test::Latch called;
    std::optional<ResultMap> data;
    std::any state;
    void onSoapError(const core::Error&, ISoapCaller*, const std::any& s) override {
        state = s;
        ++calls;
        called.set();
    }
    void onSoapData(ResultMap d, ISoapCaller*, const std::any& s) override {
        data = std::move(d);
        state = s;
        ++calls;
        called.set();
    }
};

// The asynchronous caller returns before the answer arrives; the callback later receives the tree
// together with the state given at the call.
TEST(SimpleSoapCallerTest, AsynchronousCallHandsBackItsState) {
    LocalHttpServer server([](const httplib::Request&, httplib::Response& res) {
        res.set_content(soapResponse("M", "<MResult>x</MResult>"), "text/xml");
    });
    WorkerThread worker;
    ASSERT_TRUE(worker.waitForStart());
    RecordingCallback callback;
    SimpleSoapCaller caller(worker.runLoop());
    caller.setURL(server.url());
    caller.setCallback(&callback);
    EXPECT_EQ(caller.callback(), &callback);
    caller.callSoapMethod("M", kServiceNamespace, "", nullptr, nullptr, std::string("my state"));
    ASSERT_TRUE(callback.called.wait());
    EXPECT_EQ(callback.data, (ResultMap{{"response", "x"}}));
    EXPECT_EQ(std::any_cast<std::string>(callback.state), "my state");
}

TEST(SimpleSoapCallerTest, DestructionCancelsAHangingTransferPromptly) {
    // The server holds every request until the end of the test (or 20 s): destruction that waited
    // for the answer would find it given.
    std::atomic<int> answered{0};
    LocalHttpServer server([&](const httplib::Request&, httplib::Response& res) {
        server.holdUntilReleased();
        ++answered;
        res.set_content(soapResponse("M", "<MResult>x</MResult>"), "text/xml");
    });
    // Both with the callback left set and cleared first, destruction must not deliver anything.
    for (bool clearCallbackFirst : {false, true}) {
        RecordingCallback callback;
        auto worker = std::make_unique<WorkerThread>();
        ASSERT_TRUE(worker->waitForStart());
        auto caller = std::make_unique<SimpleSoapCaller>(worker->runLoop());
        caller->setURL(server.url());
        caller->setTransferTimeout(30);
        caller->setCallback(&callback);
        // The count taken before the call lets waitForRequests confirm that this iteration's
        // request reached the server before teardown.
        const size_t before = server.seen().size();
        caller->callSoapMethod("M", kServiceNamespace, "", nullptr, nullptr, {});
        ASSERT_TRUE(server.waitForRequests(before + 1));

        if (clearCallbackFirst) caller->setCallback(nullptr);
        caller.reset();
        worker.reset();
        // No answer was sent, so destruction ended the transfer instead of waiting for the held
        // request.
        EXPECT_EQ(answered.load(), 0) << "destruction waited for the server's answer";
        EXPECT_EQ(callback.calls.load(), 0);
    }
}

// Destroying a caller that never made a call must return within 1 s.
TEST(SynchronousSoapCallerTest, DestructionWithoutCallsAndWorkerLifecycle) {
    const auto started = Clock::now();
    { SynchronousSoapCaller caller("http://127.0.0.1:9/"); }
    EXPECT_LT(Clock::now() - started, 1s);

    WorkerThread worker;
    EXPECT_TRUE(worker.waitForStart());
    EXPECT_TRUE(worker.isRunning());
    std::thread::id ranOn;
    // postAndWait runs the task on the worker's own thread and reports success.
    EXPECT_TRUE(worker.runLoop().postAndWait([&] { ranOn = std::this_thread::get_id(); }));
    EXPECT_NE(ranOn, std::this_thread::get_id());
    worker.closeThread();
    worker.join();
    EXPECT_FALSE(worker.isRunning());
    // After closeThread and join, the worker reports not running, waitForStart fails, and
    // postAndWait refuses new work.
    EXPECT_FALSE(worker.waitForStart());
    EXPECT_FALSE(worker.runLoop().postAndWait([] {}));
}

TEST(SoapCallerTest, LogSoapWritesTheConversation) {
    LocalHttpServer server([](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content(kFault, "text/xml");
    });
    test::LogCapture log;
    auto caller = makeCaller(server.url());
    caller->setLogSoap(true);
    (void)call(*caller, "GetSessions");
    EXPECT_TRUE(log.contains("Calling SOAP method with XML: <?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope"));
    EXPECT_TRUE(log.contains("Server response loaded"));
    // Logging covers the sent XML, the load and "HTTP <status>: <body> " for the error.
    EXPECT_TRUE(log.contains("HTTP 500: " + kFault + " "));

    // A fresh capture, so the earlier output cannot satisfy the check.
    test::LogCapture quiet;
    caller->setLogSoap(false);
    (void)call(*caller, "GetSessions");
    EXPECT_FALSE(quiet.contains("Calling SOAP method"));
}

TEST(HTTPErrorTest, ReasonPhrases) {
    struct Case {
        long status;
        const char* text;
    } cases[] = {{500, "internal server error"}, {404, "not found"}, {400, "bad request"}, {401, "unauthorized"},
                 {403, "forbidden"}, {502, "bad gateway"}, {599, "server error"}, {499, "client error"},
                 {302, "found"}, {399, "redirected"}, {199, "informational"}};
    for (const auto& c : cases) EXPECT_EQ(localizedStringForStatusCode(c.status), c.text) << c.status;

    auto e = httpErrorWithCode(502, "bad gateway", "<html/>");
    EXPECT_EQ(e.domain, "Orvanta");
    EXPECT_EQ(e.code, 502);
    EXPECT_EQ(e.localizedDescription(), "HTTP Error 502 bad gateway");
    EXPECT_EQ(e.localizedFailureReason(), "<html/>");
}

}  // namespace
}  // namespace orvanta::service
