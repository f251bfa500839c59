/*
 * Counts an object's owners and deletes it with the last one, through hooks that
 * boost::intrusive_ptr calls.
 */
#include "Core/IRefCountable.h"

namespace Kelstra {

IRefCountable::~IRefCountable() = default;

void IRefCountable::AddRef() const noexcept { m_references.fetch_add(1, std::memory_order_relaxed); }

void IRefCountable::Release() const noexcept
{
    // fetch_sub returns the old count, so 1 means none remain.
    if (m_references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

void intrusive_ptr_add_ref(const IRefCountable * object) noexcept { object->AddRef(); }

void intrusive_ptr_release(const IRefCountable * object) noexcept { object->Release(); }

} // namespace Kelstra
