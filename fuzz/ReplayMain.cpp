// Runs a fuzz target once on every file named on the command line, or found below a named directory,
// so that the committed corpus is checked on every test run without libFuzzer.
#include "FuzzCheck.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char ** argv)
{
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i)
    {
        const fs::path path(argv[i]);
        if (fs::is_directory(path))
        {
            for (const auto & entry : fs::recursive_directory_iterator(path))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
        }
        else
        {
            files.push_back(path);
        }
    }
    std::sort(files.begin(), files.end());
    // An empty or mistyped corpus path must not pass as a clean run.
    if (files.empty())
    {
        std::fprintf(stderr, "usage: %s <corpus file or directory>...: no input found\n", argv[0]);
        return 2;
    }

    for (const fs::path & file : files)
    {
        std::ifstream stream(file, std::ios::binary);
        if (!stream)
        {
            std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
            return 2;
        }
        const std::vector<char> bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
        // A buffer of exactly the input's size, so that AddressSanitizer sees any read past its end.
        const auto input = std::make_unique<std::uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), input.get());
        std::fprintf(stderr, "Running: %s\n", file.string().c_str());
        LLVMFuzzerTestOneInput(input.get(), bytes.size());
    }
    std::fprintf(stderr, "Executed %zu inputs\n", files.size());
    return 0;
}
