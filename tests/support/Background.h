#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <thread>
#include <utility>

// Runs an object's Run on a thread of its own until this goes, which calls Stop and joins. The object
// is built and prepared by the test before its thread starts.
template <typename Served>
class Background
{
public:
    explicit Background(std::unique_ptr<Served> served)
        : m_served(std::move(served))
        , m_thread([this] {
            try
            {
                m_served->Run();
            }
            catch (const std::exception & error)
            {
                ADD_FAILURE() << "Run threw: " << error.what();
            }
        })
    {
    }

    ~Background()
    {
        m_served->Stop();
        m_thread.join();
    }

    Background(const Background &) = delete;
    Background & operator=(const Background &) = delete;

private:
    std::unique_ptr<Served> m_served;
    std::thread m_thread;
};
