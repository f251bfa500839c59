// The two-process example as the README runs it: a router, the inventory service and the shop
// client, with the router killed and restarted while the client shops.
#include "support/TempDirectory.h"

#include "common/ChildProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>

using Kelstra::Tandrel::Tools::ChildProcess;
using namespace std::chrono_literals;

namespace {

// A file that cannot be opened gives an empty string, so the check that looks for text in it is
// what fails.
std::string Contents(const std::string & path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(Examples, TheShopAndTheInventoryCarryOnThroughARouterKill)
{
    const TempDirectory directory;
    const std::string endpoint = directory.Endpoint("router");
    // Both routers bind the same endpoint, the only one the service and the client are given,
    // while each writes a log of its own.
    const auto startRouter = [&](const std::string & log) {
        return std::make_unique<ChildProcess>(TANDREL_CLI, std::vector<std::string>{"router", "--bind", endpoint},
                                              ChildProcess::Streams{"", "", directory.File(log)});
    };
    auto router = startRouter("router-1.log");
    ChildProcess service(INVENTORY_SERVICE, {"--router", endpoint}, {"", "", directory.File("service.log")});
    ChildProcess client(SHOP_CLIENT, {"--router", endpoint, "4"},
                        {"", directory.File("client.out"), directory.File("client.log")});
    std::this_thread::sleep_for(1500ms);
    router->Signal(SIGKILL);
    // A process ended by a signal reports 128 plus its number, here 128 + 9 = 137. The wait also
    // makes sure that the first router is gone before the second binds its endpoint.
    ASSERT_EQ(router->WaitFor(20s), 128 + SIGKILL);
    router = startRouter("router-2.log");

    EXPECT_EQ(client.WaitFor(60s), 0) << Contents(directory.File("client.out"))
                                      << Contents(directory.File("client.log"));
    const std::string output = Contents(directory.File("client.out"));
    EXPECT_THAT(output, testing::HasSubstr("error answer unknown_sku: no item 'plum'"));
    // The \1 repeats the number matched first: "12 reserved, 0 failed, stock down by 12" passes,
    // while 11 or 120 at the end does not. The stock thus agrees with what the client counted
    // across the kill.
    EXPECT_TRUE(std::regex_search(output, std::regex("([0-9]+) reserved, 0 failed, stock down by \\1\n"))) << output;
    service.Signal(SIGTERM);
    // Status 0 means that the service ended by itself on SIGTERM; killed by it, it would report
    // 128 + 15 = 143.
    EXPECT_EQ(service.WaitFor(20s), 0) << Contents(directory.File("service.log"));
    // The library prints nothing unasked in a program that never set glog up.
    EXPECT_THAT(Contents(directory.File("service.log")), testing::Not(testing::HasSubstr("InitGoogleLogging")));
}

} // namespace
