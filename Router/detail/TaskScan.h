#pragma once

#include "IPC/Task/TaskDetails.h"
#include "IPC/Version/ApiVersion.h"
#include "Protocol/TaskCheck.h"
#include "Protocol/detail/PlainTaskReader.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelstra::Tandrel::Routing {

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
        // A view that the caller keeps alive.
        explicit Text(std::string_view view) noexcept
            : m_view(view)
        {
        }
        // A copy of a decoded text, held here.
        static Text Copied(std::string_view text);
        Text(const Text & other);
        Text & operator=(const Text & other);
        Text(Text && other) noexcept = default;
        Text & operator=(Text && other) noexcept = default;
        ~Text() = default;

        std::string_view View() const noexcept { return m_view; }

    private:
        std::string_view m_view;
        // The decoded copy that m_view views, if any: on the heap, so that a Text moves as cheaply as a
        // view and its view stays valid.
        std::unique_ptr<std::string> m_copy;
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
    static Fields Read(std::string_view text, const Protocol::TaskCheck::Limits & limits);

    // Read with one of its two readers, for the tests that hold them to each other: ReadPlain returns
    // nothing for a text that the reader of plain texts leaves to the parser, ReadFull always parses.
    static std::optional<Fields> ReadPlain(
        std::string_view text, const Protocol::TaskCheck::Limits & limits,
        Protocol::PlainTaskReader::Bytes bytes = Protocol::PlainTaskReader::Bytes::Fastest);
    static Fields ReadFull(std::string_view text, const Protocol::TaskCheck::Limits & limits);
};

} // namespace Kelstra::Tandrel::Routing
