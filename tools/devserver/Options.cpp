/*
 * Turns the command-line arguments into an Options value, and supplies the usage text that main
 * prints. parseOptions walks the arguments once and splits "--flag=value" into a flag and an
 * inline value. Each flag's branch takes its value either from that inline part or from the next
 * argument. Numeric flags go through parseInteger or parseRate, which reject partial parses and
 * out-of-range values. Checks that span flags (empty paths, a TLS certificate without its key) run
 * after the loop. Every error is a std::invalid_argument whose message names the flag.
 */
#include "devserver/Options.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace orvanta::devserver {

namespace {

// Parses the whole text as a T within [min, max]. from_chars takes no leading '+' or whitespace,
// and it reports overflow as result_out_of_range, so both end up in the same error. For example,
// "--port 70000" parses but exceeds 65535, and "80x" leaves end at 'x'; both throw.
template <typename T>
T parseInteger(const std::string& flag, const std::string& text, T min, T max) {
    T value{};
    // Requiring end to reach the text's end refuses trailing characters that from_chars would
    // otherwise silently ignore.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
        throw std::invalid_argument(flag + " needs a whole number from " + std::to_string(min) + " to " +
                                    std::to_string(max) + ", not \"" + text + "\"");
    return value;
}

// Accepts a share as a decimal from 0 to 1, such as "0.25".
double parseRate(const std::string& flag, const std::string& text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars may parse "nan", and NaN passes both range comparisons, so isfinite is what
    // rejects it.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0 || value > 1)
        throw std::invalid_argument(flag + " needs a share from 0 to 1, not \"" + text + "\"");
    return value;
}

}  // namespace

Options parseOptions(const std::vector<std::string>& args) {
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string flag = args[i];
        std::optional<std::string> inlineValue;
        // Only "--" flags are split, at their first '='. So "--data=a=b.json" gives the value
        // "a=b.json", while "-h=x" stays whole and ends up as an unknown argument.
        if (auto eq = flag.find('='); flag.starts_with("--") && eq != std::string::npos) {
            inlineValue = flag.substr(eq + 1);
            flag.resize(eq);
        }
        // Advances i past the consumed argument so the loop does not read it as a flag. The next
        // argument is taken even if it starts with "--", so "--data --quiet" sets the data file to
        // "--quiet".
        auto value = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= args.size()) throw std::invalid_argument(flag + " needs a value");
            return args[++i];
        };
        // Only the inline form can be refused here. In "--quiet x", the "x" is read as the next
        // argument and rejected as unknown.
        auto noValue = [&] {
            if (inlineValue) throw std::invalid_argument(flag + " takes no value");
        };

        // A repeated scalar flag overwrites the earlier value, so the last one wins. --silent
        // instead appends to the list.
        if (flag == "--port") {
            o.port = parseInteger<int>(flag, value(), 0, 65535);
        } else if (flag == "--data") {
            o.dataFile = value();
        } else if (flag == "--storage") {
            o.storage = value();
        } else if (flag == "--chunk-size") {
            o.chunkSize = parseInteger<int32_t>(flag, value(), 1, std::numeric_limits<int32_t>::max());
        } else if (flag == "--fail-rate") {
            o.failRate = parseRate(flag, value());
        } else if (flag == "--bad-hash-rate") {
            o.badHashRate = parseRate(flag, value());
        } else if (flag == "--drop-rate") {
            o.dropRate = parseRate(flag, value());
        } else if (flag == "--slow-ms") {
            o.slowMs = parseInteger<int>(flag, value(), 0, 600000);
        } else if (flag == "--silent") {
            std::string list = value();
            // Splits on commas and drops empty pieces. Tracing "A,,B,": the loop adds "A", skips
            // the empty piece between the commas, adds "B", and ends once start passes the size.
            for (size_t start = 0; start <= list.size();) {
                size_t comma = std::min(list.find(',', start), list.size());
                if (comma > start) o.silentMethods.push_back(list.substr(start, comma - start));
                start = comma + 1;
            }
            if (o.silentMethods.empty()) throw std::invalid_argument(flag + " needs method names such as AddSession");
        } else if (flag == "--uploading-count") {
            o.uploadingCount = parseInteger<int>(flag, value(), 0, 1000000);
        } else if (flag == "--min-recorder-version") {
            o.minRecorderVersion = value();
            // Allows only digits and single dots between digits. "1.2" passes, while "", ".1",
            // "1." and "1..2" throw.
            if (o.minRecorderVersion.empty() ||
                o.minRecorderVersion.find_first_not_of("0123456789.") != std::string::npos ||
                o.minRecorderVersion.front() == '.' || o.minRecorderVersion.back() == '.' ||
                o.minRecorderVersion.find("..") != std::string::npos)
                throw std::invalid_argument(flag + " needs a version such as 1.2, not \"" + o.minRecorderVersion +
                                            "\"");
        } else if (flag == "--seed") {
            // Assigning the parsed value engages the optional seed. Any value in the full uint64
            // range is allowed.
            o.seed = parseInteger<uint64_t>(flag, value(), 0, std::numeric_limits<uint64_t>::max());
        } else if (flag == "--tls-cert") {
            o.tlsCertificate = value();
        } else if (flag == "--tls-key") {
            o.tlsKey = value();
        } else if (flag == "--quiet") {
            noValue();
            o.quiet = true;
        } else if (flag == "--help" || flag == "-h") {
            noValue();
            o.help = true;
        } else {
            // Quotes the argument as given, including any "=value" part.
            throw std::invalid_argument("unknown argument \"" + args[i] + "\"");
        }
    }
    // These checks run after the loop because an empty value can arrive through either form,
    // "--data=" or "--data ''".
    if (o.dataFile && o.dataFile->empty()) throw std::invalid_argument("--data needs a file name");
    if (o.storage && o.storage->empty()) throw std::invalid_argument("--storage needs a folder name");
    // A certificate without its key, or a key without its certificate, is refused; the two must be
    // given together.
    if (o.tlsCertificate.has_value() != o.tlsKey.has_value())
        throw std::invalid_argument("--tls-cert and --tls-key go together");
    if ((o.tlsCertificate && o.tlsCertificate->empty()) || (o.tlsKey && o.tlsKey->empty()))
        throw std::invalid_argument("--tls-cert and --tls-key need file names");
    return o;
}

std::string usageText() {
    return "usage: orvanta-devserver [--port N] [--data FILE.json] [--storage DIR] [--chunk-size BYTES]\n"
           "                         [--fail-rate R] [--bad-hash-rate R] [--drop-rate R] [--slow-ms N]\n"
           "                         [--uploading-count N] [--silent M1,M2] [--min-recorder-version V]\n"
           "                         [--seed N] [--tls-cert FILE --tls-key FILE] [--quiet]\n"
           "\n"
           "Serves the recorder service and the upload receiver on 127.0.0.1.\n"
           "  --port N             port to listen on; 0 (default) picks a free one\n"
           "  --data FILE          users, identity providers and folders as JSON; default: user\n"
           "                       \"presenter\" (password \"presenter\") and two folders of two sessions\n"
           "  --storage DIR        where uploaded files go; default: a new temporary folder, removed on exit\n"
           "  --chunk-size BYTES   the chunk size the receiver asks for (default 1048576)\n"
           "  --fail-rate R        share of SOAP requests answered HTTP 500 with a fault\n"
           "  --bad-hash-rate R    share of UploadChunk answers with a wrong hash (the chunk is not kept)\n"
           "  --drop-rate R        share of SOAP requests whose connection is closed without an answer\n"
           "  --slow-ms N          wait N milliseconds before answering each SOAP request\n"
           "  --uploading-count N  TryCloseFile answers \"Uploading\" N times per file before \"Uploaded\"\n"
           "  --silent M1,M2       SOAP methods (such as AddSession,StartRecording) that are received but\n"
           "                       never answered, as by a server that hangs\n"
           "  --min-recorder-version V\n"
           "                       logins from recorders older than version V (such as 1.2) are answered\n"
           "                       as not supported, with a download address\n"
           "  --seed N             seed of the fault decisions (repeatable runs)\n"
           "  --tls-cert FILE, --tls-key FILE\n"
           "                       serve https instead of http, with this certificate (PEM, followed by\n"
           "                       its chain) and its private key (PEM); the recorder's server is then\n"
           "                       https://127.0.0.1:<port>\n"
           "  --quiet              no request log on standard error\n"
           "\n"
           "Prints \"listening on 127.0.0.1:<port>\" (with \" (https)\" after it when serving https)\n"
           "once ready; stops on SIGTERM or SIGINT.\n";
}

}  // namespace orvanta::devserver
