#include "Protocol/detail/ScannedTask.h"

#include "Protocol/detail/ShortText.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace Kelstra::Tandrel::Protocol {

namespace {

// The task's keys by their size: a task has a dozen keys or more, and each is compared only with the
// one to three known keys of its size, where a comparison with each key in turn cost about 80
// instructions per key.
class KeysBySize
{
public:
    static const KeysBySize & Get()
    {
        static const KeysBySize keys;
        return keys;
    }

    std::uint8_t Find(std::string_view key) const noexcept
    {
        if (key.size() >= s_sizes)
            return ScannedTask::otherKey;
        for (const std::uint8_t field : m_bySize[key.size()])
            if (field == ScannedTask::otherKey || ShortTextEqual{}(key, KeyOf(static_cast<Field>(field))))
                return field;
        return ScannedTask::otherKey;
    }

private:
    static constexpr std::size_t s_sizes = 32;
    static constexpr std::size_t s_perSize = 4;

    KeysBySize()
    {
        for (auto & fields : m_bySize)
            fields.fill(ScannedTask::otherKey);
        for (std::uint8_t field = 0; field < fieldCount; ++field)
        {
            // at throws, should a key ever be too long or one size too common for the table.
            auto & fields = m_bySize.at(KeyOf(static_cast<Field>(field)).size());
            fields.at(static_cast<std::size_t>(std::find(fields.begin(), fields.end(), ScannedTask::otherKey) -
                                               fields.begin())) = field;
        }
    }

    // Each size's fields, then otherKey.
    std::array<std::array<std::uint8_t, s_perSize>, s_sizes> m_bySize{};
};

} // namespace

std::uint8_t ScannedTask::FieldOf(std::string_view key) noexcept { return KeysBySize::Get().Find(key); }

std::uint8_t ScannedTask::CallKeyOf(std::string_view key) noexcept
{
    for (std::uint8_t which = 0; which < callKeyCount; ++which)
        if (ShortTextEqual{}(key, KeyOf(static_cast<CallKey>(which))))
            return which;
    return otherKey;
}

std::string_view ScannedTask::Keep(std::string text)
{
    m_decoded.push_front(std::move(text));
    return m_decoded.front();
}

bool ScannedTask::Held(std::string_view view) const noexcept
{
    const std::less<const char *> before;
    return std::any_of(m_decoded.begin(), m_decoded.end(), [&](const std::string & text) {
        return !before(view.data(), text.data()) && !before(text.data() + text.size(), view.data() + view.size());
    });
}

} // namespace Kelstra::Tandrel::Protocol
