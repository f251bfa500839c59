// The router benchmark's baseline broker: a minimal ROUTER forwarder on libzmq's C API, in a process of
// its own so that its CPU time can be read beside the router's.
//
//   tandrel_bench_forwarder ENDPOINT IO_THREADS SENDER_KEY TARGET_KEY
//
// It finds a text's target by a byte scan for the target's key (the library's, given by the benchmark), and learns a
// peer's routing id from the sender of the first text it gets from an unknown name; that text goes back to the peer,
// which takes it as the answer to its Hello. A text for a known name is forwarded as the received frame; any other is
// dropped. No JSON is parsed and nothing is checked.
#include "ValueScan.h"

#include <zmq.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace {

bool Send(void * socket, const std::string & routingId, zmq_msg_t & body)
{
    return zmq_send(socket, routingId.data(), routingId.size(), ZMQ_SNDMORE) >= 0 &&
        zmq_msg_send(&body, socket, 0) >= 0;
}

} // namespace

int main(int argc, char ** argv)
{
    namespace ValueScan = Kelstra::Tandrel::Bench::ValueScan;
    if (argc != 5)
    {
        std::fprintf(stderr, "usage: %s ENDPOINT IO_THREADS SENDER_KEY TARGET_KEY\n", argv[0]);
        return 2;
    }
    const std::string senderPattern = ValueScan::Pattern(argv[3]);
    const std::string targetPattern = ValueScan::Pattern(argv[4]);
    void * context = zmq_ctx_new();
    zmq_ctx_set(context, ZMQ_IO_THREADS, std::atoi(argv[2]));
    void * router = zmq_socket(context, ZMQ_ROUTER);
    const int linger = 0;
    zmq_setsockopt(router, ZMQ_LINGER, &linger, sizeof linger);
    if (zmq_bind(router, argv[1]) != 0)
    {
        std::fprintf(stderr, "cannot bind %s: %s\n", argv[1], zmq_strerror(zmq_errno()));
        return 1;
    }

    std::map<std::string, std::string, std::less<>> routingIds;
    zmq_msg_t from;
    zmq_msg_t body;
    zmq_msg_init(&from);
    zmq_msg_init(&body);
    while (true)
    {
        if (zmq_msg_recv(&from, router, 0) < 0)
            continue;
        if (!zmq_msg_more(&from) || zmq_msg_recv(&body, router, 0) < 0)
            continue;
        // A DEALER's message has one frame; anything more is dropped.
        if (zmq_msg_more(&body))
        {
            while (zmq_msg_more(&body) && zmq_msg_recv(&body, router, 0) >= 0)
            {
            }
            continue;
        }
        const std::string_view text(static_cast<const char *>(zmq_msg_data(&body)), zmq_msg_size(&body));
        const auto target = routingIds.find(ValueScan::Find(text, targetPattern));
        if (target != routingIds.end())
        {
            Send(router, target->second, body);
            continue;
        }
        const std::string_view sender = ValueScan::Find(text, senderPattern);
        if (routingIds.find(sender) != routingIds.end())
            continue;
        const std::string routingId(static_cast<const char *>(zmq_msg_data(&from)), zmq_msg_size(&from));
        routingIds.emplace(sender, routingId);
        Send(router, routingId, body);
    }
}
