#pragma once

// A small binding over libzmq offering the part of zmqpp's interface that this project uses, with
// zmqpp's names, signatures and behaviour; code built on it builds and runs unchanged on zmqpp itself.

#include "zmqpp/context.hpp"
#include "zmqpp/exception.hpp"
#include "zmqpp/frame.hpp"
#include "zmqpp/message.hpp"
#include "zmqpp/poller.hpp"
#include "zmqpp/socket.hpp"
#include "zmqpp/socket_options.hpp"
#include "zmqpp/socket_types.hpp"
