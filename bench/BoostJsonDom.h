#pragma once

#include "CallData.h"
#include "ReadBack.h"

#include "IPC/Task/TargetFunctionDesc.h"
#include "IPC/Version/ApiVersion.h"

#include <boost/json/object.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/stream_parser.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <string>

// The same round trip written by hand on Boost.JSON's value DOM: the document a task holds, under
// the same keys, read the way the library reads it.
namespace Kelstra::Tandrel::Bench::BoostJsonDom {

// A parsed document with the version read from it, as the text constructor leaves a task.
struct Received
{
    boost::json::value document;
    ApiVersion version;
};

boost::json::object Build(const CallData & data, const boost::json::storage_ptr & storage = {});
Received Parse(const std::string & text);
TargetFunctionDesc ReadCall(const boost::json::object & document);
std::string LogLine(const boost::json::object & document);
ReadBack Read(Received && received, const CallData & data, std::size_t jsonBytes);

// With the default memory resource, as a task that owns its tree allocates.
ReadBack RoundTrip(const CallData & data);
// Both documents in a monotonic resource over a stack buffer, parsed by a parser reused across calls.
ReadBack ArenaRoundTrip(const CallData & data, boost::json::stream_parser & parser);

} // namespace Kelstra::Tandrel::Bench::BoostJsonDom
