#include <glog/logging.h>
#include <gtest/gtest.h>

namespace {

// Logs go to stderr only (ctest shows them for a failing test) and leave no log files behind.
class TestLogging : public testing::Environment
{
public:
    void SetUp() override
    {
        FLAGS_logtostderr = true;
        google::InitGoogleLogging("tandrel_tools_tests");
    }

    void TearDown() override { google::ShutdownGoogleLogging(); }
};

[[maybe_unused]] testing::Environment * const testLogging = testing::AddGlobalTestEnvironment(new TestLogging);

} // namespace
