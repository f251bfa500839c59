#pragma once

#include "Core/DataStore.h"
#include "Core/Export.h"
#include "IPC/Task/TargetFunctionDesc.h"
#include "IPC/Task/TaskDetails.h"
#include "IPC/Version/ApiVersion.h"

#include <string>
#include <string_view>
#include <vector>

namespace Kelstra::Tandrel {

// The message that processes exchange: one JSON object under the keys below. Copied by value.
class TANDREL_EXPORT Task
{
public:
    static const std::string s_keyType;
    static const std::string s_keySender;
    static const std::string s_keyTarget;
    static const std::string s_keyId;
    static const std::string s_keyApiVersion;
    static const std::string s_keyHasError;
    static const std::string s_keyErrorText;
    static const std::string s_queryResultNeeded;
    static const std::string s_keySupportedPeerVersions;
    static const std::string s_keySupportedRouterVersions;
    static const std::string s_keyRequestMembers;
    static const std::string s_keyMember;
    static const std::string s_keyTargetFunction;
    static const std::string s_keyTargetFunctionName;
    static const std::string s_keyParamTypes;
    static const std::string s_keyParamValues;

    // Error codes for the programs that use the library; the library itself reads none of them.
    static const std::string s_taskNotFoundError;
    static const std::string s_incorrectVersionError;
    static const std::string s_incorrectRouterVersionError;
    static const std::string s_invokationFailedError;
    static const std::string s_socketSendingError;

    // A fresh task: draws the next process-wide id and carries the version.
    explicit Task(const ApiVersion & version);
    // A fresh task with a kind, a sender and a target.
    Task(TaskDetails::Type type, std::string_view sender, std::string_view target, const ApiVersion & version);
    // The task whose JSON text is given; draws no id. Throws Core::DataError for malformed text or a
    // top level that is not an object, and std::invalid_argument for a malformed version text.
    explicit Task(const std::string & json);

    Task(const Task & other);
    Task(Task && other) noexcept;
    Task & operator=(const Task & other);
    Task & operator=(Task && other) noexcept;
    ~Task();

    ApiVersion GetVersion() const;
    void SetVersion(const ApiVersion & version);
    std::string ToJsonString() const;

    TaskDetails::Type GetType() const;
    void SetType(TaskDetails::Type type);
    std::string GetSender() const;
    void SetSender(const std::string & sender);
    void SetSender(const std::string_view & sender);
    // Throws std::invalid_argument for a null pointer, leaving the task unchanged.
    void SetSender(const char * sender);
    std::string GetTarget() const;
    void SetTarget(const std::string & target);
    void SetTarget(const std::string_view & target);
    void SetTarget(const char * target);
    std::string GetId() const;
    void SetId(const std::string & id);
    bool HasError() const;
    void SetError(bool hasError);
    std::string GetErrorText() const;
    void SetErrorText(const std::string & text);
    void SetErrorText(const std::string_view & text);
    void SetErrorText(const char * text);
    bool IsQueryResultNeeded() const;
    void SetQueryResultNeeded(bool needed);

    // Version lists travel as one text: the text forms joined by ";", nothing escaped.
    void SetPeerSupportedVersions(const std::vector<ApiVersion> & versions);
    void SetRouterSupportedVersions(const std::vector<ApiVersion> & versions);
    std::vector<ApiVersion> GetVersionsList() const;
    std::vector<ApiVersion> GetRouterVersions() const;

    void SetFunction(std::string_view name, const std::vector<std::string> & paramTypes,
                     const std::vector<std::string> & paramValues);
    // The call with the version parsed afresh from the task's version text. A received call with
    // fewer values than types yields the parameters that have both.
    TargetFunctionDesc GetTargetFunction() const;
    void SetMembersList(const std::vector<std::string> & members);
    std::vector<std::string> GetMembersList() const;

    // One log line: "from S to T" and either " cmd = F {v1;v2;} ver = V" or " type = Kind".
    std::string ToString() const;

private:
    void SetVersion(const std::string & versionText);
    void SetText(const std::string & key, std::string_view text);
    void SetList(const std::string & key, const std::vector<ApiVersion> & versions);
    std::vector<ApiVersion> GetList(const std::string & key) const;

    Core::DataStore m_data;
    ApiVersion m_version;
};

} // namespace Kelstra::Tandrel
