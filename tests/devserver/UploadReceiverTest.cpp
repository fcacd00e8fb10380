// The upload receiver of the reference server: MTOM chunks, assembly on disk, closing.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "devserver/SoapClient.h"
#include "support/DevServer.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace orvanta::devserver_test {
namespace {

using test::DevServer;
using namespace std::string_literals;

// Session ID used by most tests; each test starts its own DevServer, so files under this session
// don't carry over between tests.
constexpr const char* kSession = "0A1B2C3D-0000-4000-8000-000000000021";

// The status check is an EXPECT, not an ASSERT, so on a non-200 reply the test goes on and the
// body is still parsed for an UploadChunk result, which then fails the hash comparison too.
std::string hashOf(const HttpReply& reply) {
    EXPECT_EQ(reply.status, 200) << reply.body;
    return Answer(reply.body).resultText("UploadChunk");
}

// Sends session and file name straight into the SOAP body without escaping; the result text is one
// of the states the tests compare with: "Uploaded", "Uploading", "NotUploaded" or
// "ServerException".
std::string closeFile(const DevServer& server, const std::string& session, const std::string& file) {
    HttpReply reply =
        callReceiver(server, "TryCloseFile", "<sessionID>" + session + "</sessionID><fileName>" + file + "</fileName>");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return Answer(reply.body).resultText("TryCloseFile");
}

std::string stored(const DevServer& server, const std::string& session, const std::string& file) {
    HttpReply reply = httpGet(server.baseUrl() + "/devserver/files/" + session + "/" + file);
    EXPECT_EQ(reply.status, 200);
    return reply.body;
}

// Bytes that look like the multipart framing around them.
std::string awkwardBytes() {
    // The s suffix makes a std::string literal that keeps the embedded NUL bytes; built from a
    // plain char pointer it would stop at the first \0 and lose the rest.
    std::string bytes = "\r\n--\r\n\r\n--------------------\0\0\xff\xfe binary\r\n"s;
    // Appends 5000 bytes of (i*7+3) cut to char, so every byte value turns up, including CR, LF
    // and '-'.
    for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i * 7 + 3);
    return bytes;
}

// Each case starts its own server: with no --chunk-size the receiver answers 1048576, and the
// flag's value comes back unchanged, as decimal text in the ChunkSize result.
TEST(DevServerUpload, ChunkSizeIsTheConfiguredOne) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--quiet"}, "1048576"},
        {{"--quiet", "--chunk-size", "65536"}, "65536"},
    };
    for (const auto& [args, expected] : cases) {
        DevServer server(args);
        HttpReply reply = callReceiver(server, "ChunkSize");
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(Answer(reply.body).resultText("ChunkSize"), expected);
    }
}

TEST(DevServerUpload, ChunksAreAssembledAtTheirOffsets) {
    DevServer server({"--quiet"});
    const std::string first = awkwardBytes();
    // 1536*1024 = 1,572,864 bytes, and each byte comes from a multiply-and-shift of its index, so
    // a misplaced or dropped block shows up in the comparison.
    std::string second(1536 * 1024, '\0');  // above a megabyte: sent after "100 Continue"
    for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<char>((i * 2654435761u) >> 13);
    EXPECT_EQ(hashOf(uploadChunk(server, {kSession, "S.SCREEN.mov", first, 0})), chunkHash(first));
    // The second chunk's offset is exactly the first chunk's length, so the two must join with no
    // gap or overlap.
    EXPECT_EQ(hashOf(uploadChunk(server, {kSession, "S.SCREEN.mov", second, first.size()})), chunkHash(second));
    EXPECT_EQ(stored(server, kSession, "S.SCREEN.mov"), first + second);

    // Sending a chunk again (after a lost answer) changes nothing.
    EXPECT_EQ(hashOf(uploadChunk(server, {kSession, "S.SCREEN.mov", second, first.size()})), chunkHash(second));
    EXPECT_EQ(stored(server, kSession, "S.SCREEN.mov"), first + second);

    auto state = serverState(server);
    ASSERT_EQ(state["files"].size(), 1u);
    // The state page's size is the sum of both chunks even after the repeat, and "closed" stays
    // false because TryCloseFile was never called.
    EXPECT_EQ(state["files"][0]["size"], first.size() + second.size());
    EXPECT_EQ(state["files"][0]["closed"], false);
}

TEST(DevServerUpload, BoundaryMayBeQuotedOrNot) {
    DevServer server({"--quiet"});
    // The same boundary goes out once inside quotes and once bare in the Content-Type; each form
    // must give the chunk's hash.
    for (bool quoted : {true, false}) {
        ChunkRequest chunk{kSession, quoted ? "quoted.bin" : "plain.bin", "payload"};
        chunk.quoteBoundary = quoted;
        chunk.boundary = "MIMEBoundary_d3adb33f";
        EXPECT_EQ(hashOf(uploadChunk(server, chunk)), chunkHash("payload")) << "quoted=" << quoted;
    }
}

TEST(DevServerUpload, OffsetBeyondFourGigabytesMakesASparseFile) {
    test::TempDir storage;
    DevServer server({"--quiet", "--storage", storage.path().string()});
    // 5 << 30 = 5,368,709,120, above 2^32 = 4,294,967,296, so the offset doesn't fit in 32 bits.
    const uint64_t offset = 5ull << 30;
    const std::string tail = "tail";
    EXPECT_EQ(hashOf(uploadChunk(server, {kSession, "big.mov", tail, offset})), chunkHash(tail));

    const auto file = storage.path() / kSession / "big.mov";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), offset + tail.size());
    // st_blocks counts 512-byte units; less than 1 MiB allocated for a file over 5 GiB shows the
    // gap before the tail was left as a hole.
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 1u << 20) << "the gap must not be written out";

    auto state = serverState(server);
    EXPECT_EQ(state["files"][0]["size"], offset + tail.size());
    EXPECT_TRUE(state["files"][0]["md5"].is_null()) << "too large to hash for the state page";
}

TEST(DevServerUpload, EmptyChunkIsAValidChunk) {
    DevServer server({"--quiet"});
    // Zero bytes at offset 0 still create the file; the expected hash is written out as a literal
    // instead of going through chunkHash.
    EXPECT_EQ(hashOf(uploadChunk(server, {kSession, "empty.bin", "", 0})), "1B2M2Y8AsgTpgAmY7PhCfg==");
    EXPECT_EQ(closeFile(server, kSession, "empty.bin"), "Uploaded");
    EXPECT_EQ(stored(server, kSession, "empty.bin"), "");
}

TEST(DevServerUpload, CloseAnswersUploadingTheConfiguredNumberOfTimes) {
    // With --uploading-count 2, the first two closes answer "Uploading", and from the third on the
    // answer is "Uploaded" and stays so.
    DevServer server({"--quiet", "--uploading-count", "2"});
    ASSERT_EQ(hashOf(uploadChunk(server, {kSession, "a.mov", "abc"})), chunkHash("abc"));
    std::vector<std::string> answers;
    for (int i = 0; i < 4; ++i) answers.push_back(closeFile(server, kSession, "a.mov"));
    EXPECT_EQ(answers, (std::vector<std::string>{"Uploading", "Uploading", "Uploaded", "Uploaded"}));

    // Writing to a closed file opens it again.
    ASSERT_EQ(hashOf(uploadChunk(server, {kSession, "a.mov", "def", 3})), chunkHash("def"));
    EXPECT_EQ(closeFile(server, kSession, "a.mov"), "Uploading");
    EXPECT_EQ(serverState(server)["files"][0]["closed"], false);
}

TEST(DevServerUpload, CloseOfAFileNeverWrittenIsNotUploaded) {
    DevServer server({"--quiet"});
    // Closing a name that was never written answers "NotUploaded", not a fault, for a known
    // session and for an unknown one alike.
    EXPECT_EQ(closeFile(server, kSession, "never.mov"), "NotUploaded");
    EXPECT_EQ(closeFile(server, "11111111-2222-4333-8444-555555555555", "never.mov"), "NotUploaded");
}

TEST(DevServerUpload, LengthDifferentFromTheManifestIsAServerException) {
    DevServer server({"--quiet"});
    // The manifest declares R.DV.mov with Length 10; it is xmlEscape'd because it travels as text
    // inside the <manifest> element.
    const std::string manifest =
        "<RecordingInfo><PublicID>R</PublicID><SessionID>" + std::string(kSession) +
        "</SessionID><Streams><Stream><Files><FileInfo><FilePath>/x/R.DV.mov</FilePath><Length>10</Length></FileInfo>"
        "</Files></Stream></Streams></RecordingInfo>";
    HttpReply fin = callRecorder(server, "FinalizeRecording", "<manifest>" + xmlEscape(manifest) + "</manifest>");
    ASSERT_EQ(Answer(fin.body).resultText("FinalizeRecording"), "true") << fin.body;

    ASSERT_EQ(hashOf(uploadChunk(server, {kSession, "R.DV.mov", "12345"})), chunkHash("12345"));
    // 5 bytes stored against a declared 10 answers "ServerException"; once the chunk at offset 5
    // brings the file to 10 bytes, the same close answers "Uploaded".
    EXPECT_EQ(closeFile(server, kSession, "R.DV.mov"), "ServerException");
    ASSERT_EQ(hashOf(uploadChunk(server, {kSession, "R.DV.mov", "67890", 5})), chunkHash("67890"));
    EXPECT_EQ(closeFile(server, kSession, "R.DV.mov"), "Uploaded");
}

TEST(DevServerUpload, NamesOutsideTheSessionAreRefused) {
    test::TempDir root;
    const auto storage = root.path() / "storage";
    DevServer server({"--quiet", "--storage", storage.string()});
    // Cases cover parent references, an absolute path, dot names, an empty component, a trailing
    // slash, and session IDs that are empty, contain a slash or point back at the storage folder.
    const std::pair<std::string, std::string> cases[] = {
        {kSession, "../escape.bin"},
        {kSession, "../../escape.bin"},
        {kSession, "a/../../escape.bin"},
        {kSession, root.path().string() + "/escape.bin"},
        {kSession, ".."},
        {kSession, "."},
        {kSession, "a//b"},
        {kSession, "dir/"},
        {"..", "escape.bin"},
        {"../storage", "escape.bin"},
        {"a/b", "escape.bin"},
        {"", "escape.bin"},
    };
    for (const auto& [session, file] : cases) {
        SCOPED_TRACE(session + " | " + file);
        // Both calls must fail with HTTP 500; the upload also has to carry a non-empty SOAP fault
        // string.
        HttpReply up = uploadChunk(server, {session, xmlEscape(file), "x"});
        EXPECT_EQ(up.status, 500);
        EXPECT_FALSE(Answer(up.body).faultString().empty()) << up.body;
        HttpReply close = callReceiver(server, "TryCloseFile",
                                       "<sessionID>" + session + "</sessionID><fileName>" + file + "</fileName>");
        EXPECT_EQ(close.status, 500);
    }
    // Neither the temp root nor the storage folder may gain escape.bin, and the server must record
    // no file at all.
    EXPECT_FALSE(std::filesystem::exists(root.path() / "escape.bin"));
    EXPECT_FALSE(std::filesystem::exists(storage / "escape.bin"));
    EXPECT_TRUE(serverState(server)["files"].empty());

    // A sub-folder inside the session is fine: slide files travel as "<stream>_ET/<name>".
    EXPECT_EQ(hashOf(uploadChunk(server, {kSession, "P_ET/slide1.png", "png"})), chunkHash("png"));
    // A single sub-folder under the session is accepted and stored as a real directory under
    // storage/<session>.
    EXPECT_EQ(test::readFile(storage / kSession / "P_ET" / "slide1.png"), "png");
}

// A client sends the next chunk while the answer for the one before is awaited, and several
// uploads may run at once: chunks of one file arrive together, and more files than the receiver
// keeps open take turns.
TEST(DevServerUpload, ChunksArrivingTogetherAreAllKept) {
    struct Case {
        const char* what;
        int files;
        int senders;
    };
    const Case cases[] = {{"one file, four senders", 1, 4}, {"six files, three senders", 6, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DevServer server({"--quiet"});
        // Each file is 12 chunks of 50,000 bytes = 600,000 bytes; the + f in the pattern makes
        // each file's bytes differ from the others'.
        constexpr size_t kChunk = 50 * 1000;
        constexpr int kChunksPerFile = 12;
        std::vector<std::string> contents;
        for (int f = 0; f < c.files; ++f) {
            std::string bytes(kChunk * kChunksPerFile, '\0');
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u + f) >> 11);
            contents.push_back(std::move(bytes));
        }
        // Sender s sends every senders-th chunk of every file, the files interleaved.
        std::vector<std::vector<std::string>> answers(c.senders);
        std::vector<std::thread> senders;
        for (int s = 0; s < c.senders; ++s) {
            senders.emplace_back([&, s] {
                // With 4 senders, sender 1 sends chunks 1, 5 and 9; with 3 senders, sender 0 sends
                // chunks 0, 3, 6 and 9 of all six files in turn.
                for (int k = s; k < kChunksPerFile; k += c.senders)
                    for (int f = 0; f < c.files; ++f) {
                        const std::string piece = contents[f].substr(k * kChunk, kChunk);
                        // The offset k*kChunk becomes size_t because kChunk is, so chunk 11 lands
                        // at 550,000.
                        HttpReply reply = uploadChunk(server, {kSession, "f" + std::to_string(f) + ".mov", piece, k * kChunk});
                        answers[s].push_back(reply.status == 200 && Answer(reply.body).resultText("UploadChunk") == chunkHash(piece)
                                                 ? "ok"
                                                 : "bad " + std::to_string(reply.status));
                    }
            });
        }
        for (auto& t : senders) t.join();
        for (const auto& a : answers)
            for (const auto& one : a) EXPECT_EQ(one, "ok");
        for (int f = 0; f < c.files; ++f) {
            const std::string name = "f" + std::to_string(f) + ".mov";
            EXPECT_EQ(closeFile(server, kSession, name), "Uploaded");
            // EXPECT_TRUE on the comparison keeps a failure from printing two 600,000-byte
            // strings; only the file name is shown.
            EXPECT_TRUE(stored(server, kSession, name) == contents[f]) << name << " differs";
        }
    }
}

// The receiver keeps a file open between its chunks; a file taken away meanwhile is made again
// rather than written where nobody sees it.
TEST(DevServerUpload, FileRemovedBetweenChunksIsMadeAgain) {
    DevServer server({"--quiet"});
    // No --storage was given, so the folder the server chose is read from its state page.
    const std::filesystem::path storage = serverState(server)["storage"].get<std::string>();
    ASSERT_EQ(hashOf(uploadChunk(server, {kSession, "dir/a.mov", "first", 0})), chunkHash("first"));
    // Removes the session folder along with its dir/ sub-folder while the receiver may still hold
    // the file.
    std::filesystem::remove_all(storage / kSession);
    ASSERT_EQ(hashOf(uploadChunk(server, {kSession, "dir/a.mov", "second", 5})), chunkHash("second"));
    // The old bytes are gone with the removed file, so offset 5 leaves five zero bytes before
    // "second" in the file made again.
    EXPECT_EQ(stored(server, kSession, "dir/a.mov"), std::string(5, '\0') + "second");
}

// The bulk upload the benchmark compares with: the body stored and hashed as the receiver stores
// and hashes chunks.
TEST(DevServerUpload, SinkStoresAndHashesTheWholeBody) {
    DevServer server({"--quiet"});
    const std::filesystem::path storage = serverState(server)["storage"].get<std::string>();
    // Sizes are 0, 1,048,576, and 5<<19 + 3 = 2,621,443, the last not a whole number of megabytes.
    for (size_t size : {size_t(0), size_t(1) << 20, (size_t(5) << 19) + 3}) {
        SCOPED_TRACE(size);
        std::string body(size, '\0');
        for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 40503u) >> 7);
        // The raw body goes as octet-stream with no MTOM framing; the reply is the hash plus a
        // newline.
        HttpReply reply = httpPost(server.baseUrl() + "/devserver/sink/bulk", body, {"Content-Type: application/octet-stream"});
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, chunkHash(body) + "\n");
        // Every post writes to storage/sink/bulk, and each loop checks that file against its own
        // body, so each post must replace the last one's contents.
        EXPECT_TRUE(test::readFile(storage / "sink" / "bulk") == body);
    }
}

TEST(DevServerUpload, UnusableChunkRequestsGetAFault) {
    DevServer server({"--quiet"});
    // This is the SOAPAction for UploadChunk; each case posts with it directly, so only the body
    // or Content-Type differs from a good request.
    const std::string action = "SOAPAction: \"" + std::string(kNs) + "/IWCFReceiver/UploadChunk\"";
    ChunkRequest good{kSession, "f.bin", "data"};
    const std::string type = "Content-Type: multipart/related;type=\"application/xop+xml\";boundary=\"" +
                             good.boundary + "\";start=\"<" + std::string(kNs) + "/0>\"";
    std::string body = mtomBody(good);
    struct Case {
        const char* what;
        std::string body;
        std::string contentType;
    };
    std::string badOffset = body;
    // 18 is the length of "<offset>0</offset>", so the whole element is replaced.
    badOffset.replace(badOffset.find("<offset>0</offset>"), 18, "<offset>-1</offset>");
    std::string hugeOffset = body;
    // 18446744073709551616 is one more than the largest 64-bit unsigned value.
    hugeOffset.replace(hugeOffset.find("<offset>0</offset>"), 18, "<offset>18446744073709551616</offset>");
    std::string wrongCid = body;
    // Adding "x" after "cid:" makes the reference name a part the body doesn't contain.
    wrongCid.replace(wrongCid.find("cid:"), 4, "cid:x");
    const Case cases[] = {
        {"offset below zero", badOffset, type},
        {"offset beyond 64 bits", hugeOffset, type},
        {"reference to a missing part", wrongCid, type},
        {"no boundary parameter", body, "Content-Type: multipart/related;type=\"application/xop+xml\""},
        {"boundary not in the body", body, "Content-Type: multipart/related;boundary=nothere"},
        {"body cut short", body.substr(0, body.size() - 60), type},
        {"bytes inline instead of attached",
         envelope("UploadChunk",
                  "<sessionID>" + std::string(kSession) + "</sessionID><fileName>f.bin</fileName>"
                  "<buffer>ZGF0YQ==</buffer><offset>0</offset>",
                  std::string(kNs) + "/"),
         "Content-Type: text/xml; charset=utf-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpReply reply = httpPost(server.receiverUrl(), c.body, {c.contentType, action});
        EXPECT_EQ(reply.status, 500) << reply.body;
        EXPECT_FALSE(Answer(reply.body).faultString().empty()) << reply.body;
    }
    // None of the refused requests may leave a file behind.
    EXPECT_TRUE(serverState(server)["files"].empty());
    // The start parameter with angle brackets names the root part too.
    EXPECT_EQ(hashOf(httpPost(server.receiverUrl(), body, {type, action})), chunkHash("data"));
}

}  // namespace
}  // namespace orvanta::devserver_test
