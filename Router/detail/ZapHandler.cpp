/*
 * Answers the authentication requests that libzmq raises during handshakes, one reply per
 * well-formed request. AnswerRequests drains the socket and hands each message to Answer, which
 * checks its shape, looks the key up in the allow-list and sends the verdict. Both work on the
 * socket that the constructor binds, so they belong on the one thread that polls it.
 */
#include "Router/detail/ZapHandler.h"

#include "Protocol/LogText.h"

#include <glog/logging.h>
#include <zmq.h>

#include <cstdint>

namespace Kelstra::Tandrel::Routing {

using Protocol::LogText;

const std::string ZapHandler::s_domain = "tandrel";
const std::string ZapHandler::s_userIdProperty = "User-Id";

namespace {

const char * const zapEndpoint = "inproc://zeromq.zap.01";
const char * const zapVersion = "1.0";
constexpr std::size_t keySize = 32;

// The frames of a request behind the ROUTER socket's routing frame and the empty delimiter.
enum Frame : std::size_t
{
    routing,
    delimiter,
    version,
    requestId,
    domain,
    address,
    identity,
    mechanism,
    credentials,
    // One past the last index, so 9: the frame count of a request with exactly one credential.
    frames,
};

} // namespace

ZapHandler::ZapHandler(const zmqpp::context & context, const AllowList & allowed, const std::string & routerName)
    : m_allowed(allowed)
    , m_routerName(routerName)
    , m_log(LogText(routerName))
    , m_socket(context, zmqpp::socket_type::router)
{
    m_socket.set(zmqpp::socket_option::linger, 0);
    m_socket.bind(zapEndpoint);
}

std::size_t ZapHandler::AnswerRequests(Clock::time_point now)
{
    std::size_t refused = 0;
    zmqpp::message request;
    // The true asks for a receive that does not block, so the loop ends once no request is
    // waiting.
    while (m_socket.receive(request, true))
        refused += Answer(request, now) ? 1 : 0;
    return refused;
}

bool ZapHandler::Answer(zmqpp::message & request, Clock::time_point now)
{
    // libzmq itself sends the requests, so one of another shape is a fault of ours, not a peer's.
    if (request.parts() < credentials || request.get(version) != zapVersion)
    {
        LOG(ERROR) << m_routerName << " dropped a ZAP request of " << request.parts() << " frames";
        return false;
    }
    // Refusal is the default: only an allow-list match below changes the status and fills userId,
    // and the return value relies on that.
    std::string status = "400";
    std::string text = "the key is not on the router's allow-list";
    std::string userId;
    if (request.parts() != frames || request.get(mechanism) != "CURVE" || request.size(credentials) != keySize)
        text = "the router takes CURVE connections only";
    else
    {
        // Z85 writes 5 characters for every 4 bytes: 32 bytes give 40 characters, plus the
        // terminating null.
        char key[41];
        zmq_z85_encode(key, static_cast<const std::uint8_t *>(request.raw_data(credentials)), keySize);
        if (m_allowed.Contains(key))
        {
            status = "200";
            text = "OK";
            userId = key;
        }
        else if (m_log.Allow(LogLimiter::Kind::Refusal, now))
            LOG(WARNING) << m_routerName << " refused a connection from " << LogText(request.get(address)) << ": key "
                         << key << " is not on its allow-list";
    }
    zmqpp::message reply;
    // The routing frame goes first because a ROUTER socket picks the receiver by it; the request
    // id is echoed so that the reply matches its request.
    reply << request.get(routing) << "" << zapVersion << request.get(requestId) << status << text << userId << "";
    if (!m_socket.send(reply, true))
        LOG(ERROR) << m_routerName << " could not answer a ZAP request; the handshake waiting for it fails";
    return userId.empty();
}

} // namespace Kelstra::Tandrel::Routing
