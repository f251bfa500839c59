#pragma once

#include "Core/IRefCountable.h"

#include <boost/intrusive_ptr.hpp>

#include <string_view>

namespace Kelstra::Core {

// A source of text, read in chunks.
class TANDREL_EXPORT IDataInput : public IRefCountable
{
public:
    // The next chunk of the input; an empty view once the input is exhausted.
    // The chunk stays valid until the next call or the stream's release.
    virtual std::string_view Read() = 0;

protected:
    ~IDataInput() override;
};

using DataInputPtr = boost::intrusive_ptr<IDataInput>;

} // namespace Kelstra::Core
