#pragma once

#include <algorithm>

// The one sort of the program. The record orderings are not strict weak orders
// (some answer true for equal elements, the message order is not transitive
// across its two rules); std::sort may then run past the ends of the range,
// while std::stable_sort only merges bounded runs and stays inside it. Elements
// that the predicate does not separate keep their relative order.
template <typename Container, typename LessThan>
void stableSort(Container &container, LessThan lessThan)
{
    std::stable_sort(container.begin(), container.end(), lessThan);
}
