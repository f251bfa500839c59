/*
 * Turns what a fuzz target observes into an accepted error's text or an abort the fuzzer records
 * as a crash. ExpectedError and Refusal rethrow the exception in flight to learn its type, so call
 * them only inside a catch block; elsewhere the bare throw ends in std::terminate. What they do
 * not accept goes to Finding, which never returns.
 */
#include "FuzzCheck.h"

#include "Core/DataError.h"

#include <boost/system/system_error.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <typeinfo>

namespace FuzzSupport {

void Finding(const std::string & what)
{
    std::fprintf(stderr, "FINDING: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

std::string ExpectedError()
{
    try
    {
        throw;
    }
    catch (const Kelstra::Core::DataError & error)
    {
        return std::string("DataError: ") + error.what();
    }
    catch (const std::invalid_argument & error)
    {
        return std::string("invalid_argument: ") + error.what();
    }
    catch (const boost::system::system_error & error)
    {
        return std::string("boost::system::system_error: ") + error.what();
    }
    catch (const std::exception & error)
    {
        Finding(std::string("unexpected exception ") + typeid(error).name() + ": " + error.what());
    }
    catch (...)
    {
        Finding("an exception not derived from std::exception");
    }
}

std::string Refusal()
{
    try
    {
        throw;
    }
    catch (const std::invalid_argument & error)
    {
        return error.what();
    }
    catch (...)
    {
        // ExpectedError rethrows the same exception, so a type outside its list aborts there,
        // before this message is built.
        Finding("not an invalid_argument but " + ExpectedError());
    }
}

std::string AfterHeader(std::string_view members, std::string_view sender, std::string_view id)
{
    std::string text = R"({"task_key_type":5,"task_key_sender":")";
    text += sender;
    text += R"(","task_key_target":"t","task_key_id":")";
    text += id;
    text += R"(","task_key_version":"1.0",)";
    // The header ends in a comma, so empty members would make invalid JSON; sender and id go in
    // unescaped.
    text += members;
    text += '}';
    return text;
}

std::string Printable(std::string_view bytes)
{
    constexpr std::size_t shown = 200;
    std::string text = "\"";
    for (std::size_t i = 0; i < bytes.size() && i < shown; ++i)
    {
        // Unsigned, so that byte 0xff becomes \xff and not a sign-extended int.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\')
        {
            text += static_cast<char>(byte);
        }
        else
        {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        }
    }
    text += '"';
    // The limit counts input bytes, not escaped characters: 250 bytes print the first 200, then
    // the total.
    if (bytes.size() > shown)
        text += "... (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

} // namespace FuzzSupport
