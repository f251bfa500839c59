#pragma once

#include "IPC/Task/TaskDetails.h"
#include "IPC/Version/ApiVersion.h"
#include "Peer/TaskCheck.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelstra::Tandrel::Tools {

// What the router needs of a received task text, read in one pass, without a value tree or a Task. It
// takes and refuses exactly the texts that TaskCheck::Parse takes and refuses, with the same reason,
// and reads the values that a Task built from the text gives, so that a text which is only forwarded
// costs one pass. A text written as senders write it is read by a reader made for such texts, one
// pass over its bytes; any other by Boost.JSON's parser. Stateless; any thread may call it.
class TaskScan
{
public:
    // A text of the task: a view into the received text when the sender wrote it without escapes, as
    // senders do, or else its decoded copy, held here.
    class Text
    {
    public:
        Text() = default;

        std::string_view View() const noexcept { return m_decoded ? std::string_view(m_copy) : m_view; }

        // Either a view that the caller keeps alive, or a copy of a decoded text.
        void Refer(std::string_view text) noexcept;
        void Copy(std::string_view text);

    private:
        std::string_view m_view;
        std::string m_copy;
        bool m_decoded = false;
    };

    // The fields of a task, as Task's readers of the same name read them.
    struct Fields
    {
        TaskDetails::Type type = TaskDetails::ConnectionCheck;
        Text sender;
        Text target;
        Text id;
        ApiVersion version{0, 0, 0, 0, std::string()};
        bool queryResultNeeded = false;
        bool hasError = false;
        // The peer's versions (GetVersionsList): a Hello carries them, any other kind may; empty when
        // the task has none.
        std::vector<ApiVersion> peerVersions;
        // Whether the task carries a call, and the called function's name (GetTargetFunction().name).
        bool hasCall = false;
        Text functionName;
    };

    // The fields of text; throws std::invalid_argument with TaskCheck::Parse's message for a text that
    // it refuses. The Texts may view text: they are valid while text is, and unchanged.
    static Fields Read(std::string_view text, const Peer::TaskCheck::Limits & limits);

    // Read with one of its two readers, for the tests that hold them to each other: ReadPlain returns
    // nothing for a text that the reader of plain texts leaves to the parser, ReadFull always parses.
    static std::optional<Fields> ReadPlain(std::string_view text, const Peer::TaskCheck::Limits & limits);
    static Fields ReadFull(std::string_view text, const Peer::TaskCheck::Limits & limits);
};

} // namespace Kelstra::Tandrel::Tools
