/*
 * Wraps libzmq's socket type constants in a scoped enum that keeps their integer values.
 */
#pragma once

#include <zmq.h>

namespace zmqpp {

enum class socket_type : int
{
    pair = ZMQ_PAIR,
    // Same value as pub, so a switch with cases for both won't compile.
    publish = ZMQ_PUB,
    pub = ZMQ_PUB,
    subscribe = ZMQ_SUB,
    sub = ZMQ_SUB,
    request = ZMQ_REQ,
    req = ZMQ_REQ,
    reply = ZMQ_REP,
    rep = ZMQ_REP,
    dealer = ZMQ_DEALER,
    router = ZMQ_ROUTER,
    pull = ZMQ_PULL,
    push = ZMQ_PUSH,
    xpublish = ZMQ_XPUB,
    xsubscribe = ZMQ_XSUB,
    stream = ZMQ_STREAM,
};

} // namespace zmqpp
