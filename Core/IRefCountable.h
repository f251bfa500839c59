#pragma once

#include "Core/Export.h"

#include <atomic>
#include <cstddef>

namespace Kelstra {

// Base of the foundation's reference-counted objects, held through boost::intrusive_ptr.
class TANDREL_EXPORT IRefCountable
{
public:
    IRefCountable(const IRefCountable &) = delete;
    IRefCountable & operator=(const IRefCountable &) = delete;

    void AddRef() const noexcept;
    // Drops one reference and destroys the object when it was the last.
    void Release() const noexcept;

protected:
    IRefCountable() noexcept = default;
    virtual ~IRefCountable();

private:
    mutable std::atomic<std::size_t> m_references{0};
};

TANDREL_EXPORT void intrusive_ptr_add_ref(const IRefCountable * object) noexcept;
TANDREL_EXPORT void intrusive_ptr_release(const IRefCountable * object) noexcept;

} // namespace Kelstra
