/*
 * Wraps the recorder web service as blocking calls. Each public method names a SOAP operation and
 * its parameters and passes them through call. call runs them on the synchronous caller and
 * returns the "response" entry of the result tree, which the method then reshapes into its return
 * type. The login operations share login to build a LoginResult from that entry. The list
 * operations share listResult, which accepts either one element or a list of them.
 */
#include "service/RecorderService.h"

#include "core/Settings.h"
#include "core/SettingsKeys.h"
#include "core/Util.h"
#include "model/ObjectMapping.h"
#include "service/ServerAddress.h"
#include "service/ServiceConstants.h"

namespace orvanta::service {

std::string RecorderService::endpointForServer(const std::string& serverName) {
    return serverBaseURL(serverName) + kRecorderServicePath;
}

std::unique_ptr<RecorderService> RecorderService::serviceFromSettings(const core::SettingsAccess& settings) {
    return std::make_unique<RecorderService>(settings.stringForKey(core::kServer).value_or(""),
                                             settings.boolForKey(core::kLogSoap));
}

RecorderService::RecorderService(const std::string& serverName, bool logSoap)
    : caller_(endpointForServer(serverName), logSoap) {}

// The keys are the field names of the machine structure as it is sent; all three login operations
// pass it under "machine".
SoapMap machineParameter(const core::MachineInfo& machine) {
    return {{"Id", machine.Id}, {"Name", machine.Name}, {"IP", machine.IP}, {"User", machine.User}};
}

// names and values are paired by position. A failed call turns the filled error into an exception,
// while a result without a "response" entry yields a default ResultValue, so callers then see an
// empty value rather than an error.
model::ResultValue RecorderService::call(const std::string& method, std::vector<std::string> names,
                                         std::vector<SoapValue> values) {
    core::Error error;
    auto result = caller_.callSoapMethod(method, kServiceNamespace, "", &names, &values, &error);
    if (!result) core::throwWithSoapError(&error);
    auto it = result->find("response");
    return it == result->end() ? model::ResultValue{} : it->second;
}

LoginResult RecorderService::login(const std::string& method, std::vector<std::string> names,
                                   std::vector<SoapValue> values) {
    return LoginResult::loginResultFromDictionary(call(method, std::move(names), std::move(values)));
}

LoginResult RecorderService::LoginWithPasswordWithUser(const std::string& user, const std::string& encryptedPassword,
                                                       const std::string& recorderVersion,
                                                       const core::MachineInfo& machine) {
    return login("LoginWithPassword", {"user", "pass", "recorderVersion", "machine"},
                 {user, encryptedPassword, recorderVersion, machineParameter(machine)});
}

LoginResult RecorderService::LoginWithOAuthURI(const std::string& uri, const std::string& recorderVersion,
                                               const core::MachineInfo& machine) {
    return login("LoginWithOAuth", {"uri", "recorderVersion", "machine"},
                 {uri, recorderVersion, machineParameter(machine)});
}

LoginResult RecorderService::LoginWithCookieUserName(const std::string& userName, const std::string& recorderVersion,
                                                     const core::MachineInfo& machine) {
    return login("LoginWithCookie", {"username", "recorderVersion", "machine"},
                 {userName, recorderVersion, machineParameter(machine)});
}

// The server sends a single child as a map and several as a list, so both shapes become a vector
// of maps. List items that are not maps are skipped, and a missing element gives an empty vector.
std::vector<model::ResultValue> RecorderService::listResult(const model::ResultValue& response,
                                                            const std::string& element) {
    std::vector<model::ResultValue> out;
    const model::ResultValue* e = response.find(element);
    if (!e) return out;
    if (e->isMap()) {
        out.push_back(*e);
    } else if (e->isList()) {
        for (const auto& item : e->list())
            if (item.isMap()) out.push_back(item);
    }
    return out;
}

std::vector<model::ResultMap> RecorderService::GetExternalProviders() {
    std::vector<model::ResultMap> out;
    // Each provider is returned as its raw map; no model object is made.
    for (auto& v : listResult(call("GetExternalProviders", {}, {}), "LessonBeamMembershipProvider"))
        out.push_back(v.map());
    return out;
}

std::vector<std::shared_ptr<model::SimpleSessionGroup>> RecorderService::GetSessionGroups() {
    std::vector<std::shared_ptr<model::SimpleSessionGroup>> out;
    // The static cast relies on objectForEntity returning a SimpleSessionGroup for this entity
    // name.
    for (auto& v : listResult(call("GetSessionGroups", {}, {}), "SimpleSessionGroup"))
        out.push_back(std::static_pointer_cast<model::SimpleSessionGroup>(
            model::objectForEntity("SimpleSessionGroup", v.map())));
    return out;
}

std::vector<model::ObjectPtr> RecorderService::GetSessions(const std::vector<std::string>& sessionIDs) {
    SoapList ids;
    // Each ID is wrapped in Guid so it is sent as that kind of value rather than as a plain
    // string.
    for (const auto& id : sessionIDs) ids.push_back(Guid{id});
    std::vector<model::ObjectPtr> out;
    for (auto& v : listResult(call("GetSessions", {"sessionIDs"}, {ids}), "SimpleSession"))
        out.push_back(model::objectForEntity("SimpleSession", v.map()));
    return out;
}

model::ObjectPtr RecorderService::AddSession(const std::string& sessionGroupID, const std::string& sessionName) {
    auto response = call("AddSession", {"sessionGroupID", "sessionName"}, {sessionGroupID, sessionName});
    // A response that is not a map is replaced by an empty map, so an object is still built, with
    // no fields.
    return model::objectForEntity("SimpleSession", response.isMap() ? response.map() : model::ResultMap{});
}

bool RecorderService::AddSessionGroup(const std::string& name) {
    // The identifier is always sent empty; the answer is read from the response's "Success" field.
    auto response = call("AddSessionGroup", {"name", "identifier"}, {name, std::string()});
    return resultBool(response.find("Success"));
}

void RecorderService::StartRecording(const std::string& sessionID, const std::vector<std::string>& streams) {
    SoapList texts;
    for (const auto& s : streams) texts.push_back(s);
    // The texts are nested in a map under "streams", so the parameter is a structure holding the
    // list, not the bare list.
    call("StartRecording", {"guSessionID", "streams"}, {sessionID, SoapMap{{"streams", texts}}});
}

bool RecorderService::FinalizeRecording(const std::string& manifest) {
    auto response = call("FinalizeRecording", {"manifest"}, {manifest});
    // Here the response itself is the boolean, unlike AddSessionGroup, which reads a "Success"
    // field.
    return resultBool(&response);
}

}  // namespace orvanta::service
