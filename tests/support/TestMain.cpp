#include <glog/logging.h>
#include <gtest/gtest.h>

#include <cstdlib>

// The main of every test binary: logs go to stderr only (ctest shows them for a failing test, and
// LogRecorder reads them) and leave no log files behind.
int main(int argc, char ** argv)
{
    // glog stamps every line through mktime, which re-reads an unset TZ (freeing and copying it)
    // under a glibc lock that ThreadSanitizer cannot see; a TZ that is set and unchanged is not
    // copied again, so threads that log at once stay clear of false reports (glibc's only).
#if !defined(_WIN32)
    setenv("TZ", "UTC", 0);
#endif
    FLAGS_logtostderr = true;
    google::InitGoogleLogging(argv[0]);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    google::ShutdownGoogleLogging();
    return result;
}
