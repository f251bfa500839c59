#pragma once

#include <iosfwd>

namespace Kelstra::Tandrel::Bench {

// The round trip, its parts and its growth, each beside its Boost.JSON and nlohmann baselines.
void RegisterTaskBenchmarks();
// The request/answer ping-pong and the Poller's wake-up, each beside raw libzmq.
void RegisterTransportBenchmarks();
// The router's one-pass scan of a received task beside the check and the Task it replaces.
void RegisterScanBenchmarks();
// One call with the peer library's client and service through the reference router, beside raw peers
// through the same router and beside a raw forwarder; built only with the tools.
void RegisterPeerBenchmarks();
// One call through the reference router with CURVE keys beside the same call without, latency and
// throughput; built only with the tools.
void RegisterCurveBenchmarks();
// Sixteen callers of a service group with a CPU-bound handler, four instances beside one; built only
// with the tools.
void RegisterGroupBenchmarks();
// The router process beside a raw forwarder process on the same two CPUs, and the router with 5,000
// idle members beside the router with 10; built only with the tools.
void RegisterRouterBenchmarks();
// The whole stack (a client process, the router process, a service process) beside three hand-written
// libzmq processes (callers, a ROUTER forwarder, an echo DEALER) on the same CPUs; built only with the
// tools.
void RegisterStackBenchmarks();

// Whether every round trip reads back the same fields from the same call, so that the library and
// its baselines do the same work; a difference is written to errors.
bool RoundTripsAgree(std::ostream & errors);

} // namespace Kelstra::Tandrel::Bench
