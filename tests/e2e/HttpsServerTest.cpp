// An https server: the `orvanta` command logs in, lists the folders, records and uploads over TLS
// with the certificate checked against a certificate authority made by the test, and refuses a
// server whose certificate it cannot verify.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/ChildProcess.h"
#include "support/CommandLineHome.h"
#include "support/DevServer.h"
#include "support/Files.h"
#include "support/TempDir.h"

using namespace orvanta;
namespace fs = std::filesystem;

namespace {

constexpr const char* kOrvanta = ORVANTA_CLI_PATH;

// A certificate authority and a certificate it signed for 127.0.0.1 and localhost, made with the
// openssl command.
class TestCertificates {
public:
    TestCertificates() {
        const std::string d = "'" + dir_.path().string() + "'";
        const std::string script =
            "set -e; cd " + d + "; "
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Orvanta Test CA' "
            "  -keyout ca.key -out ca.pem 2>/dev/null; "
            "openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout server.key -out server.csr "
            "  2>/dev/null; "
            "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > server.ext; "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
            "  -extfile server.ext -out server.pem 2>/dev/null; "
            "echo made";
        made_ = test::commandOutput("sh -c \"" + script + "\"").find("made") != std::string::npos;
    }
    bool made() const { return made_; }
    fs::path ca() const { return dir_.path() / "ca.pem"; }
    fs::path certificate() const { return dir_.path() / "server.pem"; }
    fs::path key() const { return dir_.path() / "server.key"; }

private:
    test::TempDir dir_;
    bool made_ = false;
};

class HttpsServerTest : public ::testing::Test {
protected:
    TestCertificates certificates;
    test::CommandLineHome home;
    std::unique_ptr<test::DevServer> server;

    void SetUp() override {
        ASSERT_TRUE(certificates.made()) << "openssl could not make the test certificates";
        home.environment().set("ORVANTA_PASSWORD", "presenter");
        home.environment().set("ORVANTA_TEST_DEVICES", "1");
        home.writeSettings(R"({"AutoUpload": true, "hasRun": true, "UploadPollingInterval": 0.2})");
        server = std::make_unique<test::DevServer>(std::vector<std::string>{
            "--quiet", "--tls-cert", certificates.certificate().string(), "--tls-key", certificates.key().string()});
        ASSERT_TRUE(server->secure());
    }

    static test::ProcessResult orvanta(std::vector<std::string> args) {
        args.insert(args.begin(), kOrvanta);
        return test::runProcess(args);
    }

    nlohmann::json serverState() const {
        return nlohmann::json::parse(test::commandOutput("curl -s --cacert '" + certificates.ca().string() + "' " +
                                                         server->baseUrl() + "/devserver/state"));
    }
};

TEST_F(HttpsServerTest, LogsInRecordsAndUploadsOverTls) {
    home.environment().set("SSL_CERT_FILE", certificates.ca().string());
    const std::string typed = "https://127.0.0.1:" + std::to_string(server->port()) + "/Orvanta/";
    auto login = orvanta({"login", "--server", typed, "--user", "presenter", "--no-save"});
    ASSERT_EQ(login.code, 0) << login.out << login.err;
    // The scheme is kept; the path is not.
    EXPECT_NE(login.out.find("Logged in to " + server->serverName() + " as presenter."), std::string::npos)
        << login.out;

    auto folders = orvanta({"folders"});
    ASSERT_EQ(folders.code, 0) << folders.err;
    const auto sessions = serverState()["sessions"];
    ASSERT_FALSE(sessions.empty());
    const std::string folder = sessions[0]["folderName"].get<std::string>();
    EXPECT_NE(folders.out.find(folder), std::string::npos) << folders.out;

    auto record = orvanta({"record", "--camera", "test", "--mic", "none", "--folder", folder, "--session",
                           "Secure Lecture", "--duration", "3"});
    ASSERT_EQ(record.code, 0) << record.out << record.err;
    const std::string guid = record.out.substr(0, record.out.find('\t'));
    EXPECT_NE(record.out.find("\tCompleted"), std::string::npos) << record.out << record.err;

    // The upload receiver's address came from the server in full, as https, and the files arrived.
    const auto state = serverState();
    bool manifest = false;
    for (const auto& m : state["manifests"]) manifest = manifest || m["recording"] == guid;
    EXPECT_TRUE(manifest) << state.dump(2);
    int movies = 0;
    for (const auto& f : state["files"]) movies += f["closed"] == true ? 1 : 0;
    EXPECT_GE(movies, 1) << state.dump(2);

    // The viewer link is the https address the server gives.
    auto status = orvanta({"status"});
    EXPECT_EQ(status.code, 0) << status.err;
    EXPECT_NE(status.out.find(guid + "\tCompleted\t"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find(server->baseUrl() + "/Orvanta/Recorder/AuthRedirect.aspx"), std::string::npos)
        << status.out;
}

// A certificate the system does not trust fails the login with a clear message, and nothing is
// tried over plain http instead.
TEST_F(HttpsServerTest, AnUntrustedCertificateFailsTheLogin) {
    const struct {
        const char* what;
        std::optional<std::string> trustStore;
    } cases[] = {
        {"the system's trust store", std::nullopt},
        {"a trust store without the test's authority", "/etc/ssl/certs/ca-certificates.crt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        home.environment().set("SSL_CERT_FILE", c.trustStore);
        auto login = orvanta({"login", "--server", server->serverName(), "--user", "presenter", "--no-save"});
        EXPECT_EQ(login.code, 3) << login.out << login.err;
        EXPECT_NE(login.err.find("certificate could not be verified"), std::string::npos) << login.err;
        EXPECT_EQ(login.out.find("Logged in"), std::string::npos) << login.out;
    }
    // Nothing reached the server: it answered no call at all.
    const auto state = serverState();
    EXPECT_TRUE(state["calls"].empty()) << state["calls"].dump();
}

}  // namespace
