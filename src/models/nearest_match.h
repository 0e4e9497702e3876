#pragma once
// Finding an item again after the list it was shown in changed: the match
// nearest to where it stood.

#include <cstdlib>

namespace vorn::ui {

// The index in 0..count-1 nearest `near` for which `matches` holds, -1 when
// none does. Of two at the same distance the later wins: an insertion above
// moves an item down.
template <typename Matches>
int nearest_match(int count, int near, Matches matches)
{
    int found = -1;
    for (int i = 0; i < count; ++i) {
        if (matches(i) && (found < 0 || std::abs(i - near) <= std::abs(found - near)))
            found = i;
    }
    return found;
}

} // namespace vorn::ui
