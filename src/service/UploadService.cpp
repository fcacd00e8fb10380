/*
 * Implements the upload receiver's SOAP methods on a blocking SynchronousSoapCaller. Every method
 * goes through call, which sends the named arguments with the upload extension, raises the
 * caller's error when no result comes, and returns the tree under "response". ChunkSize reads that
 * tree as a 32-bit integer, while UploadChunk and TryCloseFile read it as text. anotherClient
 * builds a separate service on the same address, so that two chunks can be in flight at once.
 */
#include "service/UploadService.h"

#include "core/Util.h"
#include "model/ObjectMapping.h"
#include "service/LoginResult.h"
#include "service/ServiceConstants.h"

namespace orvanta::service {

UploadService::UploadService(const std::string& endpoint, bool logSoap) : syncCaller_(endpoint, logSoap) {}

model::ResultValue UploadService::call(const std::string& method, const std::string& ns,
                                       std::vector<std::string> names, std::vector<SoapValue> values) {
    core::Error error;
    auto result = syncCaller_.callSoapMethod(method, ns, kUploadExtension, &names, &values, &error);
    if (!result) core::throwWithSoapError(&error);
    auto it = result->find("response");
    // A success with no "response" key yields an empty ResultValue rather than an error.
    return it == result->end() ? model::ResultValue{} : it->second;
}

int32_t UploadService::ChunkSize() {
    auto response = call("ChunkSize", kServiceNamespaceWithSlash, {}, {});
    // A response that does not convert to an integer yields 0, and a larger value is narrowed by
    // the cast.
    auto v = model::convertAttribute(model::AttributeType::Integer32, &response);
    const int64_t* n = std::get_if<int64_t>(&v);
    return n ? static_cast<int32_t>(*n) : 0;
}

std::optional<std::string> UploadService::UploadChunk(const std::string& sessionID, const std::string& fileName,
                                                      const std::optional<std::span<const uint8_t>>& bytes,
                                                      uint64_t offset) {
    if (sessionID.empty() || fileName.empty() || !bytes) return std::nullopt;
    auto response = call("UploadChunk", kServiceNamespaceWithSlash, {"sessionID", "fileName", "buffer", "offset"},
                         {sessionID, fileName, SoapBinary(bytes->begin(), bytes->end()), std::to_string(offset)});
    return resultText(&response);
}

std::unique_ptr<IUploadService> UploadService::anotherClient() {
    // The new client gets its own SynchronousSoapCaller, and so its own worker thread and
    // connection; the URL and the logging setting come from this client's transport.
    auto other = std::make_unique<UploadService>(syncCaller_.caller().url(), syncCaller_.caller().logSoap());
    other->syncCaller_.setTimeouts(syncCaller_.caller().transferTimeout(), syncCaller_.waitSeconds());
    return other;
}

std::string UploadService::TryCloseFile(const std::string& fileName, const std::string& sessionID) {
    auto response = call("TryCloseFile", kServiceNamespace, {"sessionID", "fileName"}, {sessionID, fileName});
    return resultText(&response);
}

}  // namespace orvanta::service
