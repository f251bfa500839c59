#include <glog/logging.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Logs go to stderr only (ctest shows them for a failing test) and leave no log files behind.
class TestLogging : public testing::Environment
{
public:
    void SetUp() override
    {
        // glog stamps every line through mktime, which re-reads an unset TZ (freeing and copying it)
        // under a glibc lock that ThreadSanitizer cannot see; a TZ that is set and unchanged is not
        // copied again, so threads that log at once stay clear of false reports.
        setenv("TZ", "UTC", 0);
        FLAGS_logtostderr = true;
        google::InitGoogleLogging("tandrel_tools_tests");
    }

    void TearDown() override { google::ShutdownGoogleLogging(); }
};

[[maybe_unused]] testing::Environment * const testLogging = testing::AddGlobalTestEnvironment(new TestLogging);

} // namespace
