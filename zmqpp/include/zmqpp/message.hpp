#pragma once

#include "zmqpp/export.hpp"

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace zmqpp {

// A message of zero or more frames; each frame holds arbitrary bytes, zero bytes included.
class ZMQPP_EXPORT message
{
public:
    message() = default;
    message(message &&) noexcept = default;
    message & operator=(message &&) noexcept = default;
    message(message const &) = delete;
    message & operator=(message const &) = delete;

    message copy() const
    {
        message duplicate;
        duplicate.frames = frames;
        return duplicate;
    }

    std::size_t parts() const { return frames.size(); }
    std::size_t size(std::size_t part) const { return frame(part).size(); }
    std::string get(std::size_t part) const { return frame(part); }
    void const * raw_data(std::size_t part = 0) const { return frame(part).data(); }

    void add(std::string const & part) { frames.push_back(part); }

    void add(char const * part)
    {
        if (part == nullptr)
            throw std::invalid_argument("zmqpp::message::add: null text");
        frames.emplace_back(part, std::strlen(part));
    }

    void add_raw(void const * data, std::size_t size)
    {
        if (size == 0)
        {
            frames.emplace_back();
            return;
        }
        if (data == nullptr)
            throw std::invalid_argument("zmqpp::message::add_raw: null data of non-zero size");
        frames.emplace_back(static_cast<char const *>(data), size);
    }

    message & operator<<(std::string const & part)
    {
        add(part);
        return *this;
    }

    message & operator<<(char const * part)
    {
        add(part);
        return *this;
    }

private:
    std::string const & frame(std::size_t part) const
    {
        if (part >= frames.size())
            throw std::out_of_range("zmqpp::message: no part " + std::to_string(part) + " in a message of "
                                    + std::to_string(frames.size()));
        return frames[part];
    }

    std::vector<std::string> frames;
};

} // namespace zmqpp
