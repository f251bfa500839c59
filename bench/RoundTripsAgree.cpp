/*
 * Checks that the JSON baselines read back the same content as the library, so that their timings
 * compare equal work. Each call is sent through the library first, and its result is the reference
 * for the three baselines.
 */
#include "Benchmarks.h"

#include "BoostJsonDom.h"
#include "CallData.h"
#include "NlohmannDom.h"
#include "ReadBack.h"
#include "TandrelTask.h"

#include <boost/json/stream_parser.hpp>

#include <ostream>
#include <string>
#include <utility>

namespace Kelstra::Tandrel::Bench {

namespace {

// Ids come from different counters and so are not compared; everything read back is.
bool SameReadBack(const ReadBack & a, const ReadBack & b)
{
    // The jsonBytes field is not compared, so texts of different length can still agree.
    return a.version == b.version && a.call.version == b.call.version && a.call.name == b.call.name &&
        a.call.paramTypes == b.call.paramTypes && a.call.paramValues == b.call.paramValues &&
        a.peerVersions == b.peerVersions && a.members == b.members && a.sender == b.sender && a.line == b.line;
}

} // namespace

bool RoundTripsAgree(std::ostream & errors)
{
    // One parser serves both calls, so the second arena round trip also covers its reuse.
    boost::json::stream_parser parser;
    bool agree = true;
    for (const CallData & data : {CallData::Typical(), CallData::OfSize(16)})
    {
        const ReadBack expected = TandrelTask::RoundTrip(data);
        const std::pair<const char *, ReadBack> baselines[] = {
            {"Boost.JSON", BoostJsonDom::RoundTrip(data)},
            {"Boost.JSON in a monotonic resource", BoostJsonDom::ArenaRoundTrip(data, parser)},
            {"nlohmann::json", NlohmannDom::RoundTrip(data)},
        };
        for (const auto & [name, readBack] : baselines)
        {
            if (SameReadBack(expected, readBack))
                continue;
            // Only line is quoted, so both texts look equal when another field differs.
            errors << "The " << name << " baseline reads back something else than the library for a call of "
                   << data.paramTypes.size() << " parameters: \"" << readBack.line << "\" instead of \""
                   << expected.line << "\"\n";
            // The loop goes on after a mismatch: two calls against three baselines can give up to
            // six messages.
            agree = false;
        }
    }
    return agree;
}

} // namespace Kelstra::Tandrel::Bench
