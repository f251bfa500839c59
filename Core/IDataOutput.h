/*
 * Declares the reference-counted interface through which text is written in pieces.
 */
#pragma once

#include "Core/IRefCountable.h"

#include <boost/intrusive_ptr.hpp>

#include <string_view>

namespace Kelstra::Core {

// A sink of text.
class TANDREL_EXPORT IDataOutput : public IRefCountable
{
public:
    virtual void Write(std::string_view text) = 0;

protected:
    // Protected, so holders drop references instead of deleting.
    ~IDataOutput() override;
};

using DataOutputPtr = boost::intrusive_ptr<IDataOutput>;

} // namespace Kelstra::Core
