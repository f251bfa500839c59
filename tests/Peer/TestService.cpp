// A service for the tests that need one in a process of its own: test_service ENDPOINT NAME INTERVAL_MS.
// Echo returns its string, Add sums two ints, Sleep waits that many milliseconds and returns them.
// Runs until killed.
#include "Peer/Service.h"

#include <glog/logging.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

using namespace Kelstra::Tandrel;

int main(int argc, char ** argv)
{
    FLAGS_logtostderr = true;
    google::InitGoogleLogging(argv[0]);
    if (argc != 4)
    {
        LOG(ERROR) << "usage: " << argv[0] << " ENDPOINT NAME INTERVAL_MS";
        return 64;
    }
    Peer::Settings settings;
    settings.routerEndpoint = argv[1];
    settings.name = argv[2];
    settings.checkInterval = std::chrono::milliseconds(std::atoi(argv[3]));
    Peer::Service service(settings, 2);
    service.Add("Echo", [](const std::string & text) { return text; });
    service.Add("Add", [](std::int64_t a, std::int64_t b) { return a + b; });
    service.Add("Sleep", [](std::int64_t milliseconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return milliseconds;
    });
    service.Run();
}
