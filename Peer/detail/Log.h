#pragma once

#include <glog/logging.h>

namespace Kelstra::Tandrel::Peer {

// Where the peer library's lines go while the program has not set glog up: standard error, in glog's
// own format, without the line glog adds about its set-up. Null once glog is set up: then a line goes
// wherever the program sends glog's.
google::LogSink * StandardErrorSinkUntilSetUp();

} // namespace Kelstra::Tandrel::Peer

// The peer library's LOG(severity): a program that never called google::InitGoogleLogging gets its
// warnings and errors on standard error and nothing else, not glog's notice that it logs before its
// set-up. Connection chatter goes to VLOG(1) instead.
#define PEER_LOG(severity)                                                                                             \
    ::google::LogMessage(__FILE__, __LINE__, ::google::GLOG_##severity,                                                \
                         ::Kelstra::Tandrel::Peer::StandardErrorSinkUntilSetUp(),                                      \
                         ::google::IsGoogleLoggingInitialized())                                                       \
        .stream()
