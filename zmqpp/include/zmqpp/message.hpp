#pragma once

#include "zmqpp/exception.hpp"
#include "zmqpp/export.hpp"
#include "zmqpp/frame.hpp"

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace zmqpp {

class socket;

// A message of zero or more frames; each frame holds arbitrary bytes, zero bytes included.
class ZMQPP_EXPORT message
{
public:
    message() = default;
    message(message && other) noexcept
        : first(std::move(other.first))
        , rest(std::move(other.rest))
        , count(std::exchange(other.count, 0))
    {
        other.rest.clear();
    }
    message & operator=(message && other) noexcept
    {
        if (this != &other)
        {
            first = std::move(other.first);
            rest = std::move(other.rest);
            other.rest.clear();
            count = std::exchange(other.count, 0);
        }
        return *this;
    }
    message(message const &) = delete;
    message & operator=(message const &) = delete;

    message copy() const
    {
        message duplicate;
        for (std::size_t part = 0; part < count; ++part)
            duplicate.append() = at(part).copy();
        return duplicate;
    }

    std::size_t parts() const { return count; }
    std::size_t size(std::size_t part) const { return at(part).size(); }
    std::string get(std::size_t part) const
    {
        zmqpp::frame const & bytes = at(part);
        return std::string(static_cast<char const *>(bytes.data()), bytes.size());
    }
    void const * raw_data(std::size_t part = 0) const { return at(part).data(); }
    // A metadata property of the message, such as "User-Id", which a ZAP handler sets for the
    // connection: libzmq gives it to every frame it received, but a ROUTER socket's routing frame has
    // none when the socket was polled before the receive (libzmq 4.3), so the first frame that has
    // the property gives it. False when no frame has it.
    bool get_property(std::string const & property, std::string & out)
    {
        for (std::size_t part = 0; part < count; ++part)
            if (char const * value = zmq_msg_gets(&frame_at(part).msg(), property.c_str()))
            {
                out = value;
                return true;
            }
        return false;
    }

    // libzmq's own message of a frame, for zmq_msg_* calls such as moving its bytes elsewhere.
    zmq_msg_t & raw_msg(std::size_t part = 0) { return frame_at(part).msg(); }

    void add(std::string const & part) { append() = zmqpp::frame(part.data(), part.size()); }

    void add(char const * part)
    {
        if (part == nullptr)
            throw std::invalid_argument("zmqpp::message::add: null text");
        append() = zmqpp::frame(part, std::strlen(part));
    }

    void add_raw(void const * data, std::size_t size)
    {
        if (size != 0 && data == nullptr)
            throw std::invalid_argument("zmqpp::message::add_raw: null data of non-zero size");
        append() = zmqpp::frame(data, size);
    }

    // A frame over part's bytes, which libzmq neither copies nor frees: they must stay valid until
    // ffn(part, hint) is called (never, without ffn), from any of the context's threads.
    template <typename Type>
    void add_nocopy(Type * part, std::size_t const data_size, zmq_free_fn * ffn = nullptr, void * hint = nullptr)
    {
        static_assert(!std::is_const<Type>::value, "data must not be const; use add_nocopy_const");
        append() = zmqpp::frame(part, data_size, ffn, hint);
    }

    // As add_nocopy, for bytes that neither side may change.
    template <typename Type>
    void add_nocopy_const(Type const * part, std::size_t const data_size, zmq_free_fn * ffn = nullptr,
                          void * hint = nullptr)
    {
        append() = zmqpp::frame(const_cast<Type *>(part), data_size, ffn, hint);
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
    // The socket receives straight into the frames.
    friend class socket;

    zmqpp::frame const & at(std::size_t part) const
    {
        // zmqpp::exception, as zmqpp throws it.
        if (part >= count)
            throw exception("zmqpp::message: no part " + std::to_string(part) + " in a message of " +
                            std::to_string(count));
        return part == 0 ? first : rest[part - 1];
    }

    zmqpp::frame & frame_at(std::size_t part) { return const_cast<zmqpp::frame &>(at(part)); }

    // A new empty frame at the end.
    zmqpp::frame & append()
    {
        ++count;
        return count == 1 ? first : rest.emplace_back();
    }

    void clear()
    {
        if (count == 0)
            return;
        first = zmqpp::frame();
        rest.clear();
        count = 0;
    }

    void drop_last()
    {
        if (--count > 0)
            rest.pop_back();
        else
            first = zmqpp::frame();
    }

    zmqpp::frame & last() { return count == 1 ? first : rest.back(); }

    // Most messages have one frame: it lives in the message itself, so receiving one allocates nothing.
    zmqpp::frame first;
    std::vector<zmqpp::frame> rest;
    std::size_t count = 0;
};

} // namespace zmqpp
