// ApiVersion::FromString on any text; a text that parses prints a text form that parses back to an
// equal version and prints the same again.
#include "FuzzCheck.h"

#include "IPC/Version/ApiVersion.h"

#include <optional>

using FuzzSupport::ExpectedError;
using FuzzSupport::Finding;
using FuzzSupport::Printable;
using Kelstra::Tandrel::ApiVersion;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t * data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::optional<ApiVersion> version;
    try
    {
        version = ApiVersion::FromString(text);
    }
    catch (...)
    {
        ExpectedError();
        return 0;
    }
    const std::string printed = version->ToString();
    std::optional<ApiVersion> again;
    try
    {
        again = ApiVersion::FromString(printed);
    }
    catch (...)
    {
        Finding("the text form " + Printable(printed) + " of " + Printable(text) +
                " does not parse: " + ExpectedError());
    }
    if (!(*again == *version) || *again < *version || *version < *again)
        Finding(Printable(text) + " printed as " + Printable(printed) + " parses to a different version");
    if (again->ToString() != printed)
        Finding(Printable(printed) + " prints as " + Printable(again->ToString()));
    return 0;
}
