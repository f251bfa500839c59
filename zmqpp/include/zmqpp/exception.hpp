#pragma once

#include "zmqpp/export.hpp"

#include <zmq.h>

#include <stdexcept>
#include <string>

namespace zmqpp {

// Every error that the binding raises is of this kind.
class ZMQPP_EXPORT exception : public std::runtime_error
{
public:
    exception(std::string const & message)
        : std::runtime_error(message)
    {
    }
};

// A failed libzmq call; built right after the call, it carries the errno and its text.
class ZMQPP_EXPORT zmq_internal_exception : public exception
{
public:
    zmq_internal_exception()
        : zmq_internal_exception(zmq_errno())
    {
    }

    int zmq_error() const { return error; }

private:
    // errno is read once: building the message may allocate, and allocation may change errno.
    explicit zmq_internal_exception(int errorNumber)
        : exception(zmq_strerror(errorNumber))
        , error(errorNumber)
    {
    }

    int error;
};

} // namespace zmqpp
