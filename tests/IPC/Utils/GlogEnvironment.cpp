#include <glog/logging.h>
#include <gtest/gtest.h>

namespace {

// Logs go to stderr only: the tests read them through LogCapture and leave no log files behind.
class GlogEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        FLAGS_logtostderr = true;
        google::InitGoogleLogging("tandrel_tests");
    }

    void TearDown() override { google::ShutdownGoogleLogging(); }
};

[[maybe_unused]] testing::Environment * const glogEnvironment = testing::AddGlobalTestEnvironment(new GlogEnvironment);

} // namespace
