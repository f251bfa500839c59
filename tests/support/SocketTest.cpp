/*
 * Makes a test's sockets through Wirekit, all on the fixture's one context, without which inproc
 * endpoints could not find each other, and reads from them up to a deadline.
 */
#include "support/SocketTest.h"

#include "IPC/Utils/Wirekit.h"

using namespace Kelstra::Tandrel::Wirekit;

SocketTest::Socket SocketTest::Bound(const std::string & endpoint, const std::string & identity,
                                     zmqpp::socket_type type)
{
    return CreateSocket<Attach::Bind>(endpoint, identity, type, *context);
}

SocketTest::Socket SocketTest::Connected(const std::string & endpoint, const std::string & identity,
                                         zmqpp::socket_type type)
{
    return CreateSocket<Attach::Connect>(endpoint, identity, type, *context);
}

std::string SocketTest::ReadWithin(Socket & socket, Clock::duration patience)
{
    const auto deadline = Clock::now() + patience;
    std::string text;
    // Empty text counts as nothing received, and is also what running out of patience returns.
    while (text.empty() && Clock::now() < deadline)
        text = ReadMessage(socket, false);
    return text;
}
